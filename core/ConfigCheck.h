// What a configuration check says beside the plan: settings that load without an error but
// are most likely not what was meant (a misspelt key or section, a point that can never be
// polled, a line that falls back to 300 baud with 5 data bits, a name given twice, a device
// that cannot be opened).
// A warning changes nothing: the server reads the file exactly as it would without it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/IniFile.h"
#include "core/ConfigWarning.h"
#include "core/PointDatabase.h"

namespace velkaro {

// The configuration directory and its file: missing, not a directory, unreadable.
std::vector<ConfigWarning> CheckConfigFiles(const std::filesystem::path& configDir,
                                            const IniFile& ini);

// "" when the user who runs the check may open the device for reading and writing, else why
// not ("does not exist", "may not be opened by this user: Permission denied").
using DeviceProblem = std::function<std::string(const std::string& path)>;
std::string DeviceProblemOf(const std::string& path);

// The items and ports of the file, against what LoadPoints and BuildTopology made of it
// (db as a session start leaves it, loaded without an error): first the sections and keys that
// the server does not know (core/ConfigNames.h), then the items in file order, then the ports.
// A large plant is checked in parts at once.
std::vector<ConfigWarning> CheckConfiguration(const IniFile& ini, const PointDatabase& db,
                                              const DeviceProblem& deviceProblem = DeviceProblemOf);

// The same in two halves, so that the file's text can go in between: the sections, keys and
// items (with db loaded, before or after BuildTopology), then the ports and the gateway, which
// need only [ports] and [gateway] (IniFile::SectionsAlone) and the topology.
std::vector<ConfigWarning> CheckItems(const IniFile& ini, const PointDatabase& db);
std::vector<ConfigWarning> CheckPortRecords(const IniFile& ini, const PointDatabase& db,
                                            const DeviceProblem& deviceProblem = DeviceProblemOf);

}  // namespace velkaro
