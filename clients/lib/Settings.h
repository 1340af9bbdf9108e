// The settings of a client program: a configuration file in the form of readdata.ini, then
// options on the command line over it. Every setting is one row of a table that the file, the
// command line, --help and --print-config all read; a program's table names its keys, options,
// help texts and how each text sets its Config.
#pragma once

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/IniFile.h"

namespace velkaro::client {

// A setting that is not allowed, an unknown option, a file that cannot be read: the text names
// the place (file, section, key, value; or the option).
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// For a setter: the text is not taken, for the reason why ("is not an integer from 1 to 9").
[[noreturn]] void Refuse(std::string_view value, std::string_view why);
// The texts that setters take: yes/no, integers in a range, the bus (true: the system bus).
bool YesNoValue(std::string_view value);
int IntegerValue(std::string_view value, int min, int max);
bool SystemBusValue(std::string_view value);
// The whole of a configuration file; ConfigError names it when it cannot be read.
std::string ReadConfigFile(const std::string& path);

template <class Config>
struct Setting {
    std::string_view section;
    std::string_view key;
    std::string_view option;  // --option VALUE; a yes/no setting is --option and --no-option
    bool yesNo = false;
    // Sets the setting from its text, or Refuses it.
    std::function<void(std::string_view value, Config&)> set;
    // The value as the file would hold it; none: --print-config leaves it to the program.
    std::function<std::string(const Config&)> show;
    std::string_view help;
};

// The rows of the common kinds, on a member of Config.
template <class Config>
Setting<Config> TextSetting(std::string_view section, std::string_view key, std::string_view option,
                            std::string Config::*member, std::string_view help) {
    return {section,
            key,
            option,
            false,
            [member](std::string_view v, Config& c) { c.*member = std::string(v); },
            [member](const Config& c) { return c.*member; },
            help};
}
template <class Config>
Setting<Config> IntegerSetting(std::string_view section, std::string_view key,
                               std::string_view option, int Config::*member, int min, int max,
                               std::string_view help) {
    return {section,
            key,
            option,
            false,
            [member, min, max](std::string_view v, Config& c) {
                c.*member = IntegerValue(v, min, max);
            },
            [member](const Config& c) { return std::to_string(c.*member); },
            help};
}
template <class Config>
Setting<Config> YesNoSetting(std::string_view section, std::string_view key,
                             std::string_view option, bool Config::*member, std::string_view help) {
    return {section,
            key,
            option,
            true,
            [member](std::string_view v, Config& c) { c.*member = YesNoValue(v); },
            [member](const Config& c) { return std::string(c.*member ? "yes" : "no"); },
            help};
}
// [server] Bus: session or system, --bus; --system stands for --bus system.
template <class Config>
Setting<Config> BusSetting(bool Config::*systemBus) {
    return {
        "server",
        "Bus",
        "bus",
        false,
        [systemBus](std::string_view v, Config& c) { c.*systemBus = SystemBusValue(v); },
        [systemBus](const Config& c) { return std::string(c.*systemBus ? "system" : "session"); },
        "the server's bus: session or system"};
}

// A command line read, before the program checks what its settings make together.
template <class Config>
struct CommandLine {
    Config config;
    bool help = false;
    bool version = false;
    bool printConfig = false;
};

// What the table-free part of the parser found: the flags, the configuration file, and each
// option in turn as the place of its row and its text ("1" or "0" for yes/no).
struct OptionsRead {
    bool help = false;
    bool version = false;
    bool printConfig = false;
    std::string configFile;
    std::vector<std::pair<std::size_t, std::string>> options;
};
struct OptionRow {
    std::string_view option;
    bool yesNo;
};
OptionsRead ReadOptions(const std::vector<std::string>& args, std::span<const OptionRow> rows);
// "FILE: [section] key" and "--option": where a text came from, for the messages.
std::string FilePlace(const std::string& file, std::string_view section, std::string_view key);
// The help line of one option, and the lines that every program's help ends with.
std::string OptionHelpLine(std::string_view option, bool yesNo, std::string_view help,
                           std::string_view section, std::string_view key);
std::string CommonOptionsHelp();

template <class Config>
void Apply(const Setting<Config>& s, std::string_view value, const std::string& place,
           Config& config) {
    try {
        s.set(value, config);
    } catch (const ConfigError& e) {
        throw ConfigError(place + ": " + e.what());
    }
}

// The table's settings of a configuration file's text over config.
template <class Config>
void ApplySettingsText(std::span<const Setting<Config>> table, const IniFile& ini,
                       const std::string& fileName, Config& config) {
    for (const Setting<Config>& s : table) {
        if (const auto value = ini.Value(s.section, s.key)) {
            Apply(s, *value, FilePlace(fileName, s.section, s.key), config);
        }
    }
}

// Reads --config FILE first (wherever it stands) through applyFile, then every other option
// over it.
template <class Config>
CommandLine<Config> ParseCommandLine(
    std::span<const Setting<Config>> table, const std::vector<std::string>& args,
    const std::function<void(const std::string& text, const std::string& file, Config&)>&
        applyFile) {
    std::vector<OptionRow> rows;
    for (const Setting<Config>& s : table) {
        rows.push_back({s.option, s.yesNo});
    }
    const OptionsRead read = ReadOptions(args, rows);
    CommandLine<Config> line;
    line.help = read.help;
    line.version = read.version;
    line.printConfig = read.printConfig;
    if (!read.configFile.empty()) {
        applyFile(ReadConfigFile(read.configFile), read.configFile, line.config);
    }
    for (const auto& [row, value] : read.options) {
        Apply(table[row], value, "--" + std::string(table[row].option), line.config);
    }
    return line;
}

// The options of the table, one line each, and the common ones.
template <class Config>
std::string OptionsHelp(std::span<const Setting<Config>> table) {
    std::string text;
    for (const Setting<Config>& s : table) {
        text += OptionHelpLine(s.option, s.yesNo, s.help, s.section, s.key);
    }
    return text + CommonOptionsHelp();
}

// The settings in effect as the file would hold them, section by section; those without a
// show are left out.
template <class Config>
std::string DescribeSettings(std::span<const Setting<Config>> table, const Config& config) {
    std::string text;
    std::string_view section;
    for (const Setting<Config>& s : table) {
        if (s.section != section) {
            section = s.section;
            text += (text.empty() ? "[" : "\n[") + std::string(section) + "]\n";
        }
        if (s.show) {
            text += std::string(s.key) + "=" + s.show(config) + "\n";
        }
    }
    return text;
}

}  // namespace velkaro::client
