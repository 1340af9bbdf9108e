#include "core/ConfigNames.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>

#include "base/AsciiCase.h"
#include "base/NearestName.h"
#include "base/Utf8.h"
#include "core/ConfigKeys.h"
#include "core/GatewaySection.h"
#include "core/LoadPoints.h"
#include "core/PortRecords.h"
#include "core/PortsSection.h"

namespace velkaro {

namespace {

// A name longer than this is shown by its start.
constexpr std::size_t kShownNameChars = 40;

std::string Shown(std::string_view name) {
    const std::string_view start = Utf8Prefix(name, kShownNameChars);
    return std::string(start) + (start.size() == name.size() ? "" : "...");
}

std::string WithoutBlanks(std::string_view name) {
    std::string kept;
    std::copy_if(name.begin(), name.end(), std::back_inserter(kept),
                 [](char c) { return c != ' ' && c != '\t'; });
    return kept;
}

// The nearest of known to name, or to name without its blanks ("Item 3" for "Item3").
template <typename Names>
std::optional<std::string> Suggestion(std::string_view name, const Names& known) {
    std::optional<std::string> nearest = NearestName(name, known);
    return nearest ? nearest : NearestName(WithoutBlanks(name), known);
}

std::string DidYouMean(const std::optional<std::string>& nearest, std::string_view open = "",
                       std::string_view close = "") {
    return nearest ? " (did you mean " + std::string(open) + *nearest + std::string(close) + "?)"
                   : "";
}

// The number of the first run of decimal digits in name, when it is one from 1 up.
std::optional<int64_t> FirstNumberIn(std::string_view name) {
    const std::size_t begin = name.find_first_of("0123456789");
    if (begin == std::string_view::npos) {
        return std::nullopt;
    }
    int64_t n = 0;
    const std::from_chars_result read =
        std::from_chars(name.data() + begin, name.data() + name.size(), n);
    if (read.ec != std::errc() || n < 1) {
        return std::nullopt;  // 0, or more digits than any number the server takes
    }
    return n;
}

// The number of the second run of decimal digits in name, when it is one from 1 up.
std::optional<int64_t> SecondNumberIn(std::string_view name) {
    constexpr std::string_view kDigits = "0123456789";
    const std::size_t first = name.find_first_of(kDigits);
    const std::size_t after =
        first == std::string_view::npos ? first : name.find_first_not_of(kDigits, first);
    return after == std::string_view::npos ? std::nullopt : FirstNumberIn(name.substr(after));
}

// The port and slave of a key of a slave, with any of kSlaveKeySuffixes.
std::optional<PortSlave> AnySlaveKeyOf(std::string_view name) {
    for (const std::string_view suffix : kSlaveKeySuffixes) {
        if (const std::optional<PortSlave> slave = SlaveKeyOf(name, suffix)) {
            return slave;
        }
    }
    return std::nullopt;
}

// What name of [ports] would be: "COM", a number, and what follows it.
struct PortKey {
    int64_t Number = 0;
    std::string_view Suffix;
};
std::optional<PortKey> PortKeyOf(std::string_view name) {
    const std::size_t prefix = kPortKeyPrefix.size();
    if (name.size() <= prefix || !EqualNoAsciiCase(name.substr(0, prefix), kPortKeyPrefix) ||
        name[prefix] < '1' || name[prefix] > '9') {
        return std::nullopt;  // no leading zeros: the server looks for "COM1", not "COM01"
    }
    PortKey key;
    const char* const end = name.data() + name.size();
    const auto [last, error] = std::from_chars(name.data() + prefix, end, key.Number);
    if (error != std::errc()) {
        key.Number = std::numeric_limits<int64_t>::max();
    }
    key.Suffix = std::string_view(last, end - last);
    return key;
}

bool IsPortSuffix(std::string_view suffix) {
    return std::any_of(kPortKeySuffixes.begin(), kPortKeySuffixes.end(),
                       [&](std::string_view s) { return EqualNoAsciiCase(s, suffix); });
}

void CheckPortKey(std::string_view key, Warnings& w) {
    if (const std::optional<PortSlave> slave = AnySlaveKeyOf(key)) {
        if (!slave->IsUsable()) {
            w.Add(kPortsSection, Shown(key),
                  "no slave of a port (port 1 to 256, slave 1 to 255): it is ignored");
        }
        return;
    }
    const std::optional<PortKey> port = PortKeyOf(key);
    if (port && IsPortSuffix(port->Suffix)) {
        if (port->Number > kMaxPortNumber) {
            w.Add(kPortsSection, Shown(key), "no port (1 to 256): it is ignored");
        }
        return;
    }
    // The keys of the port that the name's number gives, else of port 1.
    const std::optional<int64_t> n = FirstNumberIn(key);
    const int32_t number = n && *n <= kMaxPortNumber ? static_cast<int32_t>(*n) : 1;
    std::vector<std::string> known;
    for (const std::string_view suffix : kPortKeySuffixes) {
        known.push_back(PortKeyName(number, suffix));
    }
    // Of a slave's keys, those of the second number in the name, else of slave 1.
    const std::optional<int64_t> m = SecondNumberIn(key);
    const PortSlave slave{number, m && *m <= kMaxSlaveNumber ? *m : 1};
    for (const std::string_view suffix : kSlaveKeySuffixes) {
        known.push_back(SlaveKeyName(slave, suffix));
    }
    w.Add(kPortsSection, Shown(key),
          "no key of [ports] (COMn, COMnPause, COMnOffline, COMnNetworkDelay, COMnInFlight, "
          "COMnRS485, "
          "COMnRtsOnSend, COMnRtsAfterSend, COMnDelayBeforeSend, COMnDelayAfterSend, "
          "COMnRxDuringTx, COMnRtsToggle, COMnEcho, COMnSlavemMaxRegisters, n from 1 to 256, m "
          "from 1 to 255): it is ignored" +
              DidYouMean(Suggestion(key, known)));
}

void CheckCommonKey(std::string_view key, Warnings& w) {
    const bool known = std::any_of(kCommonKeyNames.begin(), kCommonKeyNames.end(),
                                   [&](std::string_view k) { return EqualNoAsciiCase(k, key); });
    if (!known) {
        w.Add(kCommonSection, Shown(key),
              "no key of [common]: it is ignored" + DidYouMean(Suggestion(key, kCommonKeyNames)));
    }
}

// The names of [common] ForeignSections, each trimmed of blanks.
std::vector<std::string_view> ForeignSections(const IniFile& ini) {
    std::vector<std::string_view> names;
    std::string_view rest = ini.Section(kCommonSection).Value(kForeignSectionsKey).value_or("");
    while (!rest.empty()) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        std::string_view name = rest.substr(0, comma);
        rest.remove_prefix(std::min(comma + 1, rest.size()));
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) {
            name.remove_prefix(1);
        }
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
            name.remove_suffix(1);
        }
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    return names;
}

