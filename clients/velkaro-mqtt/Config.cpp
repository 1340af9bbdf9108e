#include "clients/velkaro-mqtt/Config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <variant>

#include "base/IniFile.h"
#include "clients/lib/SettingText.h"
#include "clients/velkaro-mqtt/Topics.h"

namespace velkaro::mqtt {

namespace {

enum class Kind { kText, kPrefix, kInteger, kYesNo, kBus, kTimeZone };

struct Setting {
    std::string_view section;
    std::string_view key;
    std::string_view option;  // --option VALUE; a yes/no setting is --option and --no-option
    Kind kind;
    std::variant<std::string Config::*, int Config::*, bool Config::*> member;
    int min = 0;
    int max = 0;
    std::string_view help;
};

const Setting kSettings[] = {
    {"mqtt", "Host", "host", Kind::kText, &Config::host, 0, 0, "broker host name or address"},
    {"mqtt", "Port", "port", Kind::kInteger, &Config::port, 1, 65535, "broker port"},
    {"mqtt", "ClientID", "client-id", Kind::kText, &Config::clientId, 0, 0,
     "client ID (default velkaro-mqtt@<host name>)"},
    {"mqtt", "Prefix", "prefix", Kind::kPrefix, &Config::prefix, 0, 0, "topic prefix"},
    {"mqtt", "QoS", "qos", Kind::kInteger, &Config::qos, 0, 2, "QoS of every message"},
    {"mqtt", "Retain", "retain", Kind::kYesNo, &Config::retain, 0, 0,
     "publish the points retained"},
    {"mqtt", "KeepAlive", "keepalive", Kind::kInteger, &Config::keepAlive, 5, 65535,
     "keep-alive interval, seconds"},
    {"mqtt", "User", "user", Kind::kText, &Config::user, 0, 0, "user name"},
    {"mqtt", "PasswordFile", "password-file", Kind::kText, &Config::passwordFile, 0, 0,
     "file whose first line is the password"},
    {"mqtt", "CAFile", "cafile", Kind::kText, &Config::caFile, 0, 0, "CA certificates (PEM): TLS"},
    {"mqtt", "CAPath", "capath", Kind::kText, &Config::caPath, 0, 0,
     "directory of CA certificates: TLS"},
    {"mqtt", "CertFile", "cert", Kind::kText, &Config::certFile, 0, 0, "client certificate (PEM)"},
    {"mqtt", "KeyFile", "key", Kind::kText, &Config::keyFile, 0, 0,
     "client key (PEM, not encrypted)"},
    {"mqtt", "HADiscovery", "ha-discovery", Kind::kYesNo, &Config::haDiscovery, 0, 0,
     "publish Home Assistant discovery messages"},
    {"mqtt", "HAPrefix", "ha-prefix", Kind::kPrefix, &Config::haPrefix, 0, 0,
     "Home Assistant discovery prefix"},
    {"server", "Bus", "bus", Kind::kBus, &Config::systemBus, 0, 0,
     "the server's bus: session or system"},
    {"server", "TimeZone", "time-zone", Kind::kTimeZone, &Config::timeZone, 0, 0,
     "the server's time zone (default: the bridge's own)"},
    {"bridge", "WriteQueue", "write-queue", Kind::kInteger, &Config::writeQueue, 1, 100000,
     "writes that may wait for the server"},
    {"bridge", "WritesInFlight", "writes-in-flight", Kind::kInteger, &Config::writesInFlight, 1,
     1000, "writes passed to the server at once"},
    {"bridge", "PublishWindow", "publish-window", Kind::kInteger, &Config::publishWindow, 1, 100000,
     "messages handed to the broker connection and not yet sent"},
    {"bridge", "ReconnectMin", "reconnect-min", Kind::kInteger, &Config::reconnectMinMs, 10,
     3600000, "first wait before reconnecting, ms"},
    {"bridge", "ReconnectMax", "reconnect-max", Kind::kInteger, &Config::reconnectMaxMs, 10,
     3600000, "longest wait before reconnecting, ms"},
};

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A zone that the C library finds: glibc takes any other name as UTC without a word.
bool IsTimeZone(std::string_view name) {
    if (name.front() == '/' || name.find("..") != std::string_view::npos) {
        return false;
    }
    const char* dir = std::getenv("TZDIR");
    const std::filesystem::path zones(dir != nullptr && *dir != 0 ? dir : "/usr/share/zoneinfo");
    std::error_code error;
    return std::filesystem::is_regular_file(zones / std::string(name), error);
}

// Sets one setting from its text; place names it in the error ("FILE: [mqtt] Port" or
// "--port").
void Apply(const Setting& s, std::string_view value, const std::string& place, Config& config) {
    const auto fail = [&](std::string_view what) {
        throw ConfigError(place + ": " + Quoted(value) + " " + std::string(what));
    };
    switch (s.kind) {
        case Kind::kText:
            config.*std::get<std::string Config::*>(s.member) = std::string(value);
            return;
        case Kind::kPrefix:
            if (!IsValidTopicPrefix(value)) {
                fail(
                    "is not a topic prefix (levels joined by '/', without '+', '#' or a "
                    "leading '$')");
            }
            config.*std::get<std::string Config::*>(s.member) = std::string(value);
            return;
        case Kind::kInteger: {
            const auto number = ParseInteger(value);
            if (!number || *number < s.min || *number > s.max) {
                fail("is not an integer from " + std::to_string(s.min) + " to " +
                     std::to_string(s.max));
            }
            config.*std::get<int Config::*>(s.member) = *number;
            return;
        }
        case Kind::kYesNo: {
            const auto yes = client::ParseYesNo(value);
            if (!yes) {
                fail("is neither yes nor no (1, yes, true, on; 0, no, false, off)");
            }
            config.*std::get<bool Config::*>(s.member) = *yes;
            return;
        }
        case Kind::kTimeZone:
            if (!value.empty() && !IsTimeZone(value)) {
                fail("is not a time zone of the system (a name such as Europe/Berlin or UTC)");
            }
            config.*std::get<std::string Config::*>(s.member) = std::string(value);
            return;
        case Kind::kBus:
            if (EqualNoCase(value, "session") || EqualNoCase(value, "system")) {
                config.*std::get<bool Config::*>(s.member) = EqualNoCase(value, "system");
                return;
            }
            fail("is neither session nor system");
    }
}

const Setting* FindOption(std::string_view option) {
    for (const Setting& s : kSettings) {
        if (s.option == option) {
            return &s;
        }
    }
    return nullptr;
}

void CheckCombination(const Config& config) {
    if (!config.passwordFile.empty() && config.user.empty()) {
        throw ConfigError("a password file needs a user name (User, --user)");
    }
    if ((config.certFile.empty()) != (config.keyFile.empty())) {
        throw ConfigError("a client certificate and its key come together (CertFile, KeyFile)");
    }
    if (!config.certFile.empty() && config.caFile.empty() && config.caPath.empty()) {
        throw ConfigError("a client certificate needs TLS: give CAFile or CAPath");
    }
    if (config.reconnectMaxMs < config.reconnectMinMs) {
        throw ConfigError("ReconnectMax is shorter than ReconnectMin");
    }
}

}  // namespace

void ApplyConfigText(const std::string& text, const std::string& fileName, Config& config) {
    const IniFile ini = IniFile::FromText(text);
    for (const Setting& s : kSettings) {
        const auto value = ini.Value(s.section, s.key);
        if (value) {
            Apply(s, *value, fileName + ": [" + std::string(s.section) + "] " + std::string(s.key),
                  config);
        }
    }
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    // Each option as (name, value); the value of a yes/no option is "1" or "0".
    std::vector<std::pair<std::string, std::string>> options;
    std::string configFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            throw ConfigError("unexpected argument " + Quoted(arg));
        }
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const bool flag =
            name == "help" || name == "version" || name == "print-config" || name == "system";
        const Setting* s = FindOption(name);
        const Setting* negated = name.rfind("no-", 0) == 0 ? FindOption(name.substr(3)) : nullptr;
        if (flag || (s && s->kind == Kind::kYesNo) || (negated && negated->kind == Kind::kYesNo)) {
            if (value) {
                throw ConfigError("--" + name + " takes no value");
            }
            if (name == "help") {
                result.help = true;
            } else if (name == "version") {
                result.version = true;
            } else if (name == "print-config") {
                result.printConfig = true;
            } else if (name == "system") {
                options.emplace_back("bus", "system");
            } else {
                options.emplace_back(s ? name : name.substr(3), s ? "1" : "0");
            }
            continue;
        }
        if (!s && name != "config") {
            throw ConfigError("unknown option --" + name);
        }
        if (!value) {
            if (i + 1 == args.size()) {
                throw ConfigError("--" + name + " needs a value");
            }
            value = args[++i];
        }
        if (name == "config") {
            configFile = *value;
        } else {
            options.emplace_back(name, *value);
        }
    }
    if (!configFile.empty()) {
        std::ifstream in(configFile, std::ios::binary);
        if (!in) {
            throw ConfigError(configFile + ": cannot be read (" + std::strerror(errno) + ")");
        }
        std::ostringstream text;
        text << in.rdbuf();
        ApplyConfigText(text.str(), configFile, result.config);
    }
    for (const auto& [name, value] : options) {
        Apply(*FindOption(name), value, "--" + name, result.config);
    }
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
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::string UsageText() {
    std::ostringstream out;
    out << "usage: velkaro-mqtt [--config FILE] [OPTION...]\n"
           "Publishes the points of the Velkaro II server on an MQTT broker and writes what\n"
           "arrives on their set topics. Options override the configuration file:\n";
    for (const Setting& s : kSettings) {
        std::string option = "--" + std::string(s.option);
        if (s.kind == Kind::kYesNo) {
            option += ", --no-" + std::string(s.option);
        } else {
            option += " VALUE";
        }
        out << "  " << option << std::string(option.size() < 30 ? 30 - option.size() : 1, ' ')
            << s.help << " ([" << s.section << "] " << s.key << ")\n";
    }
    out << "  --system                      the server on the system bus (--bus system)\n"
           "  --print-config                print the settings in effect and end\n"
           "  --help, --version\n";
    return out.str();
}

std::string DescribeConfig(const Config& config) {
    std::ostringstream out;
    std::string_view section;
    for (const Setting& s : kSettings) {
        if (s.section != section) {
            section = s.section;
            out << (out.tellp() > 0 ? "\n" : "") << "[" << section << "]\n";
        }
        out << s.key << "=";
        std::visit(
            [&](auto member) {
                const auto& value = config.*member;
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>) {
                    out << (s.kind == Kind::kBus ? (value ? "system" : "session")
                                                 : (value ? "yes" : "no"));
                } else {
                    out << value;
                }
            },
            s.member);
        out << "\n";
    }
    return out.str();
}

}  // namespace velkaro::mqtt
