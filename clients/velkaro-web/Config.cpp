#include "clients/velkaro-web/Config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>

#include "base/AsciiCase.h"
#include "base/IniFile.h"
#include "clients/lib/SettingText.h"

namespace velkaro::web {

namespace {

using Setter = std::function<void(std::string_view value, Config&)>;

struct Setting {
    std::string_view section;
    std::string_view key;
    std::string_view option;  // --option VALUE; a yes/no setting is --option and --no-option
    bool yesNo;
    Setter set;
    std::string_view help;
};

[[noreturn]] void Refuse(std::string_view value, std::string_view why) {
    throw ConfigError("\"" + std::string(value) + "\" " + std::string(why));
}

bool YesNo(std::string_view value) {
    const auto yes = client::ParseYesNo(value);
    if (!yes) {
        Refuse(value, "is neither yes nor no (1, yes, true, on; 0, no, false, off)");
    }
    return *yes;
}

int Integer(std::string_view value, int min, int max) {
    const auto n = ParseInteger(value);
    if (!n || *n < min || *n > max) {
        Refuse(value,
               "is not an integer from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return *n;
}

// A hash of crypt(3) ("$y$...", "$6$..."): a secret in the clear is refused, so that none is
// kept in a file by mistake.
std::string Hash(std::string_view value) {
    if (value.size() < 4 || value[0] != '$' || value.find(':') != std::string_view::npos) {
        throw ConfigError(
            "a secret must be given as its crypt hash (mkpasswd -m yescrypt, openssl passwd -6), "
            "not in the clear");
    }
    return std::string(value);
}

// HOST:PORT, [IPv6]:PORT, or HOST alone (the default port).
void Listen(std::string_view value, Config& c) {
    std::string_view host = value;
    std::string_view port;
    if (!value.empty() && value.front() == '[') {
        const auto close = value.find(']');
        if (close == std::string_view::npos) {
            Refuse(value, "is not HOST:PORT");
        }
        host = value.substr(1, close - 1);
        if (close + 1 < value.size()) {
            if (value[close + 1] != ':') {
                Refuse(value, "is not HOST:PORT");
            }
            port = value.substr(close + 2);
        }
    } else if (const auto colon = value.rfind(':'); colon != std::string_view::npos) {
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    if (host.empty()) {
        Refuse(value, "names no address to listen on");
    }
    c.listenHost = std::string(host);
    if (!port.empty()) {
        c.listenPort = Integer(port, 1, 65535);
    }
}

std::vector<std::string> List(std::string_view value) {
    std::vector<std::string> out;
    std::string item;
    for (char ch : std::string(value) + ",") {
        if (ch == ',') {
            if (!item.empty()) {
                out.push_back(item);
            }
            item.clear();
        } else if (ch != ' ') {
            item += AsciiLower(ch);
        }
    }
    return out;
}

const Setting kSettings[] = {
    {"web", "Listen", "listen", false, Listen,
     "address and port to listen on (default 127.0.0.1:8470)"},
    {"web", "PageDir", "page-dir", false,
     [](std::string_view v, Config& c) { c.pageDir = std::string(v); },
     "the page's files (default: the installed ones)"},
    {"web", "CertFile", "cert", false,
     [](std::string_view v, Config& c) { c.certFile = std::string(v); },
     "certificate chain (PEM): HTTPS"},
    {"web", "KeyFile", "key", false,
     [](std::string_view v, Config& c) { c.keyFile = std::string(v); },
     "its private key (PEM, not encrypted)"},
    {"web", "AllowedHosts", "allowed-hosts", false,
     [](std::string_view v, Config& c) { c.allowedHosts = List(v); },
     "host names the page is reached by, beside the listening address"},
    {"web", "PointMetrics", "point-metrics", true,
     [](std::string_view v, Config& c) { c.pointMetrics = YesNo(v); },
     "a series per point in /metrics"},
    {"web", "MaxStreams", "max-streams", false,
     [](std::string_view v, Config& c) { c.maxStreams = Integer(v, 1, 1000); },
     "live pages at once"},
    {"server", "Bus", "bus", false,
     [](std::string_view v, Config& c) {
         if (!EqualNoAsciiCase(v, "session") && !EqualNoAsciiCase(v, "system")) {
             Refuse(v, "is neither session nor system");
         }
         c.systemBus = EqualNoAsciiCase(v, "system");
     },
     "the server's bus: session or system"},
    {"server", "StatisticsInterval", "statistics-interval", false,
     [](std::string_view v, Config& c) {
         c.statisticsInterval = std::chrono::milliseconds(Integer(v, 100, 3600000));
     },
     "how often the statistics are fetched, ms"},
    {"writes", "Enabled", "writes", true,
     [](std::string_view v, Config& c) { c.writes = YesNo(v); },
     "writes from the page and POST /api/write"},
    {"writes", "TokenHash", "token-hash", false,
     [](std::string_view v, Config& c) { c.tokenHash = Hash(v); },
     "crypt hash of the bearer token for writes"},
};

const Setting* FindOption(std::string_view option) {
    for (const Setting& s : kSettings) {
        if (s.option == option) {
            return &s;
        }
    }
    return nullptr;
}

void Apply(const Setting& s, std::string_view value, const std::string& place, Config& config) {
    try {
        s.set(value, config);
    } catch (const ConfigError& e) {
        throw ConfigError(place + ": " + e.what());
    }
}

void CheckCombination(const Config& config) {
    if (config.certFile.empty() != config.keyFile.empty()) {
        throw ConfigError("a certificate and its key come together (CertFile, KeyFile)");
    }
    if (config.writes && config.tokenHash.empty() && config.users.empty()) {
        throw ConfigError("writes need a token ([writes] TokenHash) or users ([users])");
    }
    if (config.threads < config.maxStreams + 8) {
        throw ConfigError("MaxStreams leaves no workers for the other requests");
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ConfigError(path + ": cannot be read (" + std::strerror(errno) + ")");
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

void ApplyConfigText(const std::string& text, const std::string& fileName, Config& config) {
    const IniFile ini = IniFile::FromText(text);
    for (const Setting& s : kSettings) {
        if (const auto value = ini.Value(s.section, s.key)) {
            Apply(s, *value, fileName + ": [" + std::string(s.section) + "] " + std::string(s.key),
                  config);
        }
    }
    ini.Section("users").ForEachKey([&](std::string_view user, std::string_view hash) {
        try {
            config.users[std::string(user)] = Hash(hash);
        } catch (const ConfigError& e) {
            throw ConfigError(fileName + ": [users] " + std::string(user) + ": " + e.what());
        }
        return true;
    });
    config.threads = std::max(config.threads, config.maxStreams + 16);
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    std::vector<std::pair<const Setting*, std::string>> options;
    std::string configFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            throw ConfigError("unexpected argument \"" + arg + "\"");
        }
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const Setting* s = FindOption(name);
        const Setting* negated = name.rfind("no-", 0) == 0 ? FindOption(name.substr(3)) : nullptr;
        bool* flag = name == "help"           ? &result.help
                     : name == "version"      ? &result.version
                     : name == "print-config" ? &result.printConfig
                                              : nullptr;
        if (flag || name == "system" || (s && s->yesNo) || (negated && negated->yesNo)) {
            if (value) {
                throw ConfigError("--" + name + " takes no value");
            }
            if (flag) {
                *flag = true;
            } else if (name == "system") {
                options.emplace_back(FindOption("bus"), "system");
            } else {
                options.emplace_back(s ? s : negated, s ? "1" : "0");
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
            options.emplace_back(s, *value);
        }
    }
    if (!configFile.empty()) {
        ApplyConfigText(ReadFile(configFile), configFile, result.config);
    }
    for (const auto& [s, value] : options) {
        Apply(*s, value, "--" + std::string(s->option), result.config);
    }
    result.config.threads = std::max(result.config.threads, result.config.maxStreams + 16);
    CheckCombination(result.config);
    return result;
}

std::string UsageText() {
    std::ostringstream out;
    out << "usage: velkaro-web [--config FILE] [OPTION...]\n"
           "Shows the points and statistics of the Velkaro II server in a browser, serves them\n"
           "as JSON and as Prometheus metrics. Options override the configuration file:\n";
    for (const Setting& s : kSettings) {
        std::string option = "--" + std::string(s.option);
        option += s.yesNo ? ", --no-" + std::string(s.option) : " VALUE";
        out << "  " << option << std::string(option.size() < 30 ? 30 - option.size() : 1, ' ')
            << s.help << " ([" << s.section << "] " << s.key << ")\n";
    }
    out << "  --system                      the server on the system bus (--bus system)\n"
           "  --print-config                print the settings in effect and end\n"
           "  --help, --version\n"
           "Users who may write are the keys of section [users], each with the crypt hash of\n"
           "its password.\n";
    return out.str();
}

std::string DescribeConfig(const Config& c) {
    std::ostringstream out;
    const bool v6 = c.listenHost.find(':') != std::string::npos;
    out << "[web]\nListen=" << (v6 ? "[" + c.listenHost + "]" : c.listenHost) << ":" << c.listenPort
        << "\nPageDir=" << c.pageDir << "\nCertFile=" << c.certFile << "\nKeyFile=" << c.keyFile
        << "\nAllowedHosts=";
    for (std::size_t i = 0; i < c.allowedHosts.size(); ++i) {
        out << (i ? "," : "") << c.allowedHosts[i];
    }
    out << "\nPointMetrics=" << (c.pointMetrics ? "yes" : "no") << "\nMaxStreams=" << c.maxStreams
        << "\n\n[server]\nBus=" << (c.systemBus ? "system" : "session")
        << "\nStatisticsInterval=" << c.statisticsInterval.count()
        << "\n\n[writes]\nEnabled=" << (c.writes ? "yes" : "no")
        << "\n; TokenHash: " << (c.tokenHash.empty() ? "none" : "set") << "\n\n[users]\n";
    for (const auto& [user, hash] : c.users) {
        out << "; " << user << ": a password hash\n";
    }
    return out.str();
}

}  // namespace velkaro::web
