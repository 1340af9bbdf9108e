/*
 * Turns a configuration file's text and the command line into a Config, and writes a Config out
 * again. One table, built in Settings, drives the file, the options, the help and the description,
 * so a new setting normally needs only a row there. The [users] section is read separately because
 * its keys are user names. Rules that span several settings are checked once, at the end of
 * ParseCommandLine, when the file and the options have both been applied.
 */
#include "clients/velkaro-web/Config.h"

#include <algorithm>
#include <string_view>

#include "base/AsciiCase.h"
#include "base/IniFile.h"

namespace velkaro::web {

namespace {

using client::IntegerValue;
using client::Refuse;
using Setting = client::Setting<Config>;

// A hash of crypt(3) ("$y$...", "$6$..."): a secret in the clear is refused, so that none is
// kept in a file by mistake.
std::string Hash(std::string_view value) {
    // Tests the shape only: "hunter2" fails for want of the leading '$', while a truncated hash
    // would pass and then match no password. The colon is refused because crypt hashes do not
    // contain one.
    if (value.size() < 4 || value[0] != '$' || value.find(':') != std::string_view::npos) {
        throw ConfigError(
            "a secret must be given as its crypt hash (mkpasswd -m yescrypt, openssl passwd -6), "
            "not in the clear");
    }
    return std::string(value);
}

// HOST:PORT, [IPv6]:PORT, or HOST alone (the default port).
void Listen(std::string_view value, Config& c) {
    // Splits the value into host and port. "[::1]:9000" has its bracket at 4, so the host is "::1"
    // and the port starts at 6. The code after each Refuse relies on it not returning, as close is
    // then used as an index.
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
        // The last colon splits, so an IPv6 address has to stand in brackets: a bare "::1" would
        // be read as host ":" and port "1".
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    // Turns away ":8470" and "[]:8470"; listening on every address has to be written out as an
    // address.
    if (host.empty()) {
        Refuse(value, "names no address to listen on");
    }
    c.listenHost = std::string(host);
    // Without a port, as in "host" or "host:", listenPort keeps what the Config already holds:
    // 8470 unless an earlier setting changed it.
    if (!port.empty()) {
        c.listenPort = IntegerValue(port, 1, 65535);
    }
}

std::string ListenText(const Config& c) {
    // Puts back the brackets that Listen removed, so that the text can be read again: "::1" and
    // 8470 become "[::1]:8470".
    const bool v6 = c.listenHost.find(':') != std::string::npos;
    return (v6 ? "[" + c.listenHost + "]" : c.listenHost) + ":" + std::to_string(c.listenPort);
}

std::vector<std::string> List(std::string_view value) {
    std::vector<std::string> out;
    std::string item;
    // The added comma flushes the last item, so no extra step is needed after the loop.
    // "Plant.example, ,b" gives "plant.example" and "b": spaces and empty items vanish, and the
    // lower case is what HostAllowed compares with.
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

std::string ListText(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ",") + item;
    }
    return text;
}

const std::vector<Setting>& Settings() {
    // Built on the first call and shared from then on. A row ties a section and key of the file
    // and an option name to the function that reads the value, the one that writes it back and the
    // help text.
    static const std::vector<Setting> kSettings = {
        {"web", "Listen", "listen", false, Listen, ListenText,
         "address and port to listen on (default 127.0.0.1:8470)"},
        client::TextSetting<Config>("web", "PageDir", "page-dir", &Config::pageDir,
                                    "the page's files (default: the installed ones)"),
        client::TextSetting<Config>("web", "CertFile", "cert", &Config::certFile,
                                    "certificate chain (PEM): HTTPS"),
        client::TextSetting<Config>("web", "KeyFile", "key", &Config::keyFile,
                                    "its private key (PEM, not encrypted)"),
        {"web", "AllowedHosts", "allowed-hosts", false,
         [](std::string_view v, Config& c) { c.allowedHosts = List(v); },
         [](const Config& c) { return ListText(c.allowedHosts); },
         "host names the page is reached by, beside the listening address"},
        client::YesNoSetting<Config>("web", "PointMetrics", "point-metrics", &Config::pointMetrics,
                                     "a series per point in /metrics"),
        client::IntegerSetting<Config>("web", "MaxStreams", "max-streams", &Config::maxStreams, 1,
                                       1000, "live pages at once"),
        client::BusSetting<Config>(&Config::systemBus),
        {"server", "StatisticsInterval", "statistics-interval", false,
         [](std::string_view v, Config& c) {
             // The range is a tenth of a second to an hour.
             c.statisticsInterval = std::chrono::milliseconds(IntegerValue(v, 100, 3600000));
         },
         [](const Config& c) { return std::to_string(c.statisticsInterval.count()); },
         "how often the statistics are fetched, ms"},
        client::YesNoSetting<Config>("writes", "Enabled", "writes", &Config::writes,
                                     "writes from the page and POST /api/write"),
        // The hash is never shown: DescribeConfig says whether there is one.
        {"writes", "TokenHash", "token-hash", false,
         [](std::string_view v, Config& c) { c.tokenHash = Hash(v); }, nullptr,
         "crypt hash of the bearer token for writes"},
    };
    return kSettings;
}

void CheckCombination(const Config& config) {
    // True when exactly one of the two is given. Neither means plain HTTP, both mean TLS.
    if (config.certFile.empty() != config.keyFile.empty()) {
        throw ConfigError("a certificate and its key come together (CertFile, KeyFile)");
    }
    // Without this, the program would start with writes enabled, yet CheckWrite would answer each
    // of them with 401.
    if (config.writes && config.tokenHash.empty() && config.users.empty()) {
        throw ConfigError("writes need a token ([writes] TokenHash) or users ([users])");
    }
    if (config.threads < config.maxStreams + 8) {
        throw ConfigError("MaxStreams leaves no workers for the other requests");
    }
}

}  // namespace

