// velkaro-web's settings: a configuration file in the form of readdata.ini, then options on the
// command line over it. The secrets of the users and of the token are kept as crypt(3) hashes
// (yescrypt, SHA-512 crypt: `mkpasswd`, `openssl passwd -6`); no password is ever stored in the
// clear, and none is shown by --print-config.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "clients/lib/Settings.h"

namespace velkaro::web {

struct Config {
    // [web]
    std::string listenHost = "127.0.0.1";
    int listenPort = 8470;
    std::string pageDir;   // the page's files; empty: the installed ones
    std::string certFile;  // TLS when both are given
    std::string keyFile;
    std::vector<std::string> allowedHosts;  // Host headers beside the listening address's
    bool pointMetrics = true;               // /metrics carries a series per point
    int maxStreams = 32;                    // live pages at once
    int threads = 48;                       // the HTTP server's workers: the streams and the rest
    // [server]
    bool systemBus = false;
    std::chrono::milliseconds statisticsInterval{2000};
    // [writes]
    bool writes = false;
    std::string tokenHash;                     // the hash of the bearer token; empty: none
    std::map<std::string, std::string> users;  // name -> hash of the password ([users])
};

using ConfigError = client::ConfigError;
using CommandLine = client::CommandLine<Config>;

// Reads --config FILE first (wherever it stands), then every other option over it.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
// The settings of a configuration file's text over config; the name is for messages.
void ApplyConfigText(const std::string& text, const std::string& fileName, Config& config);

std::string UsageText();
// The settings in effect as the file would hold them; the hashes are left out.
std::string DescribeConfig(const Config& config);

}  // namespace velkaro::web
