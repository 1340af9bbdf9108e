/*
 * Turns the arguments into a CommandLine in one pass, without acting on them. A wrongly given
 * switch sets Error but does not stop the pass, so later switches are still read, and a second
 * wrong one replaces the message. Arguments that match no switch are gathered in Others.
 */
#include "server/CommandLine.h"

#include <charconv>
#include <string_view>

namespace velkaro {

namespace {

constexpr std::string_view kConfigDirSwitch = "--config-dir";
constexpr std::string_view kPrintValuesSwitch = "--print-values";
constexpr int kMostSeconds = 86400;

// The value of "--name=VALUE" when arg is that switch; nothing when it is another argument.
std::optional<std::string_view> ValueOf(std::string_view arg, std::string_view name) {
    // A longer name that merely starts alike is no match: --config-dirs has an s where the equals
    // sign must stand.
    if (!arg.starts_with(name) || (arg.size() != name.size() && arg[name.size()] != '=')) {
        return std::nullopt;
    }
    // A bare --config-dir gives an empty value, as --config-dir= does; the min keeps substr from
    // starting past the end, which would throw.
    return arg.substr(std::min(arg.size(), name.size() + 1));
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            line.Help = true;
        } else if (arg == "--version") {
            line.Version = true;
        } else if (arg == "--print-plan") {
            line.PrintPlan = true;
        } else if (arg == "--strict") {
            line.Strict = true;
        } else if (arg == "--headless") {
            line.Headless = true;
        } else if (arg == "--demo") {
            line.Demo = true;
        } else if (arg == "--system") {
            line.SystemBus = true;
        } else if (arg == "--journal") {
            line.Journal = true;
        } else if (const auto dir = ValueOf(arg, kConfigDirSwitch)) {
            if (dir->empty()) {
                line.Error = "--config-dir needs a directory: --config-dir=DIR";
            } else {
                line.ConfigDir = std::string(*dir);
            }
        } else if (const auto seconds = ValueOf(arg, kPrintValuesSwitch)) {
            int value = 0;
            const auto [end, ec] =
                std::from_chars(seconds->data(), seconds->data() + seconds->size(), value);
            // The whole value must be a number: "10x" stops at the x, and an empty value gives an
            // error code, so both are refused and PrintValues is not set.
            if (ec != std::errc() || end != seconds->data() + seconds->size() || value < 1 ||
                value > kMostSeconds) {
                line.Error =
                    "--print-values needs a number of seconds from 1 to 86400: "
                    "--print-values=SECONDS";
            } else {
                line.PrintValues = value;
            }
        } else {
            line.Others.emplace_back(arg);
        }
    }
    return line;
}

}  // namespace velkaro
