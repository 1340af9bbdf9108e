#include "core/ConfigCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <span>

#include "base/Parallel.h"
#include "core/ConfigDir.h"
#include "core/ConfigNames.h"
#include "core/GatewaySection.h"
#include "core/InFlightCheck.h"
#include "core/LineSettings.h"
#include "core/LoadPoints.h"
#include "core/NetworkEndpoint.h"
#include "core/PointLayout.h"
#include "core/PollPlan.h"
#include "core/PortsSection.h"
#include "core/Rs485Check.h"

namespace velkaro {

namespace {

constexpr int32_t kLowestAddress = 1;
// Frames carry Address - 1 in 16 bits.
constexpr int32_t kHighestAddress = 65536;
constexpr int32_t kSlowestUnofferedRate = 150;  // the line has no 150 baud: it runs at 110
// Of the items that count leaves out, this many are named; the rest are counted.
constexpr std::size_t kNamedItems = 5;

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The rates of the line, as configured: those of the table but 150, and 110, which every
// rate outside the table runs at.
bool IsOfferedRate(int32_t baud) {
    if (baud == RateOfBaudCode(kFallbackBaudCode)) {
        return true;
    }
    return baud != kSlowestUnofferedRate &&
           std::any_of(kBaudCodes.begin(), kBaudCodes.end(),
                       [baud](const BaudCode& c) { return c.configured == baud; });
}

bool Missing(const ItemValues& item, ItemKey key) {
    const auto value = item.Value(key);
    return !value || value->empty();
}

// Values that are present but no integer, and line keys that are missing: both give defaults.
void CheckIntegerKeys(const ItemValues& item, const std::string& section, Warnings& w) {
    for (const ItemIntegerKey& k : kItemIntegerKeys) {
        const auto value = item.Value(k.Key);
        if (value && !value->empty() && !ParseInteger(*value)) {
            w.Add(section, k.Name(),
                  Quoted(*value) + " is no integer: the default " + std::to_string(k.Default) +
                      " is taken");
        }
    }
    std::string keys;
    for (const ItemKey key : {ItemKey::BaudRate, ItemKey::StopBits, ItemKey::DataBits}) {
        if (Missing(item, key)) {
            keys += (keys.empty() ? "" : ", ") +
                    std::string(kItemKeyNames[static_cast<std::size_t>(key)]);
        }
    }
    if (!keys.empty()) {
        w.Add(section, "",
              "no " + keys +
                  ": the line falls back to the defaults (300 baud, 2 stop bits, 5 "
                  "data bits)");
    }
}

void CheckRegisterType(const ItemValues& item, const std::string& section, Warnings& w) {
    const auto value = item.Value(ItemKey::RegisterType);
    if (!value || *value == "0" || *value == "1" || *value == "3" || *value == "4") {
        return;
    }
    std::string text;
    if (value->empty()) {
        text =
            "empty: the point is read as a holding register but is listed in none of its "
            "PLC's ID lists";
    } else if (std::string_view("0134").find(value->front()) != std::string_view::npos) {
        text = Quoted(*value) + " is read as " + std::string(1, value->front()) +
               " (its first character)";
    } else {
        text = Quoted(*value) +
               " is no register type (0 coil, 1 discrete input, 3 input register, 4 holding "
               "register): the point is read as a holding register but is listed in none of its "
               "PLC's ID lists";
    }
    w.Add(section, "RegisterType", text);
}

// The fields of the loaded point that lie outside what the line and the frames can carry.
void CheckRanges(const ItemValues& item, const std::string& section, const PointRecord& p,
                 Warnings& w) {
    if (p.Address < kLowestAddress || p.Address > kHighestAddress) {
        w.Add(section, "Address",
              std::to_string(p.Address) +
                  " is no address: addresses count from 1 to 65536 (a frame carries Address - 1)");
    }
    static constexpr int32_t kDefaultId = ItemIntegerDefault(ItemKey::ModbusID);
    const int32_t configuredId = item.Integer(ItemKey::ModbusID, kDefaultId);
    if (configuredId != p.ModbusID) {
        w.Add(section, "ModbusID",
              std::to_string(configuredId) + " is taken as " + std::to_string(p.ModbusID) +
                  " (its low 8 bits)");
    }
    if (!IsFiled(p)) {
        if (p.COMPort < 1 || p.COMPort > kMaxPortNumber) {
            w.Add(section, "COMPort",
                  std::to_string(p.COMPort) +
                      " is no port (1 to 256): the point is never polled and no client finds it "
                      "by its ID");
        } else {
            w.Add(section, "ModbusID",
                  "0 is no slave: the point is never polled and no client finds it by its ID");
        }
    }
    if (!IsOfferedRate(p.BaudRate) && !Missing(item, ItemKey::BaudRate)) {
        w.Add(section, "BaudRate",
              std::to_string(p.BaudRate) +
                  " is no rate of the line (110 to 115200, 150 excepted): it runs at 110 baud");
    }
    if (p.StopBits != 1 && p.StopBits != 2) {
        w.Add(section, "StopBits", std::to_string(p.StopBits) + " is taken as 1 stop bit");
    }
    if (p.DataBits < 5 || p.DataBits > 8) {
        w.Add(section, "DataBits", std::to_string(p.DataBits) + " is taken as 8 data bits");
    }
    if (p.Parity < 0 || p.Parity > 4) {
        w.Add(section, "Parity",
              std::to_string(p.Parity) + " is no parity (0 to 4): the line runs without parity");
    }
}

// The keys of the value's layout that were not taken as given, and a value that would pass the
// highest address.
void CheckLayout(const ItemValues& item, const std::string& section, const PointRecord& p,
                 Warnings& w) {
    for (const LayoutProblem& problem : ReadLayout(item, p.RegisterKind).Problems) {
        w.Add(section, kItemKeyNames[static_cast<std::size_t>(problem.Key)], problem.Text);
    }
    if (p.Address >= kLowestAddress && p.Address <= kHighestAddress &&
        LastAddressOf(p) > kHighestAddress) {
        w.Add(section, "Address",
              std::to_string(p.Address) + ": a value of " + std::to_string(RegistersOf(p)) +
                  " registers passes the highest address 65536");
    }
}

void CheckEnabledValue(const ItemValues& item, const std::string& section, Warnings& w) {
    const auto value = item.Value(ItemKey::Enabled);
    if (value && !value->empty() && !ParseInteger(*value)) {
        w.Add(section, "Enabled",
              Quoted(*value) + " is no integer: the item is not loaded (Enabled=1 loads it)");
    }
}

void CheckPorts(const IniFile& ini, const PointDatabase& db, const DeviceProblem& deviceProblem,
                Warnings& w) {
    const PortDeviceMap devices = ReadPortDevices(ini);
    for (const auto& port : db.PortList) {
        const std::string name = "COM" + std::to_string(port->PortNumber);
        const bool configured = devices.count(port->PortNumber) != 0;
        const std::string path = DevicePathOf(name, devices);
        if (const std::optional<NetworkEndpoint> endpoint = ParseNetworkEndpoint(path)) {
            if (!endpoint->Problem.empty()) {
                w.Add(kPortsSection, name,
                      Quoted(path) + ": " + endpoint->Problem + ": the port cannot connect");
            }
            continue;  // the host is looked up at each connect, not by the check
        }
        if (!path.starts_with('/')) {
            w.Add(kPortsSection, name,
                  Quoted(path) +
                      " is no absolute path: it is looked for in the server's "
                      "working directory");
        }
        const std::string problem = deviceProblem(path);
        if (!problem.empty()) {
            w.Add(kPortsSection, name,
                  path + (configured ? "" : " (the default)") + " " + problem +
                      ": the port cannot open");
        }
    }
}

const PlcRecord* FindPlc(const PointDatabase& db, const PortSlave& slave) {
    for (const auto& port : db.PortList) {
        for (const auto& plc : port->PLCs) {
            if (port->PortNumber == slave.Port && plc->ModbusID == slave.Slave) {
                return plc.get();
            }
        }
    }
    return nullptr;
}

// The polled values of the PLC that are wider than its limit: each is read in a block of its
// own, longer than the limit, which the slave may refuse.
std::string WiderThanTheLimit(const PlcRecord& plc) {
    std::string named;
    std::size_t count = 0;
    for (const auto& p : plc.Points) {
        if (p->RequestToRead == "R" && RegistersOf(*p) > BlockLimitOf(p->RegisterKind, plc)) {
            if (++count <= kNamedItems) {
                named += (count == 1 ? "" : ", ") + Quoted(p->TagName) + " (" +
                         std::to_string(RegistersOf(*p)) + " registers)";
            }
        }
    }
    if (count > kNamedItems) {
        named += " and " + std::to_string(count - kNamedItems) + " more";
    }
    return named;
}

// The keys COMnSlavemMaxRegisters: a value that gives no limit or more than a read takes, a
// slave without points, and values wider than the limit.
void CheckSlaveLimits(const IniFile& ini, const PointDatabase& db, Warnings& w) {
    std::set<PortSlave> seen;
    ini.Section(kPortsSection).ForEachKey([&](std::string_view key, std::string_view value) {
        const std::optional<PortSlave> slave = SlaveKeyOf(key, kMaxRegistersSuffix);
        if (!slave || !slave->IsUsable() || !seen.insert(*slave).second) {
            return true;  // the check of names says the first; of a key given twice, one counts
        }
        const std::optional<int32_t> limit = RegisterLimitOf(value);
        const PlcRecord* plc = FindPlc(db, *slave);
        if (!limit) {
            w.Add(kPortsSection, key,
                  Quoted(value) + " is no number of registers from 1 to " +
                      std::to_string(kMaxReadRegisters) + ": the slave's reads take up to " +
                      std::to_string(kMaxRegisterBlock) + " registers, as without the key");
        } else if (ParseInteger(value) != limit) {
            w.Add(kPortsSection, key,
                  std::string(value) + " is more than one read request takes: the slave's " +
                      "reads take up to " + std::to_string(*limit) + " registers");
        }
        if (plc == nullptr) {
            w.Add(kPortsSection, key,
                  "COM" + std::to_string(slave->Port) + " has no point of slave " +
                      std::to_string(slave->Slave) + ": the key is not used");
        } else if (const std::string wider = WiderThanTheLimit(*plc); limit && !wider.empty()) {
            w.Add(kPortsSection, key,
                  "a read of at most " + std::to_string(*limit) +
                      (*limit == 1 ? " register" : " registers") + " cannot hold the value of " +
                      wider + ": such a value is read alone, in a request of its own size");
        }
        return true;
    });
}

}  // namespace

std::vector<ConfigWarning> CheckConfigFiles(const std::filesystem::path& configDir,
                                            const IniFile& ini) {
    std::vector<ConfigWarning> warnings;
    const std::string dir = configDir.string();
    std::error_code ec;
    const auto status = std::filesystem::status(configDir, ec);
    if (!std::filesystem::exists(status)) {
        warnings.push_back({dir, "the configuration directory does not exist: no points"});
    } else if (!std::filesystem::is_directory(status)) {
        warnings.push_back({dir, "is no directory: no points"});
    } else if (access(configDir.c_str(), R_OK | X_OK) != 0) {
        warnings.push_back({dir, std::string("the configuration directory cannot be read (") +
                                     std::strerror(errno) + "): no points"});
    } else if (!ini.ReadError().empty()) {
        warnings.push_back(
            {ConfigFilePath(configDir).string(),
             "cannot read it (" + ini.ReadError() + "): it counts as empty, no points"});
    } else if (!std::filesystem::exists(ConfigFilePath(configDir), ec)) {
        warnings.push_back({ConfigFilePath(configDir).string(), "does not exist: no points"});
    }
    return warnings;
}

std::string DeviceProblemOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? "does not exist"
                               : std::string("cannot be seen: ") + std::strerror(errno);
    }
    if (!S_ISCHR(info.st_mode)) {
        return "is no serial device";
    }
    if (access(path.c_str(), R_OK | W_OK) != 0) {
        return std::string("may not be opened by this user (") + std::strerror(errno) + ")";
    }
    return "";
}

