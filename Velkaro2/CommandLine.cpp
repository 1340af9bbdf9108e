#include "Velkaro2/CommandLine.h"

#include <string_view>

namespace velkaro {

namespace {

constexpr std::string_view kConfigDirSwitch = "--config-dir";

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--print-plan") {
            line.PrintPlan = true;
        } else if (arg.starts_with(kConfigDirSwitch) &&
                   (arg.size() == kConfigDirSwitch.size() || arg[kConfigDirSwitch.size()] == '=')) {
            const std::string_view dir =
                arg.substr(std::min(arg.size(), kConfigDirSwitch.size() + 1));
            if (dir.empty()) {
                line.Error = "--config-dir needs a directory: --config-dir=DIR";
            } else {
                line.ConfigDir = std::string(dir);
            }
        } else {
            line.Others.emplace_back(arg);
        }
    }
    return line;
}

}  // namespace velkaro
