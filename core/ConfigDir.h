// Where readdata.ini is looked for: the configuration directory, and only there (never the
// working directory or the program's own folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velkaro {

inline constexpr std::string_view kConfigFileName = "readdata.ini";
inline constexpr std::string_view kDefaultConfigDir = "/etc/velkaro";
inline constexpr std::string_view kConfigDirVariable = "VELKARO_CONFIG_DIR";

// The directory given on the command line (--config-dir=DIR) when not empty, else the one in the
// environment variable VELKARO_CONFIG_DIR when it is set and not empty, else /etc/velkaro; made
// absolute, so that it keeps naming the same directory whatever the working directory becomes.
std::filesystem::path ResolveConfigDir(std::optional<std::string_view> fromCommandLine,
                                       const char* fromEnvironment);

// ResolveConfigDir with the process's environment.
std::filesystem::path ResolveConfigDir(std::optional<std::string_view> fromCommandLine);

std::filesystem::path ConfigFilePath(const std::filesystem::path& configDir);

}  // namespace velkaro