namespace {

// The item that gave each key first, for at most a given number of keys: open addressing in
// one array. (std::unordered_map makes a node a key: for a large plant, most of the check's
// time when it runs alone.)
template <typename Key, typename Hash>
class FirstItems {
  public:
    explicit FirstItems(std::size_t most) : slots_(std::bit_ceil(2 * most + 2)) {}

    // The item that gave the key first: item itself, and true, when the key is new.
    std::pair<int32_t, bool> Emplace(const Key& key, int32_t item) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = Mixed(Hash{}(key)) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (!slot.taken) {
                slot = {key, item, true};
                return {item, true};
            }
            if (slot.key == key) {
                return {slot.item, false};
            }
        }
    }

  private:
    struct Slot {
        Key key{};
        int32_t item = 0;
        bool taken = false;
    };
    // Every bit of the hash moves the low ones (the hash of an integer is the integer).
    static std::size_t Mixed(uint64_t h) {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        return static_cast<std::size_t>(h ^ h >> 33);
    }

    std::vector<Slot> slots_;
};

// Names and addresses given twice; the first item of each, by its number.
class Duplicates {
  public:
    explicit Duplicates(std::size_t points) : itemOfName_(points), itemOfPlace_(points) {}
    // Once for each loaded point, at most points times.
    void Check(int32_t n, const PointRecord& p, Warnings& w) {
        // The name stays where it is, in the point loaded.
        const auto [nameItem, newName] = itemOfName_.Emplace(p.TagName, n);
        if (!newName) {
            w.Add(ItemSectionName(n), "KT",
                  Quoted(p.TagName) + " is also the name of [" + ItemSectionName(nameItem) +
                      "]: a client that asks for the name gets the last of them");
        }
        if (!IsFiled(p)) {
            return;
        }
        const auto [placeItem, newPlace] = itemOfPlace_.Emplace(PlaceOf(p), n);
        if (!newPlace) {
            w.Add(ItemSectionName(n), "Address",
                  std::to_string(p.Address) + " is also the " +
                      std::string(KindName(p.RegisterKind)) + " of [" + ItemSectionName(placeItem) +
                      "] on COM" + std::to_string(p.COMPort) + ", slave " +
                      std::to_string(p.ModbusID) + ": both points read the same value");
        }
    }

