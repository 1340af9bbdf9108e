// The names in readdata.ini that the server does not know. The loader passes over a misspelt
// key (the key's default is taken) and a misspelt section (its point is not loaded, and every
// point after it takes an ID one lower) without a word; the check names each, with the
// nearest name that the server knows.
#pragma once

#include <string_view>
#include <vector>

#include "base/IniFile.h"
#include "core/ConfigWarning.h"

namespace velkaro {

// The keys of an item section that no item has, in file order.
void CheckItemKeys(const IniSection& item, std::string_view section, Warnings& w);

// In file order: every section that is neither [common], [ports], [gateway], an item nor one named
// in [common] ForeignSections, and the keys of [common] and [ports] that the server does not read.
// An item section past every count is said too; the keys of the items are CheckItemKeys'.
std::vector<ConfigWarning> CheckSectionNames(const IniFile& ini);

}  // namespace velkaro
