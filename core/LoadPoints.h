// Loading the points of readdata.ini: every enabled item section Item1 to ItemN (N being
// "count" of section [common]) becomes one point record, in file order, with the 1-based
// position among the loaded points as its ID.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/IniFile.h"
#include "core/ConfigDir.h"
#include "core/ConfigKeys.h"
#include "core/LogEntry.h"
#include "core/PointDatabase.h"

namespace velkaro {

// Every interface carries a point ID in 16 bits.
inline constexpr int32_t kMaxPoints = 65535;
inline constexpr std::size_t kTagNameChars = 10;

// The keys of an item that are read; kItemKeyNames spells them.
enum class ItemKey : uint8_t {
    Enabled,
    KT,
    ModbusID,
    RegisterType,
    Address,
    Mult,
    Delta,
    RequestToRead,
    Accuracy,
    COMPort,
    BaudRate,
    StopBits,
    DataBits,
    Parity,
    SWControl,
    HWControl,
    Format,
    WordOrder,
    ByteOrder,
    Bit,
    BitWidth,
    WriteFunction,
    Unit,
    Description,
};
inline constexpr std::array<std::string_view, 24> kItemKeyNames{
    "Enabled",   "KT",
    "ModbusID",  "RegisterType",
    "Address",   "Mult",
    "Delta",     "RequestToRead",
    "Accuracy",  "COMPort",
    "BaudRate",  "StopBits",
    "DataBits",  "Parity",
    "SWControl", "HWControl",
    "Format",    "WordOrder",
    "ByteOrder", "Bit",
    "BitWidth",  "WriteFunction",
    "Unit",      "Description",
};

// The place in kItemKeyNames of the key that name spells (in letters of either case); nothing
// for a name that is no key of an item.
std::optional<std::size_t> ItemKeyIndex(std::string_view name);

// The integer keys of an item and the value each takes when it is missing, empty or no integer.
struct ItemIntegerKey {
    ItemKey Key;
    int32_t Default;
    std::string_view Name() const { return kItemKeyNames[static_cast<std::size_t>(Key)]; }
};
inline constexpr std::array<ItemIntegerKey, 10> kItemIntegerKeys{{
    {ItemKey::ModbusID, 1},
    {ItemKey::Address, 1},
    {ItemKey::Accuracy, 0},
    {ItemKey::COMPort, 0},
    {ItemKey::BaudRate, 300},
    {ItemKey::StopBits, 2},
    {ItemKey::DataBits, 5},
    {ItemKey::Parity, 0},
    {ItemKey::SWControl, 0},
    {ItemKey::HWControl, 0},
}};

// The default of one of kItemIntegerKeys (a key not in the table does not compile where the
// default is a constant).
constexpr int32_t ItemIntegerDefault(ItemKey key) {
    for (const ItemIntegerKey& k : kItemIntegerKeys) {
        if (k.Key == key) {
            return k.Default;
        }
    }
    throw "not an integer key of an item";
}

// The values of an item section's keys, found in one pass over its lines; of a key given twice
// the first counts, as IniSection::Value finds it. Valid while the file lives.
class ItemValues {
  public:
    explicit ItemValues(const IniSection& item);

    // The value as read, or nothing when the key is missing.
    std::optional<std::string_view> Value(ItemKey key) const {
        const auto k = static_cast<std::size_t>(key);
        return (present_ >> k & 1) != 0 ? std::optional(values_[k]) : std::nullopt;
    }
    // As IniSection::ReadInteger, with the key's default of kItemIntegerKeys.
    int32_t Integer(ItemKey key, int32_t Default) const;
    // Enabled read as a bool, default false.
    bool Enabled() const { return Integer(ItemKey::Enabled, 0) != 0; }
    // Whether a line of the section may have a key that is no key of an item: one was seen, or
    // the pass ended before the last line (every key had been found).
    bool MayHaveOtherKeys() const { return otherKeys_; }

  private:
    std::array<std::string_view, kItemKeyNames.size()> values_{};
    uint32_t present_ = 0;  // a bit for each key found
    bool otherKeys_ = false;
};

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

// [common] count: the items Item1 to Item<count> are read.
int32_t ItemCount(const IniFile& ini);

// n of a section named "Item<n>" (the word in letters of either case, n of at most 10 digits
// without leading zeros); nothing for a name of another form.
std::optional<int64_t> ItemNumberOf(std::string_view name);

// The sections "Item<n>" (no leading zeros) with n from 1 to count, by ascending n. Sections
// that do not exist load nothing, so only these need to be looked at.
struct ItemSection {
    int32_t Number = 0;
    uint32_t Place = 0;  // IniFile::SectionAt
};
std::vector<ItemSection> ItemSections(const IniFile& ini, int32_t count);

// "Item<n>", the name of item n's section as messages give it.
std::string ItemSectionName(int32_t n);

// How many parts the loading of this file takes at most, by the file's size: PartsFor of the
// items such a file holds. A file that cannot be looked at takes one.
std::size_t PartsForFile(const std::filesystem::path& file);

// Fills db.PointList and db.PointCount (PointList must be empty) and db.ChangeInterval
// ([common] ChangeInterval) and, when every value converted, writes "  Total controlled
// points : " and the count through WriteLog, then, when enabled items past the 65535th point
// were left out, a line with their number. The caller shows db.PointCount in the main window.
// StartTime is every point's first TimeStamp.
// A large plant loads in parts on several threads at once.
LoadResult LoadPoints(const IniFile& ini, double StartTime, PointDatabase& db,
                      const LogWriter& WriteLog);

// The check of a configuration before anything is started from it (--print-plan, and a reload,
// which keeps the running session when it fails): the points load into db as a session start
// loads them, with nothing logged.
LoadResult CheckPoints(const IniFile& ini, double StartTime, PointDatabase& db);

}  // namespace velkaro