  private:
    // Port (1 to 256), slave, kind (0 to 4) and address of a filed point, in one number.
    static uint64_t PlaceOf(const PointRecord& p) {
        return uint64_t{static_cast<uint32_t>(p.COMPort)} << 43 | uint64_t{p.ModbusID} << 35 |
               uint64_t{static_cast<uint32_t>(p.RegisterKind) & 7} << 32 |
               static_cast<uint32_t>(p.Address);
    }

    FirstItems<std::string_view, std::hash<std::string_view>> itemOfName_;
    FirstItems<uint64_t, std::hash<uint64_t>> itemOfPlace_;
};

// What one item says by itself, and what the rest of the check needs of it.
struct ItemNote {
    int32_t n = 0;
    std::size_t warningsEnd = 0;  // its warnings end here in its part's list
    const PointRecord* point = nullptr;
    bool pastCount = false;  // enabled, but count leaves it out
};

// The items of one part, checked each by itself.
struct CheckedPart {
    std::vector<ItemNote> notes;
    std::vector<ConfigWarning> warnings;
};

// points: the loaded points of the part's enabled items up to count, in order.
CheckedPart CheckPart(const IniFile& ini, std::span<const ItemSection> items, int32_t count,
                      std::span<const std::unique_ptr<PointRecord>> points) {
    CheckedPart part;
    Warnings w(part.warnings);
    std::size_t next = 0;
    for (const ItemSection& section : items) {
        const ItemValues item(ini.SectionAt(section.Place));
        const std::string name = ItemSectionName(section.Number);
        ItemNote note{section.Number};
        if (item.MayHaveOtherKeys()) {  // else a second pass over its lines finds nothing
            CheckItemKeys(ini.SectionAt(section.Place), name, w);
        }
        CheckEnabledValue(item, name, w);
        if (item.Enabled()) {
            if (section.Number > count) {
                note.pastCount = true;
            } else if (next < points.size()) {  // else past the 65535th point, which is counted
                note.point = points[next++].get();
                CheckIntegerKeys(item, name, w);
                CheckRegisterType(item, name, w);
                CheckRanges(item, name, *note.point, w);
                CheckLayout(item, name, *note.point, w);
            }
        }
        note.warningsEnd = part.warnings.size();
        if (note.point != nullptr || note.pastCount || note.warningsEnd > 0) {
            part.notes.push_back(note);
        }
    }
    return part;
}