// A section that the server never reads: its nearest among [common], [ports] and the item
// of the number in its name.
void CheckUnknownSection(std::string_view name, Warnings& w) {
    std::vector<std::string> known{std::string(kCommonSection), std::string(kPortsSection)};
    const std::optional<int64_t> n = FirstNumberIn(name);
    if (n && *n <= std::numeric_limits<int32_t>::max()) {
        known.push_back(ItemSectionName(static_cast<int32_t>(*n)));
    }
    const std::optional<std::string> nearest = Suggestion(name, known);
    w.Add(Shown(name), "",
          "no section of the server: its keys are ignored" +
              (nearest ? DidYouMean(nearest, "[", "]")
                       : " (a section of another program is named in [common] ForeignSections)"));
}

}  // namespace

void CheckItemKeys(const IniSection& item, std::string_view section, Warnings& w) {
    item.ForEachKey([&](std::string_view key, std::string_view) {
        if (!ItemKeyIndex(key)) {
            w.Add(section, Shown(key),
                  "no key of an item: it is ignored" + DidYouMean(Suggestion(key, kItemKeyNames)));
        }
        return true;
    });
}

std::vector<ConfigWarning> CheckSectionNames(const IniFile& ini) {
    std::vector<ConfigWarning> warnings;
    Warnings w(warnings);
    const std::vector<std::string_view> foreign = ForeignSections(ini);
    for (std::size_t place = 0; place < ini.SectionCount(); ++place) {
        const std::string_view name = ini.SectionName(place);
        if (EqualNoAsciiCase(name, kCommonSection)) {
            ini.SectionAt(place).ForEachKey([&](std::string_view key, std::string_view) {
                CheckCommonKey(key, w);
                return true;
            });
        } else if (EqualNoAsciiCase(name, kPortsSection)) {
            ini.SectionAt(place).ForEachKey([&](std::string_view key, std::string_view) {
                CheckPortKey(key, w);
                return true;
            });
        } else if (EqualNoAsciiCase(name, kGatewaySection)) {
            // Its keys are the gateway's check (CheckGatewaySection).
        } else if (const std::optional<int64_t> n = ItemNumberOf(name)) {
            if (*n > std::numeric_limits<int32_t>::max()) {
                w.Add(Shown(name), "",
                      "past every count (at most 2147483647): the item is never read");
            }
        } else if (std::none_of(foreign.begin(), foreign.end(),
                                [&](std::string_view f) { return EqualNoAsciiCase(f, name); })) {
            CheckUnknownSection(name, w);
        }
    }
    return warnings;
}

}  // namespace velkaro
