// What the check says of the RS-485 keys of [ports]: values that are taken as no key, keys of
// ports that do not use them, and settings that work against each other.
#pragma once

#include <cstdint>

#include "base/IniFile.h"
#include "core/ConfigWarning.h"
#include "core/PointDatabase.h"

namespace velkaro {

// The longest delay around a frame that the kernel's serial core takes; longer ones it cuts.
inline constexpr int32_t kLongestKernelRs485Delay = 100;  // ms

// The keys in file order, then what the keys of each port say together.
void CheckRs485Keys(const IniFile& ini, const PointDatabase& db, Warnings& w);

}  // namespace velkaro