// Items checked by one thread; a large plant is checked in parts at once.
constexpr std::size_t kItemsPerPart = 4096;

}  // namespace

std::vector<ConfigWarning> CheckItems(const IniFile& ini, const PointDatabase& db) {
    const int32_t count = ItemCount(ini);
    const std::vector<ItemSection> items = ItemSections(ini, std::numeric_limits<int32_t>::max());
    const std::size_t partCount = PartsFor(items.size(), kItemsPerPart);
    const auto bounds = [&](std::size_t k) {
        const auto [begin, end] = PartOf(items.size(), partCount, k);
        return std::span(items).subspan(begin, end - begin);
    };
    // The loaded points of each part's items begin where the enabled items before it end.
    std::vector<std::size_t> enabled(partCount + 1, 0);
    RunParts(partCount, [&](std::size_t k) {
        for (const ItemSection& section : bounds(k)) {
            enabled[k + 1] +=
                section.Number <= count && ini.SectionAt(section.Place).ReadBool("Enabled");
        }
    });
    for (std::size_t k = 0; k < partCount; ++k) {
        enabled[k + 1] = std::min(enabled[k + 1] + enabled[k], db.PointList.size());
    }
    std::vector<CheckedPart> parts(partCount);
    RunParts(partCount, [&](std::size_t k) {
        parts[k] =
            CheckPart(ini, bounds(k), count,
                      std::span(db.PointList).subspan(enabled[k], enabled[k + 1] - enabled[k]));
    });
    // The sections and the keys of [common] and [ports] in file order, then each item's own
    // warnings, then those of names and addresses given twice.
    std::vector<ConfigWarning> all = CheckSectionNames(ini);
    Warnings w(all);
    Duplicates duplicates(db.PointList.size());
    std::vector<int32_t> pastCount;
    for (CheckedPart& part : parts) {
        std::size_t at = 0;
        for (const ItemNote& note : part.notes) {
            std::move(part.warnings.begin() + at, part.warnings.begin() + note.warningsEnd,
                      std::back_inserter(all));
            at = note.warningsEnd;
            if (note.pastCount) {
                pastCount.push_back(note.n);
            }
            if (note.point != nullptr) {
                duplicates.Check(note.n, *note.point, w);
            }
        }
    }
    if (!pastCount.empty()) {
        std::string named;
        for (std::size_t i = 0; i < pastCount.size() && i < kNamedItems; ++i) {
            named += (i == 0 ? "" : ", ") + ItemSectionName(pastCount[i]);
        }
        if (pastCount.size() > kNamedItems) {
            named += " and " + std::to_string(pastCount.size() - kNamedItems) + " more";
        }
        w.Add(kCommonSection, kCountKey.Name,
              std::to_string(count) + " leaves out " + std::to_string(pastCount.size()) +
                  " enabled item" + (pastCount.size() == 1 ? "" : "s") + " (" + named +
                  "): only Item1 to Item<count> are read");
    }
    return all;
}

std::vector<ConfigWarning> CheckPortRecords(const IniFile& ini, const PointDatabase& db,
                                            const DeviceProblem& deviceProblem) {
    std::vector<ConfigWarning> all;
    Warnings w(all);
    CheckPorts(ini, db, deviceProblem, w);
    CheckSlaveLimits(ini, db, w);
    CheckRs485Keys(ini, db, w);
    CheckInFlightKeys(ini, w);
    CheckGatewaySection(ini, db, w);
    return all;
}

std::vector<ConfigWarning> CheckConfiguration(const IniFile& ini, const PointDatabase& db,
                                              const DeviceProblem& deviceProblem) {
    std::vector<ConfigWarning> all = CheckItems(ini, db);
    std::vector<ConfigWarning> ports = CheckPortRecords(ini, db, deviceProblem);
    all.insert(all.end(), std::make_move_iterator(ports.begin()),
               std::make_move_iterator(ports.end()));
    return all;
}

}  // namespace velkaro
