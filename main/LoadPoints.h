// Loading the points of readdata.ini: every enabled item section Item1 to ItemN (N being
// "count" of section [common]) becomes one point record, in file order, with the 1-based
// position among the loaded points as its ID.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/ConfigDir.h"
#include "main/IniFile.h"
#include "main/PointDatabase.h"

namespace velkaro {

// Every interface carries a point ID in 16 bits.
inline constexpr int32_t kMaxPoints = 65535;
inline constexpr std::size_t kTagNameChars = 10;

// The integer keys of an item and the value each takes when it is missing, empty or no integer.
struct ItemIntegerKey {
    std::string_view Key;
    int32_t Default;
};
inline constexpr std::array<ItemIntegerKey, 10> kItemIntegerKeys{{
    {"ModbusID", 1},
    {"Address", 1},
    {"Accuracy", 0},
    {"COMPort", 0},
    {"BaudRate", 300},
    {"StopBits", 2},
    {"DataBits", 5},
    {"Parity", 0},
    {"SWControl", 0},
    {"HWControl", 0},
}};

// The default of one of kItemIntegerKeys (a key not in the table does not compile).
consteval int32_t ItemIntegerDefault(std::string_view key) {
    for (const ItemIntegerKey& k : kItemIntegerKeys) {
        if (k.Key == key) {
            return k.Default;
        }
    }
    throw "not an integer key of an item";
}

using LogWriter = std::function<void(const std::string& text)>;

// A value that ends the loading: a Mult or Delta that is no number.
struct ConfigValueError {
    std::string File{kConfigFileName};
    std::string Section;
    std::string Key;
    std::string Value;  // as read
    // readdata.ini: [Item5] Mult: "1,234.5" is not a number
    // A value of more than 40 characters is shown by its first 40 and its length in bytes.
    std::string Message() const;
};

struct LoadResult {
    // Set when the loading ended at a value: the points before its item stay loaded and
    // counted, but the total line was not written.
    std::optional<ConfigValueError> Error;
    // Enabled items past the 65535th point, which were not loaded.
    int32_t NotLoaded = 0;
    bool Ok() const { return !Error; }
};

// The item numbers n from 1 to count whose section "Item<n>" exists (no leading zeros),
// ascending. Sections that do not exist load nothing, so only these need to be looked at.
std::vector<int32_t> ItemNumbers(const IniFile& ini, int32_t count);

// Fills db.PointList and db.PointCount (PointList must be empty) and db.ChangeInterval
// ([common] ChangeInterval) and, when every value converted, writes "  Total controlled
// points : " and the count through WriteLog, then, when enabled items past the 65535th point
// were left out, a line with their number. The caller shows db.PointCount in the main window.
// StartTime is every point's first TimeStamp.
LoadResult LoadPoints(const IniFile& ini, double StartTime, PointDatabase& db,
                      const LogWriter& WriteLog);

// The check of a configuration before anything is started from it (--print-plan, and a reload,
// which keeps the running session when it fails): the points load into db as a session start
// loads them, with nothing logged.
LoadResult CheckPoints(const IniFile& ini, double StartTime, PointDatabase& db);

}  // namespace velkaro
