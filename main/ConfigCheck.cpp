/*
 * Finds what in the configuration would not work as written and reports it as a list of place and
 * text; it changes nothing. CheckConfigFiles looks at the directory and the file, DeviceProblemOf
 * at one device path, and CheckConfiguration at the settings. The last compares the text of the
 * ini file with the points loaded from it, so the PointDatabase must come from that same ini. It
 * walks the items in step with the point list and passes one Warnings collector through the
 * checks, then looks at the ports.
 */
#include "main/ConfigCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <tuple>

#include "main/ConfigDir.h"
#include "main/LineSettings.h"
#include "main/LoadPoints.h"

namespace velkaro {

namespace {

constexpr int32_t kLowestAddress = 1;
// Frames carry Address - 1 in 16 bits.
constexpr int32_t kHighestAddress = 65536;
constexpr int32_t kSlowestUnofferedRate = 150;  // the line has no 150 baud: it runs at 110
// Of the items that count leaves out, this many are named; the rest are counted.
constexpr std::size_t kNamedItems = 5;

class Warnings {
  public:
    // An empty key makes the warning one of the whole section: the place then ends after the
    // bracket.
    void Add(const std::string& section, const std::string& key, std::string text) {
        std::string place = std::string(kConfigFileName) + ": [" + section + "]";
        if (!key.empty()) {
            place += " " + key;
        }
        list_.push_back({std::move(place), std::move(text)});
    }
    // Moves the list out, so it belongs after the last Add.
    std::vector<ConfigWarning> Take() { return std::move(list_); }

