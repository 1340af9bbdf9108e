// The commands of velkaroctl: the points in bulk through Velkaro2.IPoints, the topology and
// the one-shot requests through an ILinkServer object of the client's own.
#pragma once

#include <atomic>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "clients/velkaroctl/LinkClient.h"
#include "interface/BusKind.h"

namespace velkaro::ctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the server is not running, a point is unknown, ...
inline constexpr int kExitUsage = 2;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr int kDefaultRawTimeout = 1000;

struct Options {
    BusKind bus = BusKind::Session;
    bool json = false;
    bool help = false;                 // --help: the command's help instead of running it
    bool version = false;              // --version: velkaroctl's own version
    bool noWait = false;               // write: only queue, without waiting for the slave's answer
    int count = 0;                     // watch: how many tables, 0 for no end
    int timeout = kDefaultRawTimeout;  // raw: the slave's response time, milliseconds
    std::string command;
    std::vector<std::string> args;
};

// Reads the command line (without the program's name); throws UsageError.
Options ParseOptions(const std::vector<std::string>& args);
// Checks the command and its arguments before anything is asked of the server.
void CheckCommand(const Options& options);
// "velkaroctl 2.0.0.1": the version of velkaroctl itself (the command version asks the server).
std::string OwnVersion();
// The summary of every command.
std::string Usage();
// The help of one command ("help COMMAND", "COMMAND --help"), the summary for none; throws
// UsageError for an unknown one.
std::string Help(const std::string& command);

// Runs the command; throws ClientError when it fails. stop ends a watch.
void RunCommand(LinkClient& client, const Options& options, std::ostream& out,
                const std::atomic<bool>& stop);

}  // namespace velkaro::ctl
