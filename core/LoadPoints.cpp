#include "core/LoadPoints.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <span>
#include <tuple>
#include <variant>
#include <vector>

#include "base/Decimal.h"
#include "base/Parallel.h"
#include "base/Utf8.h"
#include "core/LineSettings.h"
#include "core/PointLayout.h"

namespace velkaro {

namespace {

constexpr std::string_view kItemPrefix = "item";
// A value longer than this is shown in a message by its start and its length.
constexpr std::size_t kShownValueChars = 40;
// Characters kept of the texts that clients show beside a value.
constexpr std::size_t kUnitChars = 16;
constexpr std::size_t kDescriptionChars = 128;

}  // namespace

int32_t ItemCount(const IniFile& ini) {
    return ini.ReadInteger(kCommonSection, kCountKey.Name, kCountKey.Default);
}

std::optional<int64_t> ItemNumberOf(std::string_view name) {
    if (name.size() <= kItemPrefix.size() || name.size() > kItemPrefix.size() + 10) {
        return std::nullopt;
    }
    bool isItem = true;
    for (std::size_t i = 0; i < kItemPrefix.size(); ++i) {
        isItem = isItem && (name[i] | 0x20) == kItemPrefix[i];
    }
    const std::string_view digits = name.substr(kItemPrefix.size());
    isItem = isItem && digits.front() != '0' &&
             std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!isItem) {
        return std::nullopt;
    }
    int64_t n = 0;
    for (const char c : digits) {
        n = n * 10 + (c - '0');  // at most 10 digits
    }
    return n;
}

namespace {

// Sections looked at by one thread; a large plant's are looked at in parts at once.
constexpr std::size_t kSectionsPerPart = 4096;

}  // namespace

std::vector<ItemSection> ItemSections(const IniFile& ini, int32_t count) {
    // Each part lists the items of its places at the start of its own stretch of the list,
    // which is then closed up: the parts allocate nothing.
    const std::size_t places = ini.SectionCount();
    std::vector<ItemSection> items(places);
    const std::size_t parts = PartsFor(places, kSectionsPerPart);
    std::vector<std::size_t> found(parts, 0);
    RunParts(parts, [&](std::size_t k) {
        const auto [begin, end] = PartOf(places, parts, k);
        std::size_t listed = begin;
        for (std::size_t place = begin; place < end; ++place) {
            const std::optional<int64_t> n = ItemNumberOf(ini.SectionName(place));
            if (n && *n <= count) {
                items[listed++] = {static_cast<int32_t>(*n), static_cast<uint32_t>(place)};
            }
        }
        found[k] = listed - begin;
    });
    std::size_t size = 0;
    for (std::size_t k = 0; k < parts; ++k) {
        const auto begin =
            items.begin() + static_cast<std::ptrdiff_t>(PartOf(places, parts, k).begin);
        std::move(begin, begin + static_cast<std::ptrdiff_t>(found[k]),
                  items.begin() + static_cast<std::ptrdiff_t>(size));
        size += found[k];
    }
    items.resize(size);
    // Usually in order already.
    const auto byNumber = [](const ItemSection& a, const ItemSection& b) {
        return a.Number < b.Number;
    };
    if (!std::is_sorted(items.begin(), items.end(), byNumber)) {
        std::sort(items.begin(), items.end(), byNumber);
    }
    return items;
}

std::string ItemSectionName(int32_t n) {
    return "Item" + std::to_string(n);
}

