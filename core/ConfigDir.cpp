/*
 * Settles on one configuration directory from the command line, the environment or the default,
 * and joins the file name to it, without checking that either exists.
 */
#include "core/ConfigDir.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace velkaro {

std::filesystem::path ResolveConfigDir(std::optional<std::string_view> fromCommandLine,
                                       const char* fromEnvironment) {
    std::filesystem::path dir(kDefaultConfigDir);
    if (fromCommandLine && !fromCommandLine->empty()) {
        dir = std::filesystem::path(std::string(*fromCommandLine));
    } else if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        dir = std::filesystem::path(fromEnvironment);
    }
    std::error_code ec;
    // With ec given, a failure does not throw; the directory is then returned as chosen, perhaps
    // still relative.
    std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
    return ec ? dir : absolute;
}

std::filesystem::path ResolveConfigDir(std::optional<std::string_view> fromCommandLine) {
    // getenv needs a null-terminated name, which a string_view does not promise, hence the
    // std::string.
    return ResolveConfigDir(fromCommandLine, std::getenv(std::string(kConfigDirVariable).c_str()));
}

std::filesystem::path ConfigFilePath(const std::filesystem::path& configDir) {
    return configDir / kConfigFileName;
}

}  // namespace velkaro
