#include "clients/lib/Settings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/AsciiCase.h"
#include "clients/lib/SettingText.h"

namespace velkaro::client {

void Refuse(std::string_view value, std::string_view why) {
    throw ConfigError("\"" + std::string(value) + "\" " + std::string(why));
}

bool YesNoValue(std::string_view value) {
    const auto yes = ParseYesNo(value);
    if (!yes) {
        Refuse(value, "is neither yes nor no (1, yes, true, on; 0, no, false, off)");
    }
    return *yes;
}

int IntegerValue(std::string_view value, int min, int max) {
    const auto n = ParseInteger(value);
    if (!n || *n < min || *n > max) {
        Refuse(value,
               "is not an integer from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return *n;
}

bool SystemBusValue(std::string_view value) {
    if (!EqualNoAsciiCase(value, "session") && !EqualNoAsciiCase(value, "system")) {
        Refuse(value, "is neither session nor system");
    }
    return EqualNoAsciiCase(value, "system");
}

std::string ReadConfigFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ConfigError(path + ": cannot be read (" + std::strerror(errno) + ")");
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FilePlace(const std::string& file, std::string_view section, std::string_view key) {
    return file + ": [" + std::string(section) + "] " + std::string(key);
}

namespace {

std::optional<std::size_t> RowOf(std::span<const OptionRow> rows, std::string_view option) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].option == option) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace

OptionsRead ReadOptions(const std::vector<std::string>& args, std::span<const OptionRow> rows) {
    OptionsRead read;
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
        const auto row = RowOf(rows, name);
        const auto negated = name.rfind("no-", 0) == 0 ? RowOf(rows, name.substr(3)) : std::nullopt;
        bool* flag = name == "help"           ? &read.help
                     : name == "version"      ? &read.version
                     : name == "print-config" ? &read.printConfig
                                              : nullptr;
        if (flag || name == "system" || (row && rows[*row].yesNo) ||
            (negated && rows[*negated].yesNo)) {
            if (value) {
                throw ConfigError("--" + name + " takes no value");
            }
            if (flag) {
                *flag = true;
            } else if (name == "system") {
                read.options.emplace_back(*RowOf(rows, "bus"), "system");
            } else {
                read.options.emplace_back(row ? *row : *negated, row ? "1" : "0");
            }
            continue;
        }
        if (!row && name != "config") {
            throw ConfigError("unknown option --" + name);
        }
        if (!value) {
            if (i + 1 == args.size()) {
                throw ConfigError("--" + name + " needs a value");
            }
            value = args[++i];
        }
        if (name == "config") {
            read.configFile = *value;
        } else {
            read.options.emplace_back(*row, *value);
        }
    }
    return read;
}

std::string OptionHelpLine(std::string_view option, bool yesNo, std::string_view help,
                           std::string_view section, std::string_view key) {
    std::string text = "--" + std::string(option);
    text += yesNo ? ", --no-" + std::string(option) : " VALUE";
    return "  " + text + std::string(text.size() < 30 ? 30 - text.size() : 1, ' ') +
           std::string(help) + " ([" + std::string(section) + "] " + std::string(key) + ")\n";
}

std::string CommonOptionsHelp() {
    return "  --system                      the server on the system bus (--bus system)\n"
           "  --print-config                print the settings in effect and end\n"
           "  --help, --version\n";
}

}  // namespace velkaro::client
