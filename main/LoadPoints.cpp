/*
 * Turns the numbered item sections of the configuration into point records in a PointDatabase.
 * ItemNumbers picks and sorts the numbers, LoadPoints walks them in that order, and ReadPoint
 * builds one record from each enabled section. IDs come from a counter of loaded points, so they
 * follow loading order, not item numbers. A Mult or Delta that is not a number ends the load and
 * is handed back in LoadResult, while unusable integers take their defaults.
 */
#include "main/LoadPoints.h"

#include <algorithm>
#include <memory>
#include <variant>
#include <vector>

#include "main/Decimal.h"
#include "main/LineSettings.h"
#include "main/Utf8.h"

namespace velkaro {

namespace {

constexpr std::string_view kItemPrefix = "item";
// A value longer than this is shown in a message by its start and its length.
constexpr std::size_t kShownValueChars = 40;

}  // namespace

// Works from the section names present instead of counting up to count, so gaps are harmless and a
// huge count costs no time. A count of 0 or less gives an empty list. No number comes twice:
// section names are unique without regard to case, and leading zeros are refused.
std::vector<int32_t> ItemNumbers(const IniFile& ini, int32_t count) {
    std::vector<int32_t> numbers;
    for (const std::string_view name : ini.SectionNames()) {
        // One to ten digits may follow the prefix. That bounds the number at 9999999999, which
        // std::stoll can hold; the comparison with count then comes before the narrowing to
        // int32_t.
        if (name.size() <= kItemPrefix.size() || name.size() > kItemPrefix.size() + 10) {
            continue;
        }
        bool isItem = true;
        for (std::size_t i = 0; i < kItemPrefix.size(); ++i) {
            // Setting bit 0x20 lower-cases a letter: 'I' (0x49) becomes 'i' (0x69).
            isItem = isItem && (name[i] | 0x20) == kItemPrefix[i];
        }
        const std::string_view digits = name.substr(kItemPrefix.size());
        isItem =
            isItem && digits.front() != '0' &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!isItem) {
            continue;
        }
        const int64_t n = std::stoll(std::string(digits));
        if (n <= count) {
            numbers.push_back(static_cast<int32_t>(n));
        }
    }
    // Names arrive in file order; sorting by number puts Item2 before Item10 wherever they stand.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

namespace {

// ReadPoint has already cut the type to its first character, so a configured 30001 arrives here as
// "3".
int32_t RegisterKindOf(const std::string& registerType) {
    if (registerType == "0") {
        return kCoils;
    }
    if (registerType == "1") {
        return kDiscreteInputs;
    }
    if (registerType == "3") {
        return kInputRegisters;
    }
    return kHoldingRegisters;  // every other character, and an empty type
}

std::string FirstChars(const std::string& text, std::size_t chars) {
    return std::string(Utf8Prefix(text, chars));
}

// Reads one point; keys in the order in which the item is read.
std::variant<PointRecord, ConfigValueError> ReadPoint(const IniSection& ini,
                                                      const std::string& section, double StartTime,
                                                      uint16_t id) {
    PointRecord p;
    // Without a KT key the point is named after its section, such as Item7.
    p.TagName = FirstChars(ini.ReadString("KT", section), kTagNameChars);
    p.ModbusID = static_cast<uint8_t>(ini.ReadInteger("ModbusID", ItemIntegerDefault("ModbusID")));
    p.RegisterType = FirstChars(ini.ReadString("RegisterType", "4"), 1);
    p.RegisterKind = RegisterKindOf(p.RegisterType);
    p.Address = ini.ReadInteger("Address", ItemIntegerDefault("Address"));
    // These two are read as text so that a bad one can be reported with its key and wording. The
    // fallback text passes through ReadDecimal as well, and the pointer in each tuple says which
    // field receives the result.
    for (const auto& [key, fallback, field] :
         {std::tuple{"Mult", "1", &p.Mult}, std::tuple{"Delta", "0", &p.Delta}}) {
        const std::string text = ini.ReadString(key, fallback);
        const std::optional<double> value = ReadDecimal(text);
        if (!value) {
            return ConfigValueError{std::string(kConfigFileName), section, key, text};
        }
        *field = *value;
    }
    p.RequestToRead = FirstChars(ini.ReadString("RequestToRead", "R"), 1);
    p.Accuracy = ini.ReadInteger("Accuracy", ItemIntegerDefault("Accuracy"));

    // These fields are starting state, not configuration, apart from ID, which is one more than
    // the counter so that the first loaded point has ID 1.
    p.RealValue = 0;
    p.Value = 0.0;
    p.MissedReply = 0;
    p.Quality = kQualityNotReadYet;
    p.TimeStamp = StartTime;
    p.ID = uint32_t{id} + 1;
    p.Planned = 0;

    p.COMPort = ini.ReadInteger("COMPort", ItemIntegerDefault("COMPort"));
    p.BaudRate = ini.ReadInteger("BaudRate", ItemIntegerDefault("BaudRate"));
    p.StopBits = ini.ReadInteger("StopBits", ItemIntegerDefault("StopBits"));
    p.DataBits = ini.ReadInteger("DataBits", ItemIntegerDefault("DataBits"));
    p.Parity = ini.ReadInteger("Parity", ItemIntegerDefault("Parity"));
    p.SWControl = ini.ReadInteger("SWControl", ItemIntegerDefault("SWControl"));
    p.HWControl = ini.ReadInteger("HWControl", ItemIntegerDefault("HWControl"));
    p.LineSettings =
        EncodeLineSettings(p.BaudRate, static_cast<uint16_t>(p.StopBits),
                           static_cast<uint16_t>(p.DataBits), static_cast<uint16_t>(p.Parity),
                           static_cast<uint16_t>(p.SWControl), static_cast<uint16_t>(p.HWControl));
    return p;
}

}  // namespace

std::string ConfigValueError::Message() const {
    // A value of 50 plain letters is shown as its first 40, then "..." and (50 bytes); the length
    // is that of the whole value.
    const std::string_view start = Utf8Prefix(Value, kShownValueChars);
    const std::string shown =
        start.size() == Value.size()
            ? "\"" + Value + "\""
            : "\"" + std::string(start) + "...\" (" + std::to_string(Value.size()) + " bytes)";
    return File + ": [" + Section + "] " + Key + ": " + shown + " is not a number";
}

LoadResult LoadPoints(const IniFile& ini, double StartTime, PointDatabase& db,
                      const LogWriter& WriteLog) {
    LoadResult result;
    db.PointCount = 0;
    uint16_t idCounter = 0;
    const int32_t count = ini.ReadInteger("common", "count", 0);
    // No positive interval is no interval at all: the default then.
    const int32_t interval =
        ini.ReadInteger("common", "ChangeInterval", PointDatabase::kDefaultChangeInterval);
    db.ChangeInterval = interval > 0 ? interval : PointDatabase::kDefaultChangeInterval;
    for (const int32_t n : ItemNumbers(ini, count)) {
        const std::string section = "Item" + std::to_string(n);
        const IniSection item = ini.Section(section);
        if (!item.ReadBool("Enabled")) {
            continue;
        }
        // The loop goes on past the limit so that NotLoaded counts the enabled items left out.
        // They are not read, so a bad number in one of them raises no error.
        if (db.PointCount >= kMaxPoints) {
            ++result.NotLoaded;
            continue;
        }
        auto point = ReadPoint(item, section, StartTime, idCounter);
        // Returns at once: points loaded earlier stay in db and the totals are not logged, so
        // callers must look at Error first.
        if (auto* error = std::get_if<ConfigValueError>(&point)) {
            result.Error = std::move(*error);
            return result;
        }
        db.PointList.push_back(
            std::make_unique<PointRecord>(std::get<PointRecord>(std::move(point))));
        ++db.PointCount;
        ++idCounter;
    }
    if (WriteLog) {
        WriteLog("  Total controlled points : " + std::to_string(db.PointCount));
        if (result.NotLoaded > 0) {
            WriteLog("  Enabled items not loaded (more than " + std::to_string(kMaxPoints) +
                     " points) : " + std::to_string(result.NotLoaded));
        }
    }
    return result;
}

// Shares the whole load, so a check refuses just what a real load would. It fills db too; only the
// log lines are left out.
LoadResult CheckPoints(const IniFile& ini, double StartTime, PointDatabase& db) {
    return LoadPoints(ini, StartTime, db, LogWriter());
}

}  // namespace velkaro
