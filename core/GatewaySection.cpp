/*
 * Reads the section [gateway] into settings, builds the unit table from them, and warns of what
 * the reading passes over. ReadGatewaySettings is silent: a bad value falls back to its default, a
 * bad UnitN key is dropped. CheckGatewaySection goes through the same keys with the same helpers,
 * so its warnings match what the reading does; a change to a rule belongs in the shared helper.
 * GatewayUnitTable then needs the plant's port numbers as well.
 */
#include "core/GatewaySection.h"

#include <algorithm>
#include <charconv>

#include "base/AsciiCase.h"
#include "core/ConfigKeys.h"
#include "core/PortRecords.h"

namespace velkaro {

namespace {

// Takes plain decimal digits only: "0" and "17" pass; "", "-1", "+7" and "07" do not. The test of
// the first character is needed because from_chars would accept a minus sign.
std::optional<int32_t> Number(std::string_view text) {
    int32_t n = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9' ||
        (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // For "12x" from_chars stops at the x without an error, so the end is compared too; a number
    // too large for 32 bits gives an error.
    return error == std::errc() && end == text.data() + text.size() ? std::optional(n)
                                                                    : std::nullopt;
}

// A missing key, a text that is no integer and a number out of range all give nothing; a caller
// that must tell them apart asks section.Value itself. Both bounds are included.
std::optional<int32_t> InRange(const IniSection& section, const GatewayIntegerKey& key) {
    const std::optional<std::string_view> text = section.Value(key.Name);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<int32_t> n = ParseInteger(*text);
    return n && *n >= key.Least && *n <= key.Most ? n : std::nullopt;
}

int32_t Read(const IniSection& section, const GatewayIntegerKey& key) {
    return InRange(section, key).value_or(key.Default);
}

bool IsIntegerKey(std::string_view key) {
    return std::any_of(kGatewayIntegerKeys.begin(), kGatewayIntegerKeys.end(),
                       [&](const GatewayIntegerKey& k) { return EqualNoAsciiCase(k.Name, key); });
}

std::string RangeText(const GatewayIntegerKey& key) {
    return std::to_string(key.Least) + " to " + std::to_string(key.Most);
}

}  // namespace

std::optional<int32_t> UnitKeyNumber(std::string_view key) {
    if (key.size() <= kUnitKeyPrefix.size() ||
        !EqualNoAsciiCase(key.substr(0, kUnitKeyPrefix.size()), kUnitKeyPrefix)) {
        return std::nullopt;
    }
    const std::optional<int32_t> n = Number(key.substr(kUnitKeyPrefix.size()));
    // Number never gives a negative value, so the upper bound is enough: "unit17" gives 17,
    // "Unit256" nothing.
    return n && *n <= 255 ? n : std::nullopt;
}

// For unit 17, "COM3" gives port 3 and slave 17, "COM3:5" port 3 and slave 5. Unit 0 needs the
// second form, as slave 0 is refused.
std::optional<std::pair<int32_t, int32_t>> UnitTargetOf(std::string_view value, int32_t unit) {
    if (value.size() <= kPortKeyPrefix.size() ||
        !EqualNoAsciiCase(value.substr(0, kPortKeyPrefix.size()), kPortKeyPrefix)) {
        return std::nullopt;
    }
    value.remove_prefix(kPortKeyPrefix.size());
    const std::size_t colon = value.find(':');
    // Without a colon, find gives npos and substr takes the whole rest as the port.
    const std::optional<int32_t> port = Number(value.substr(0, colon));
    const std::optional<int32_t> slave =
        colon == std::string_view::npos ? std::optional(unit) : Number(value.substr(colon + 1));
    if (!port || *port < 1 || *port > kMaxPortNumber || !slave || *slave < 1 ||
        *slave > kMaxSlaveNumber) {
        return std::nullopt;
    }
    return std::pair{*port, *slave};
}

GatewaySettings ReadGatewaySettings(const IniFile& ini) {
    GatewaySettings settings;
    const IniSection section = ini.Section(kGatewaySection);
    if (!section.Exists()) {
        return settings;
    }
    // Port 0 or 70000 is out of range and gives the default 0, which leaves the gateway off. The
    // range ends at 65535, so the cast loses nothing.
    settings.Port = static_cast<uint16_t>(Read(section, kGatewayPortKey));
    settings.On = settings.Port != 0;
    // An empty Address counts as none: the default address stays.
    if (const std::optional<std::string_view> address = section.Value(kGatewayAddressKey);
        address && !address->empty()) {
        settings.Address = std::string(*address);
    }
    settings.MaxConnections = Read(section, kMaxConnectionsKey);
    settings.MaxAge = std::chrono::milliseconds(Read(section, kMaxAgeKey));
    settings.QueueLimit = Read(section, kLineQueueKey);
    settings.PollingShare = Read(section, kPollingShareKey);
    settings.ResponseTime = std::chrono::milliseconds(Read(section, kGatewayResponseKey));
    section.ForEachKey([&](std::string_view key, std::string_view value) {
        const std::optional<int32_t> unit = UnitKeyNumber(key);
        if (!unit) {
            // True keeps ForEachKey going to the next key.
            return true;
        }
        const auto target = UnitTargetOf(value, *unit);
        // Units holds accepted targets only, so a key with a bad target does not keep a later key
        // of the same unit from counting.
        const bool seen = std::any_of(settings.Units.begin(), settings.Units.end(),
                                      [&](const GatewayUnit& u) { return u.Unit == *unit; });
        if (target && !seen) {
            settings.Units.push_back(
                {static_cast<uint8_t>(*unit), target->first, static_cast<uint8_t>(target->second)});
        }
        return true;
    });
    return settings;
}

std::vector<GatewayUnit> GatewayUnitTable(const GatewaySettings& settings,
                                          const std::vector<int32_t>& ports) {
    // One UnitN key is enough to switch the automatic table off; the two are never mixed. With no
    // keys and no port, or several, the table is empty.
    if (!settings.Units.empty() || ports.size() != 1) {
        return settings.Units;
    }
    std::vector<GatewayUnit> table;
    // For the single port 3 this gives unit 1 to slave 1 of port 3, up to unit 255 to slave 255;
    // unit 0 gets no row. The counter is wider than uint8_t, which would wrap after 255 and never
    // end the loop.
    for (int32_t slave = 1; slave <= kMaxSlaveNumber; ++slave) {
        table.push_back({static_cast<uint8_t>(slave), ports.front(), static_cast<uint8_t>(slave)});
    }
    return table;
}

// Only adds warnings: first on keys in file order, then on integer values in the order of
// kGatewayIntegerKeys, then on the section as a whole. db.PortList must be filled before the call,
// or each valid target counts as a port without points.
void CheckGatewaySection(const IniFile& ini, const PointDatabase& db, Warnings& w) {
    const IniSection section = ini.Section(kGatewaySection);
    if (!section.Exists()) {
        return;
    }
    std::vector<int32_t> ports;
    for (const auto& port : db.PortList) {
        ports.push_back(port->PortNumber);
    }
    section.ForEachKey([&](std::string_view key, std::string_view value) {
        if (const std::optional<int32_t> unit = UnitKeyNumber(key)) {
            const auto target = UnitTargetOf(value, *unit);
            if (!target) {
                w.Add(kGatewaySection, key,
                      "takes COMp or COMp:s (port 1 to 256, slave 1 to 255): it is ignored");
            } else if (std::find(ports.begin(), ports.end(), target->first) == ports.end()) {
                w.Add(kGatewaySection, key,
                      "COM" + std::to_string(target->first) +
                          " has no points: requests to the unit are refused");
            }
            return true;
        }
        // Any text is taken as an address here, so only the name is checked.
        if (EqualNoAsciiCase(key, kGatewayAddressKey)) {
            return true;
        }
        if (!IsIntegerKey(key)) {
            w.Add(kGatewaySection, key,
                  "no key of [gateway] (Address, Port, MaxConnections, MaxAge, QueueLimit, "
                  "PollingShare, ResponseTime, UnitN with N from 0 to 255): it is ignored");
        }
        return true;
    });
    for (const GatewayIntegerKey& key : kGatewayIntegerKeys) {
        // The test of Value keeps a missing key silent: its default is no mistake.
        if (section.Value(key.Name) && !InRange(section, key)) {
            // Port is the one key with the default 0, which means off. MaxConnections=0 is told
            // that the default 8 is taken.
            w.Add(kGatewaySection, key.Name,
                  "takes an integer from " + RangeText(key) + ": " +
                      (key.Default == 0
                           ? std::string("the gateway is off")
                           : "the default " + std::to_string(key.Default) + " is taken"));
        }
    }
    // Read as the server reads it, so that the last warnings go by the values that really apply.
    const GatewaySettings settings = ReadGatewaySettings(ini);
    // A Port that is present but out of range was reported in the loop above and meets neither
    // branch.
    if (!section.Value(kGatewayPortKey.Name)) {
        w.Add(kGatewaySection, "", "has no Port: the gateway is off");
    } else if (settings.On && settings.Units.empty() && ports.size() != 1) {
        // The same condition under which GatewayUnitTable returns an empty table.
        w.Add(kGatewaySection, "",
              "has no UnitN keys and the plant has " + std::to_string(ports.size()) +
                  " ports: every request is refused (a unit is slave u of the port only "
                  "where the plant has one port)");
    }
}

}  // namespace velkaro
