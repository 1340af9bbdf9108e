/*
 * Turns the bridge's settings from text into a checked Config, and back into text for help and
 * display. One static table describes the settings: each row names its section, key and option and
 * says how a value is stored and shown. File text and command-line options both go through that
 * table, so they follow the same ranges and checks. Rules that span several settings are tested
 * once, after file and options have been merged. The password is not part of Config, which holds
 * just the name of its file; a separate function reads it.
 */
#include "clients/velkaro-mqtt/Config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "base/IniFile.h"
#include "clients/velkaro-mqtt/Topics.h"

namespace velkaro::mqtt {

namespace {

using client::Refuse;
using Setting = client::Setting<Config>;

// A zone that the C library finds: glibc takes any other name as UTC without a word.
bool IsTimeZone(std::string_view name) {
    // The name must not be empty, since front() needs a character; the TimeZone row tests that
    // first. A leading '/' would make the path join below drop the zone directory, and ".." could
    // lead out of it.
    if (name.front() == '/' || name.find("..") != std::string_view::npos) {
        return false;
    }
    // An unset or empty TZDIR falls back to the usual directory, so Europe/Berlin is looked up as
    // /usr/share/zoneinfo/Europe/Berlin.
    const char* dir = std::getenv("TZDIR");
    const std::filesystem::path zones(dir != nullptr && *dir != 0 ? dir : "/usr/share/zoneinfo");
    // With an error code the test yields false instead of throwing when the path cannot be
    // examined. A directory such as Europe is no zone either, as it is not a regular file.
    std::error_code error;
    return std::filesystem::is_regular_file(zones / std::string(name), error);
}

// A topic prefix: levels joined by '/', without wildcards.
Setting PrefixSetting(std::string_view key, std::string_view option, std::string Config::*member,
                      std::string_view help) {
    // Starts from an ordinary text row and replaces its setter alone, so that key, option, help
    // and the way the value is shown stay as for other text settings. The member pointer is
    // captured by value because the row outlives this call.
    Setting s = client::TextSetting<Config>("mqtt", key, option, member, help);
    s.set = [member](std::string_view v, Config& c) {
        if (!IsValidTopicPrefix(v)) {
            Refuse(
                v,
                "is not a topic prefix (levels joined by '/', without '+', '#' or a leading '$')");
        }
        c.*member = std::string(v);
    };
    return s;
}

// The table is built on the first call and kept for the life of the program, so the reference
// stays valid. A new setting needs its member in Config and one row here; a limit that depends on
// a second setting belongs in CheckCombination().
const std::vector<Setting>& Settings() {
    using client::IntegerSetting;
    using client::TextSetting;
    using client::YesNoSetting;
    static const std::vector<Setting> kSettings = {
        TextSetting<Config>("mqtt", "Host", "host", &Config::host, "broker host name or address"),
        IntegerSetting<Config>("mqtt", "Port", "port", &Config::port, 1, 65535, "broker port"),
        TextSetting<Config>("mqtt", "ClientID", "client-id", &Config::clientId,
                            "client ID (default velkaro-mqtt@<host name>)"),
        PrefixSetting("Prefix", "prefix", &Config::prefix, "topic prefix"),
        IntegerSetting<Config>("mqtt", "QoS", "qos", &Config::qos, 0, 2, "QoS of every message"),
        YesNoSetting<Config>("mqtt", "Retain", "retain", &Config::retain,
                             "publish the points retained"),
        IntegerSetting<Config>("mqtt", "KeepAlive", "keepalive", &Config::keepAlive, 5, 65535,
                               "keep-alive interval, seconds"),
        TextSetting<Config>("mqtt", "User", "user", &Config::user, "user name"),
        TextSetting<Config>("mqtt", "PasswordFile", "password-file", &Config::passwordFile,
                            "file whose first line is the password"),
        TextSetting<Config>("mqtt", "CAFile", "cafile", &Config::caFile,
                            "CA certificates (PEM): TLS"),
        TextSetting<Config>("mqtt", "CAPath", "capath", &Config::caPath,
                            "directory of CA certificates: TLS"),
        TextSetting<Config>("mqtt", "CertFile", "cert", &Config::certFile,
                            "client certificate (PEM)"),
        TextSetting<Config>("mqtt", "KeyFile", "key", &Config::keyFile,
                            "client key (PEM, not encrypted)"),
        YesNoSetting<Config>("mqtt", "HADiscovery", "ha-discovery", &Config::haDiscovery,
                             "publish Home Assistant discovery messages"),
        PrefixSetting("HAPrefix", "ha-prefix", &Config::haPrefix,
                      "Home Assistant discovery prefix"),
        client::BusSetting<Config>(&Config::systemBus),
        {"server", "TimeZone", "time-zone", false,
         [](std::string_view v, Config& c) {
             // Empty is let through before the zone test: it selects the bridge's own zone, and
             // IsTimeZone() cannot take an empty name.
             if (!v.empty() && !IsTimeZone(v)) {
                 Refuse(v,
                        "is not a time zone of the system (a name such as Europe/Berlin or UTC)");
             }
             c.timeZone = std::string(v);
         },
         [](const Config& c) { return c.timeZone; },
         "the server's time zone (default: the bridge's own)"},
        IntegerSetting<Config>("bridge", "WriteQueue", "write-queue", &Config::writeQueue, 1,
                               100000, "writes that may wait for the server"),
        IntegerSetting<Config>("bridge", "WritesInFlight", "writes-in-flight",
                               &Config::writesInFlight, 1, 1000,
                               "writes passed to the server at once"),
        IntegerSetting<Config>("bridge", "PublishWindow", "publish-window", &Config::publishWindow,
                               1, 100000,
                               "messages handed to the broker connection and not yet sent"),
        IntegerSetting<Config>("bridge", "ReconnectMin", "reconnect-min", &Config::reconnectMinMs,
                               10, 3600000, "first wait before reconnecting, ms"),
        IntegerSetting<Config>("bridge", "ReconnectMax", "reconnect-max", &Config::reconnectMaxMs,
                               10, 3600000, "longest wait before reconnecting, ms"),
    };
    return kSettings;
}

// Looks at the merged result, because the halves of a pair may come from different places, such as
// User from the file and the password file from an option. The first rule broken is the one
// reported.
void CheckCombination(const Config& config) {
    if (!config.passwordFile.empty() && config.user.empty()) {
        throw ConfigError("a password file needs a user name (User, --user)");
    }
    // The two tests differ exactly when one of the files is given without the other; both or
    // neither pass.
    if ((config.certFile.empty()) != (config.keyFile.empty())) {
        throw ConfigError("a client certificate and its key come together (CertFile, KeyFile)");
    }
    // The key needs no test of its own, as the rule above ties it to the certificate.
    // MosquittoLink sets up TLS only when a CA file or directory is given, so without one the
    // certificate would go unused.
    if (!config.certFile.empty() && config.caFile.empty() && config.caPath.empty()) {
        throw ConfigError("a client certificate needs TLS: give CAFile or CAPath");
    }
    // Equal values pass. A file that sets only ReconnectMin=60000 is refused, because ReconnectMax
    // keeps its default of 30000.
    if (config.reconnectMaxMs < config.reconnectMinMs) {
        throw ConfigError("ReconnectMax is shorter than ReconnectMin");
    }
}

}  // namespace

// Does not check combinations, since options that come later may still supply the missing half of
// a pair.
void ApplyConfigText(const std::string& text, const std::string& fileName, Config& config) {
    client::ApplySettingsText<Config>(Settings(), IniFile::FromText(text), fileName, config);
}

// ApplyConfigText is handed over as the function that applies the file's text; the combinations
// are checked once that call has returned the finished settings.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result = client::ParseCommandLine<Config>(Settings(), args, ApplyConfigText);
    CheckCombination(result.config);
    return result;
}

std::string ReadPasswordFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw ConfigError(file.string() + ": the password file cannot be read (" +
                          std::strerror(errno) + ")");
    }
    std::string line;
    // An empty file gives an empty password, not an error.
    std::getline(in, line);
    // getline removes just the '\n', so a file with CRLF line ends leaves one '\r'. Spaces and
    // tabs are kept as part of the password.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::string UsageText() {
    return "usage: velkaro-mqtt [--config FILE] [OPTION...]\n"
           "Publishes the points of the Velkaro II server on an MQTT broker and writes what\n"
           "arrives on their set topics. Options override the configuration file:\n" +
           client::OptionsHelp<Config>(Settings());
}

std::string DescribeConfig(const Config& config) {
    return client::DescribeSettings<Config>(Settings(), config);
}

}  // namespace velkaro::mqtt