  private:
    std::vector<ConfigWarning> list_;
};

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Kinds other than the first three get the last name, in line with CheckRegisterType, whose texts
// say that an unknown type is read as a holding register.
std::string KindName(int32_t kind) {
    switch (kind) {
        case kCoils:
            return "coil";
        case kDiscreteInputs:
            return "discrete input";
        case kInputRegisters:
            return "input register";
        default:
            return "holding register";
    }
}

// The rates of the line, as configured: those of the table but 150, and 110, which every
// rate outside the table runs at.
bool IsOfferedRate(int32_t baud) {
    // A point configured with the fallback rate runs at just that rate, so it deserves no warning,
    // whether or not the table lists it as configured.
    if (baud == RateOfBaudCode(kFallbackBaudCode)) {
        return true;
    }
    // 150 is excluded by name because finding a rate in the table is not enough for it.
    return baud != kSlowestUnofferedRate &&
           std::any_of(kBaudCodes.begin(), kBaudCodes.end(),
                       [baud](const BaudCode& c) { return c.configured == baud; });
}

// An absent key and a key with an empty value count alike.
bool Missing(const IniSection& item, std::string_view key) {
    const auto value = item.Value(key);
    return !value || value->empty();
}

// Values that are present but no integer, and line keys that are missing: both give defaults.
void CheckIntegerKeys(const IniSection& item, const std::string& section, Warnings& w) {
    for (const ItemIntegerKey& k : kItemIntegerKeys) {
        const auto value = item.Value(k.Key);
        // Absent and empty values pass silently here; only text that does not parse is reported,
        // with the default taken in its place.
        if (value && !value->empty() && !ParseInteger(*value)) {
            w.Add(section, std::string(k.Key),
                  Quoted(*value) + " is no integer: the default " + std::to_string(k.Default) +
                      " is taken");
        }
    }
    // The missing line keys are gathered into one warning: without BaudRate and DataBits it begins
    // "no BaudRate, DataBits".
    std::string keys;
    for (const char* key : {"BaudRate", "StopBits", "DataBits"}) {
        if (Missing(item, key)) {
            keys += (keys.empty() ? "" : ", ") + std::string(key);
        }
    }
    if (!keys.empty()) {
        w.Add(section, "",
              "no " + keys +
                  ": the line falls back to the defaults (300 baud, 2 stop bits, 5 "
                  "data bits)");
    }
}

void CheckRegisterType(const IniSection& item, const std::string& section, Warnings& w) {
    const auto value = item.Value("RegisterType");
    // An absent key draws no warning, but an empty one does, further down.
    if (!value || *value == "0" || *value == "1" || *value == "3" || *value == "4") {
        return;
    }
    std::string text;
    // Emptiness is tested first because the branches after it may look at front(), which needs at
    // least one character.
    if (value->empty()) {
        text =
            "empty: the point is read as a holding register but is listed in none of its "
            "PLC's ID lists";
    } else if (std::string_view("0134").find(value->front()) != std::string_view::npos) {
        // A value such as "3x" or "10" ends up here and is reported as read as 3 or 1.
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
void CheckRanges(const IniSection& item, const std::string& section, const PointRecord& p,
                 const PointDatabase& db, Warnings& w) {
    if (p.Address < kLowestAddress || p.Address > kHighestAddress) {
        w.Add(section, "Address",
              std::to_string(p.Address) +
                  " is no address: addresses count from 1 to 65536 (a frame carries Address - 1)");
    }
    // The configured number is read again from the ini because the loaded point holds only what
    // was left of it: 257 is reported as taken as 1. A value of 256 leaves 0, which can draw the
    // second ModbusID warning below as well.
    const int32_t configuredId = item.ReadInteger("ModbusID", ItemIntegerDefault("ModbusID"));
    if (configuredId != p.ModbusID) {
        w.Add(section, "ModbusID",
              std::to_string(configuredId) + " is taken as " + std::to_string(p.ModbusID) +
                  " (its low 8 bits)");
    }
    // A point that cannot be found by its ID was not filed at load. The port is examined first;
    // when it is in range, slave 0 is given as the reason. A point with both faults is therefore
    // reported for its port alone.
    if (db.FindPointByID(static_cast<uint16_t>(p.ID)) == nullptr) {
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
    // A missing BaudRate already has its warning from CheckIntegerKeys, so it is not reported a
    // second time.
    if (!IsOfferedRate(p.BaudRate) && !Missing(item, "BaudRate")) {
        w.Add(section, "BaudRate",
              std::to_string(p.BaudRate) +
                  " is no rate of the line (110 to 115200, 150 excepted): it runs at 110 baud");
    }
    // No such guard is needed for StopBits and DataBits: the defaults that CheckIntegerKeys names,
    // 2 and 5, lie within these ranges.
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

// Names and addresses given twice.
class Duplicates {
  public:
    void Check(const std::string& section, const PointRecord& p, bool filed, Warnings& w) {
        // emplace leaves an existing entry alone, so the map keeps the first section of a name. If
        // Item1, Item2 and Item3 share one, the warnings for Item2 and Item3 both refer to Item1.
        const auto [name, newName] = sectionOfName_.emplace(p.TagName, section);
        if (!newName) {
            w.Add(section, "KT",
                  Quoted(p.TagName) + " is also the name of [" + name->second +
                      "]: a client that asks for the name gets the last of them");
        }
        // A point that is not filed is never polled, so its address cannot clash with another's.
        // Its name is still compared above.
        if (!filed) {
            return;
        }
        // Port, slave, kind and address together make the place; the same address on another slave
        // or of another kind is no duplicate.
        const auto [place, newPlace] = sectionOfPlace_.emplace(
            std::tuple{p.COMPort, p.ModbusID, p.RegisterKind, p.Address}, section);
        if (!newPlace) {
            w.Add(section, "Address",
                  std::to_string(p.Address) + " is also the " + KindName(p.RegisterKind) + " of [" +
                      place->second + "] on COM" + std::to_string(p.COMPort) + ", slave " +
                      std::to_string(p.ModbusID) + ": both points read the same value");
        }
    }

  private:
    std::map<std::string, std::string> sectionOfName_;
    std::map<std::tuple<int32_t, uint8_t, int32_t, int32_t>, std::string> sectionOfPlace_;
};

// Has to run before the caller skips items that are not enabled, since an item with such a value
// is among those skipped.
void CheckEnabledValue(const IniSection& item, const std::string& section, Warnings& w) {
    const auto value = item.Value("Enabled");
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
        // Only affects the wording: a path that [ports] does not give is marked as the default, so
        // that the reader does not search the file for it.
        const bool configured = devices.count(port->PortNumber) != 0;
        const std::string path = DevicePathOf(name, devices);
        if (!path.starts_with('/')) {
            w.Add("ports", name,
                  Quoted(path) +
                      " is no absolute path: it is looked for in the server's "
                      "working directory");
        }
        // An empty answer means that the device has no problem. The check itself is the caller's;
        // DeviceProblemOf has the same form.
        const std::string problem = deviceProblem(path);
        if (!problem.empty()) {
            w.Add("ports", name,
                  path + (configured ? "" : " (the default)") + " " + problem +
                      ": the port cannot open");
        }
    }
}

}  // namespace

std::vector<ConfigWarning> CheckConfigFiles(const std::filesystem::path& configDir,
                                            const IniFile& ini) {
    std::vector<ConfigWarning> warnings;
    const std::string dir = configDir.string();
    std::error_code ec;
    const auto status = std::filesystem::status(configDir, ec);
    // The tests form one chain from the directory to the file, so at most one warning results, for
    // the first obstacle met. The error_code overloads keep a failing lookup from throwing.
    if (!std::filesystem::exists(status)) {
        warnings.push_back({dir, "the configuration directory does not exist: no points"});
    } else if (!std::filesystem::is_directory(status)) {
        // A directory needs both rights: read to list it and execute to reach the files in it.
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
    // stat follows symbolic links, so a link to a device is judged by its target.
    if (stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? "does not exist"
                               : std::string("cannot be seen: ") + std::strerror(errno);
    }
    // Any character device passes this test; nothing here asks whether it is a serial line.
    if (!S_ISCHR(info.st_mode)) {
        return "is no serial device";
    }
    // access tests the rights of the real user ID without opening the device, so the line is not
    // disturbed. Both reading and writing are required.
    if (access(path.c_str(), R_OK | W_OK) != 0) {
        return std::string("may not be opened by this user (") + std::strerror(errno) + ")";
    }
    return "";
}

std::vector<ConfigWarning> CheckConfiguration(const IniFile& ini, const PointDatabase& db,
                                              const DeviceProblem& deviceProblem) {
    Warnings w;
    // Without a count key 0 stands, and enabled items numbered above 0 are then reported as left
    // out.
    const int32_t count = ini.ReadInteger("common", "count", 0);
    std::vector<std::string> pastCount;
    // Moves on only for items that are enabled and within count, which must be the same choice and
    // order as at loading; otherwise items would be checked against the wrong points. With count
    // 3, Item2 disabled and Item7 enabled, Item1 goes with PointList[0], Item3 with PointList[1],
    // and Item7 is left out.
    std::size_t next = 0;  // in db.PointList: the point of the next enabled item
    Duplicates duplicates;
    // Asks for item numbers beyond count too, since those left out are to be named.
    for (const int32_t n : ItemNumbers(ini, INT32_MAX)) {
        const std::string section = "Item" + std::to_string(n);
        const IniSection item = ini.Section(section);
        CheckEnabledValue(item, section, w);
        // Comes before the test against count, so disabled items beyond it are not reported.
        if (!item.ReadBool("Enabled")) {
            continue;
        }
        if (n > count) {
            pastCount.push_back(section);
            continue;
        }
        if (next >= db.PointList.size()) {
            continue;  // past the 65535th point, which LoadPoints counts
        }
        // The one place where next advances; a new reason to skip an item must stand above it only
        // if loading skips that item as well.
        const PointRecord& p = *db.PointList[next++];
        CheckIntegerKeys(item, section, w);
        CheckRegisterType(item, section, w);
        CheckRanges(item, section, p, db, w);
        // The lookup by ID tells whether the point was filed, the same test as in CheckRanges.
        duplicates.Check(section, p, db.FindPointByID(static_cast<uint16_t>(p.ID)) != nullptr, w);
    }
    if (!pastCount.empty()) {
        std::string named;
        // Seven items left out give five names and "and 2 more"; with exactly five, the names
        // stand alone.
        for (std::size_t i = 0; i < pastCount.size() && i < kNamedItems; ++i) {
            named += (i == 0 ? "" : ", ") + pastCount[i];
        }
        if (pastCount.size() > kNamedItems) {
            named += " and " + std::to_string(pastCount.size() - kNamedItems) + " more";
        }
        w.Add("common", "count",
              std::to_string(count) + " leaves out " + std::to_string(pastCount.size()) +
                  " enabled item" + (pastCount.size() == 1 ? "" : "s") + " (" + named +
                  "): only Item1 to Item<count> are read");
    }
    // Runs once for the ports of the database, after the items, so port warnings come last in the
    // list.
    CheckPorts(ini, db, deviceProblem, w);
    return w.Take();
}

}  // namespace velkaro
