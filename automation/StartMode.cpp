/*
 * Finds the start mode by holding the command line against one table of switches. ParseStartMode
 * and IsStartModeSwitch share both the table and IsSwitch, so they agree on what counts as a
 * switch.
 */
#include "automation/StartMode.h"

#include <algorithm>

#include "base/AsciiCase.h"

namespace velkaro {

namespace {

struct SwitchRule {
    std::string_view name;
    StartMode mode;
};

// In the order in which the rules decide.
constexpr SwitchRule kRules[] = {
    {"AUTOMATION", StartMode::Automation},
    {"EMBEDDING", StartMode::Automation},
    {"REGSERVER", StartMode::Register},
    {"UNREGSERVER", StartMode::Unregister},
};

// The length is compared first, which also keeps arg[0] off an empty argument. "-Embedding" has 10
// characters, 9 for the name and one for the sign; "--Embedding" has 11 and does not match.
bool IsSwitch(std::string_view arg, std::string_view name) {
    // Compared in ASCII: the bus passes -Embedding whatever the user's locale is.
    return arg.size() == name.size() + 1 && (arg[0] == '-' || arg[0] == '/') &&
           EqualNoAsciiCase(arg.substr(1), name);
}

bool AnyArgIs(int argc, const char* const* argv, std::string_view name) {
    // Begins at 1, as argv[0] is the program's name.
    for (int i = 1; i < argc; ++i) {
        if (IsSwitch(argv[i], name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

StartMode ParseStartMode(int argc, const char* const* argv) {
    // Rules outside, arguments inside: "-RegServer -Embedding" gives Automation, whatever the
    // order typed.
    for (const SwitchRule& rule : kRules) {
        if (AnyArgIs(argc, argv, rule.name)) {
            return rule.mode;
        }
    }
    return StartMode::Standalone;
}

bool IsStartModeSwitch(std::string_view arg) {
    return std::any_of(std::begin(kRules), std::end(kRules),
                       [arg](const SwitchRule& rule) { return IsSwitch(arg, rule.name); });
}

const char* StartModeName(StartMode mode) {
    switch (mode) {
        case StartMode::Automation:
            return "automation";
        case StartMode::Register:
            return "register";
        case StartMode::Unregister:
            return "unregister";
        case StartMode::Standalone:
            break;
    }
    return "standalone";
}

}  // namespace velkaro