namespace {

// For each length of a name, the keys of that length (a bit each); for each letter, the keys
// that begin with it in either case.
constexpr std::array<uint32_t, 16> kItemKeysOfLength = [] {
    std::array<uint32_t, 16> keys{};
    for (std::size_t k = 0; k < kItemKeyNames.size(); ++k) {
        keys[kItemKeyNames[k].size()] |= uint32_t{1} << k;
    }
    return keys;
}();
constexpr std::array<uint32_t, 26> kItemKeysOfLetter = [] {
    std::array<uint32_t, 26> keys{};
    for (std::size_t k = 0; k < kItemKeyNames.size(); ++k) {
        keys[(kItemKeyNames[k].front() | 0x20) - 'a'] |= uint32_t{1} << k;
    }
    return keys;
}();

// Every key name is letters only, so a case-blind comparison need not tell letters from others.
constexpr bool kKeysAreLetters =
    std::all_of(kItemKeyNames.begin(), kItemKeyNames.end(), [](std::string_view k) {
        return std::all_of(k.begin(), k.end(),
                           [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
    });
static_assert(kKeysAreLetters);

// Whether name is key, in letters of either case (of the same length).
bool SpellsKey(std::string_view name, std::string_view key) {
    for (std::size_t i = 0; i < key.size(); ++i) {
        if ((name[i] | 0x20) != (key[i] | 0x20)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The key of an item that name spells, case-blind; nothing for the keys that are not read.
std::optional<std::size_t> ItemKeyIndex(std::string_view name) {
    if (name.empty()) {
        return std::nullopt;
    }
    const auto letter = static_cast<unsigned>((name.front() | 0x20) - 'a');
    if (name.size() >= kItemKeysOfLength.size() || letter >= kItemKeysOfLetter.size()) {
        return std::nullopt;
    }
    uint32_t candidates = kItemKeysOfLength[name.size()] & kItemKeysOfLetter[letter];
    while (candidates != 0) {
        const auto k = static_cast<std::size_t>(std::countr_zero(candidates));
        candidates &= candidates - 1;
        if (SpellsKey(name, kItemKeyNames[k])) {
            return k;
        }
    }
    return std::nullopt;
}

namespace {

// Lines of an item whose keys are guessed from the last item read.
constexpr std::size_t kGuessedLines = 32;
constexpr uint8_t kNoGuess = 0xFF;

}  // namespace

ItemValues::ItemValues(const IniSection& item) {
    constexpr uint32_t kAll = (uint32_t{1} << kItemKeyNames.size()) - 1;
    // The items of a file mostly give their keys in one order: the key that the last item read
    // on this thread had at a line's place is tried first at that place.
    thread_local std::array<uint8_t, kGuessedLines> keyAtLine = [] {
        std::array<uint8_t, kGuessedLines> none{};
        none.fill(kNoGuess);
        return none;
    }();
    std::size_t line = 0;
    item.ForEachKey([&](std::string_view key, std::string_view value) {
        std::optional<std::size_t> k;
        if (line < kGuessedLines) {
            const uint8_t guess = keyAtLine[line];
            if (guess != kNoGuess && key.size() == kItemKeyNames[guess].size() &&
                SpellsKey(key, kItemKeyNames[guess])) {
                k = guess;
            } else {
                k = ItemKeyIndex(key);
                keyAtLine[line] = k ? static_cast<uint8_t>(*k) : kNoGuess;
            }
            ++line;
        } else {
            k = ItemKeyIndex(key);
        }
        if (!k) {
            otherKeys_ = true;
        } else if ((present_ >> *k & 1) == 0) {
            present_ |= uint32_t{1} << *k;
            values_[*k] = value;
        }
        // The rest cannot change what was found, but may hold other keys.
        otherKeys_ = otherKeys_ || present_ == kAll;
        return present_ != kAll;
    });
}

int32_t ItemValues::Integer(ItemKey key, int32_t Default) const {
    const std::optional<std::string_view> text = Value(key);
    return text ? ParseInteger(*text).value_or(Default) : Default;
}

namespace {

int32_t RegisterKindOf(std::string_view registerType) {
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

// The first chars characters of the key's value, or of Default when the key is missing.
std::string FirstChars(const ItemValues& item, ItemKey key, std::string_view Default,
                       std::size_t chars) {
    return std::string(Utf8Prefix(item.Value(key).value_or(Default), chars));
}

template <ItemKey Key>
int32_t IntegerOf(const ItemValues& item) {
    static constexpr int32_t Default = ItemIntegerDefault(Key);
    return item.Integer(Key, Default);
}

// Reads one point of Item<n>; separator: the locale's decimal separator.
std::variant<PointRecord, ConfigValueError> ReadPoint(const ItemValues& item, int32_t n,
                                                      double StartTime, uint16_t id,
                                                      std::string_view separator) {
    PointRecord p;
    p.TagName = item.Value(ItemKey::KT)
                    ? FirstChars(item, ItemKey::KT, "", kTagNameChars)
                    : std::string(Utf8Prefix(ItemSectionName(n), kTagNameChars));
    p.ModbusID = static_cast<uint8_t>(IntegerOf<ItemKey::ModbusID>(item));
    p.RegisterType = FirstChars(item, ItemKey::RegisterType, "4", 1);
    p.RegisterKind = RegisterKindOf(p.RegisterType);
    p.Address = IntegerOf<ItemKey::Address>(item);
    for (const auto& [key, fallback, field] :
         {std::tuple{ItemKey::Mult, "1", &p.Mult}, std::tuple{ItemKey::Delta, "0", &p.Delta}}) {
        const std::string_view text = item.Value(key).value_or(fallback);
        const std::optional<double> value = ReadDecimal(text, separator);
        if (!value) {
            return ConfigValueError{std::string(kConfigFileName), ItemSectionName(n),
                                    std::string(kItemKeyNames[static_cast<std::size_t>(key)]),
                                    std::string(text)};
        }
        *field = *value;
    }
    p.RequestToRead = FirstChars(item, ItemKey::RequestToRead, "R", 1);
    p.Accuracy = IntegerOf<ItemKey::Accuracy>(item);
    const ItemLayout layout = ReadLayout(item, p.RegisterKind);
    p.Layout = layout.Layout;
    p.WriteMultiple = layout.WriteMultiple ? 1 : 0;
    p.Unit = FirstChars(item, ItemKey::Unit, "", kUnitChars);
    p.Description = FirstChars(item, ItemKey::Description, "", kDescriptionChars);

    p.RealValue = 0;
    p.Value = 0.0;
    p.MissedReply = 0;
    p.Quality = kQualityNotReadYet;
    p.TimeStamp = StartTime;
    p.ID = uint32_t{id} + 1;
    p.Planned = 0;

    p.COMPort = IntegerOf<ItemKey::COMPort>(item);
    p.BaudRate = IntegerOf<ItemKey::BaudRate>(item);
    p.StopBits = IntegerOf<ItemKey::StopBits>(item);
    p.DataBits = IntegerOf<ItemKey::DataBits>(item);
    p.Parity = IntegerOf<ItemKey::Parity>(item);
    p.SWControl = IntegerOf<ItemKey::SWControl>(item);
    p.HWControl = IntegerOf<ItemKey::HWControl>(item);
    p.LineSettings =
        EncodeLineSettings(p.BaudRate, static_cast<uint16_t>(p.StopBits),
                           static_cast<uint16_t>(p.DataBits), static_cast<uint16_t>(p.Parity),
                           static_cast<uint16_t>(p.SWControl), static_cast<uint16_t>(p.HWControl));
    return p;
}

}  // namespace

std::string ConfigValueError::Message() const {
    const std::string_view start = Utf8Prefix(Value, kShownValueChars);
    const std::string shown =
        start.size() == Value.size()
            ? "\"" + Value + "\""
            : "\"" + std::string(start) + "...\" (" + std::to_string(Value.size()) + " bytes)";
    return File + ": [" + Section + "] " + Key + ": " + shown + " is not a number";
}

namespace {

// What one part of the items loads: its points in file order (their IDs counted from 1 within
// the part), and the value that ended its loading, which stands at the place after them.
struct LoadedPart {
    std::vector<std::unique_ptr<PointRecord>> points;
    int32_t enabled = 0;  // enabled items: the points, the one that failed and all after it
    std::optional<ConfigValueError> error;
};

// Loads the enabled items of items, at most kMaxPoints of them; the others after the limit or a
// failure are only counted.
LoadedPart LoadPart(const IniFile& ini, std::span<const ItemSection> items, double StartTime,
                    std::string_view separator) {
    LoadedPart part;
    part.points.reserve(items.size());
    for (const ItemSection& section : items) {
        const ItemValues item(ini.SectionAt(section.Place));
        if (item.Enabled()) {
            ++part.enabled;
            if (!part.error && part.points.size() < static_cast<std::size_t>(kMaxPoints)) {
                const auto id = static_cast<uint16_t>(part.points.size());
                auto point = ReadPoint(item, section.Number, StartTime, id, separator);
                if (auto* error = std::get_if<ConfigValueError>(&point)) {
                    part.error = std::move(*error);
                } else {
                    part.points.push_back(
                        std::make_unique<PointRecord>(std::get<PointRecord>(std::move(point))));
                }
            }
        }
    }
    return part;
}

// Items loaded by one thread; a large plant is split into parts that load at once.
constexpr std::size_t kItemsPerPart = 4096;

// An item's lines in a file, at least (its keys with short values).
constexpr std::size_t kLeastItemBytes = 128;

}  // namespace

std::size_t PartsForFile(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    return error ? 1 : PartsFor(static_cast<std::size_t>(size / kLeastItemBytes), kItemsPerPart);
}

LoadResult LoadPoints(const IniFile& ini, double StartTime, PointDatabase& db,
                      const LogWriter& WriteLog) {
    LoadResult result;
    db.PointCount = 0;
    const int32_t count = ItemCount(ini);
    // No positive interval is no interval at all: the default then.
    const int32_t interval = ini.ReadInteger(kCommonSection, kChangeIntervalKey.Name,
                                             PointDatabase::kDefaultChangeInterval);
    db.ChangeInterval = interval > 0 ? interval : PointDatabase::kDefaultChangeInterval;
    db.RegisterLimits = ReadSlaveRegisterLimits(ini);
    const std::string separator = DecimalSeparator();
    const std::vector<ItemSection> items = ItemSections(ini, count);
    const std::size_t partCount = PartsFor(items.size(), kItemsPerPart);
    std::vector<LoadedPart> parts(partCount);
    RunParts(partCount, [&](std::size_t k) {
        const auto [begin, end] = PartOf(items.size(), partCount, k);
        parts[k] =
            LoadPart(ini, std::span(items).subspan(begin, end - begin), StartTime, separator);
    });
    // The parts in file order: IDs for the whole plant, the limit, the first failure. The
    // points are then numbered in parts at once: a look at each point is a miss of the caches
    // of a large plant.
    db.PointList.reserve(std::min(items.size(), static_cast<std::size_t>(kMaxPoints)));
    const auto numberPoints = [&db] {
        const std::size_t numbered = PartsFor(db.PointList.size(), kItemsPerPart);
        RunParts(numbered, [&](std::size_t k) {
            const auto [begin, end] = PartOf(db.PointList.size(), numbered, k);
            for (std::size_t i = begin; i < end; ++i) {
                db.PointList[i]->ID = static_cast<uint32_t>(i) + 1;
            }
        });
    };
    for (LoadedPart& part : parts) {
        for (int32_t i = 0; i < part.enabled; ++i) {
            if (db.PointCount >= kMaxPoints) {
                ++result.NotLoaded;
            } else if (static_cast<std::size_t>(i) < part.points.size()) {
                db.PointList.push_back(std::move(part.points[i]));
                ++db.PointCount;
            } else {
                numberPoints();
                result.Error = std::move(part.error);  // the loading ends at its value
                return result;
            }
        }
    }
    numberPoints();
    if (WriteLog) {
        WriteLog("  Total controlled points : " + std::to_string(db.PointCount), {});
        if (result.NotLoaded > 0) {
            WriteLog("  Enabled items not loaded (more than " + std::to_string(kMaxPoints) +
                         " points) : " + std::to_string(result.NotLoaded),
                     {LogPriority::Warning});
        }
    }
    return result;
}

LoadResult CheckPoints(const IniFile& ini, double StartTime, PointDatabase& db) {
    return LoadPoints(ini, StartTime, db, LogWriter());
}

}  // namespace velkaro
