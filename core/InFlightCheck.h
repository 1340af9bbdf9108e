// What the check says of the keys COMnInFlight of [ports]: values that are taken as no key, and
// keys of lines that frame no transaction IDs.
#pragma once

#include "base/IniFile.h"
#include "core/ConfigWarning.h"

namespace velkaro {

// The keys in file order.
void CheckInFlightKeys(const IniFile& ini, Warnings& w);

}  // namespace velkaro