void ApplyConfigText(const std::string& text, const std::string& fileName, Config& config) {
    const IniFile ini = IniFile::FromText(text);
    client::ApplySettingsText<Config>(Settings(), ini, fileName, config);
    // Runs after the table's settings. A user already in the Config gets the new hash; the others
    // stay.
    ini.Section("users").ForEachKey([&](std::string_view user, std::string_view hash) {
        try {
            config.users[std::string(user)] = Hash(hash);
        } catch (const ConfigError& e) {
            // Hash does not know whose value it was given, so the file and the user are added
            // here. The rejected value stays out of the message, as it may be a password in the
            // clear.
            throw ConfigError(fileName + ": [users] " + std::string(user) + ": " + e.what());
        }
        return true;
    });
    // Leaves 16 workers beside the live pages: 32 streams need 48, which is the default, and 100
    // need 116. The number is only ever raised, so a smaller MaxStreams does not lower it.
    config.threads = std::max(config.threads, config.maxStreams + 16);
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result = client::ParseCommandLine<Config>(Settings(), args, ApplyConfigText);
    // Repeated because an option may have raised maxStreams after the file was applied, or there
    // may be no file at all. It has to come before CheckCombination, which compares the two.
    result.config.threads = std::max(result.config.threads, result.config.maxStreams + 16);
    CheckCombination(result.config);
    return result;
}

std::string UsageText() {
    return "usage: velkaro-web [--config FILE] [OPTION...]\n"
           "Shows the points and statistics of the Velkaro II server in a browser, serves them\n"
           "as JSON and as Prometheus metrics. Options override the configuration file:\n" +
           client::OptionsHelp<Config>(Settings()) +
           "Users who may write are the keys of section [users], each with the crypt hash of\n"
           "its password.\n";
}

std::string DescribeConfig(const Config& c) {
    std::string text = client::DescribeSettings<Config>(Settings(), c);
    // The TokenHash row has no function to write it, so its state is told here. The lines about
    // secrets start with ';', the comment mark of INI files, and say only that a hash exists.
    text += std::string("; TokenHash: ") + (c.tokenHash.empty() ? "none" : "set") + "\n\n[users]\n";
    for (const auto& [user, hash] : c.users) {
        text += "; " + user + ": a password hash\n";
    }
    return text;
}

}  // namespace velkaro::web
