/*
 * Checks how command line arguments choose the start mode: Standalone, Register, Unregister or
 * Automation. A table of argument lists goes through ParseStartMode, with a program path put in
 * front of each list, and the returned mode is compared. Two plain tests then cover the program's
 * own name and IsStartModeSwitch, which judges a single argument.
 */
#include "automation/StartMode.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/CaseName.h"

namespace velkaro {
namespace {

struct ModeCase {
    const char* what;
    std::vector<const char*> args;  // after the program's name
    StartMode mode;
};

class CommandLineStartMode : public testing::TestWithParam<ModeCase> {};

TEST_P(CommandLineStartMode, IsDecidedByTheFirstRuleThatMatches) {
    // ParseStartMode takes argv as main gets it, so a path stands at index 0 and the case's
    // arguments begin at 1.
    std::vector<const char*> argv = {"/usr/bin/velkaro"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(ParseStartMode(static_cast<int>(argv.size()), argv.data()), GetParam().mode);
}

// Precedence does not depend on position: Automation beats Register, and Register beats
// Unregister, so "-unregserver -regserver" registers although the other switch stands first. A
// switch is one '-' or '/' and then the whole word in any letter case.
INSTANTIATE_TEST_SUITE_P(
    Switches, CommandLineStartMode,
    testing::Values(
        ModeCase{"nothing", {}, StartMode::Standalone},
        ModeCase{
            "other arguments only", {"--config-dir=/tmp", "--headless"}, StartMode::Standalone},
        ModeCase{"slash RegServer", {"/RegServer"}, StartMode::Register},
        ModeCase{"dash regserver", {"-regserver"}, StartMode::Register},
        ModeCase{"upper case", {"-REGSERVER"}, StartMode::Register},
        ModeCase{"anywhere", {"--config-dir=/tmp", "/regSERVER", "x"}, StartMode::Register},
        ModeCase{"unregserver", {"-unregserver"}, StartMode::Unregister},
        ModeCase{"slash UnRegServer", {"/UnRegServer"}, StartMode::Unregister},
        ModeCase{"Embedding", {"-Embedding"}, StartMode::Automation},
        ModeCase{"automation", {"/automation"}, StartMode::Automation},
        ModeCase{
            "regserver with embedding serves", {"/regserver", "-Embedding"}, StartMode::Automation},
        ModeCase{"embedding first", {"-Embedding", "/regserver"}, StartMode::Automation},
        ModeCase{"register before unregister", {"-unregserver", "-regserver"}, StartMode::Register},
        ModeCase{"two dashes are no switch", {"--regserver"}, StartMode::Standalone},
        ModeCase{"no prefix is no switch", {"regserver"}, StartMode::Standalone},
        ModeCase{"a longer word is no switch", {"-regservers"}, StartMode::Standalone},
        ModeCase{"a shorter word is no switch", {"-regserve"}, StartMode::Standalone},
        ModeCase{"a prefix alone", {"-", "/"}, StartMode::Standalone}),
    test::CaseName());

TEST(CommandLineStartMode, TheProgramsOwnNameIsNeverASwitch) {
    // With argc 1 this string is the program's name; a scan that began at index 0 would return
    // Register.
    const char* argv[] = {"-regserver"};
    EXPECT_EQ(ParseStartMode(1, argv), StartMode::Standalone);
}

TEST(CommandLineStartMode, TellsItsSwitchesFromOtherArguments) {
    for (const char* arg : {"-Embedding", "/AUTOMATION", "-regserver", "/unregserver"}) {
        EXPECT_TRUE(IsStartModeSwitch(arg)) << arg;
    }
    // "-reg" shows that the beginning of a switch is not enough, and the empty string has no first
    // character to look at.
    for (const char* arg : {"--embedding", "embedding", "-reg", "--config-dir=x", ""}) {
        EXPECT_FALSE(IsStartModeSwitch(arg)) << arg;
    }
}

}  // namespace
}  // namespace velkaro
