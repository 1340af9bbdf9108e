// The bridge's settings: a configuration file in the form of readdata.ini, then options on
// the command line over it. Every setting is one row of a table that the file, the command
// line, --help and --print-config all read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/lib/Settings.h"

namespace velkaro::mqtt {

struct Config {
    // [mqtt]
    std::string host = "localhost";
    int port = 1883;
    std::string clientId;  // empty: velkaro-mqtt@<host name>
    std::string prefix = "velkaro";
    int qos = 1;
    bool retain = true;
    int keepAlive = 30;  // seconds
    std::string user;
    std::string passwordFile;
    std::string caFile;  // TLS is on when a CA file or directory is given
    std::string caPath;
    std::string certFile;
    std::string keyFile;
    bool haDiscovery = false;
    std::string haPrefix = "homeassistant";
    // [server]
    bool systemBus = false;
    // The zone of the civil times in the server's time stamps; empty: the bridge's own.
    std::string timeZone;
    // [bridge]
    int writeQueue = 1000;     // writes that may wait for the server
    int writesInFlight = 16;   // writes passed to the server at once, one per point
    int publishWindow = 1000;  // messages handed to the broker connection, not yet sent
    int reconnectMinMs = 500;
    int reconnectMaxMs = 30000;
};

using ConfigError = client::ConfigError;
using CommandLine = client::CommandLine<Config>;

// Reads --config FILE first (wherever it stands), then every other option over it.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The settings of a configuration file's text over config (for tests; the file name is used
// in messages only).
void ApplyConfigText(const std::string& text, const std::string& fileName, Config& config);

// The password: the first line of the password file, without its line end. The file must
// exist and be readable; its content never appears in a message.
std::string ReadPasswordFile(const std::filesystem::path& file);

// Usage text, and the settings in effect as the file would hold them (no password, only the
// file it comes from).
std::string UsageText();
std::string DescribeConfig(const Config& config);

}  // namespace velkaro::mqtt
