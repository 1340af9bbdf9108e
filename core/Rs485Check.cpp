/*
 * Warns about RS-485 keys of [ports] in two passes and changes neither the ini file nor the point
 * database. The first pass walks the raw keys in file order, sorts each into a kind with
 * Rs485KeyOf, and judges its value and whether its port can use it at all. The second pass takes
 * the settings as ReadPortRs485 parsed them, so that values already reported as bad play no part,
 * and looks for combinations that clash. Both passes ask Unused with the same device map, which
 * keeps ports reported as unusable out of the second one.
 */
#include "core/Rs485Check.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "core/ConfigKeys.h"
#include "core/NetworkEndpoint.h"
#include "core/PortRecords.h"
#include "core/PortsSection.h"

namespace velkaro {

namespace {

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Serves both as text in the messages and as the name that DevicePathOf resolves.
std::string PortName(int64_t n) {
    return std::string(kPortKeyPrefix) + std::to_string(n);
}

// A linear search; the record stays owned by db, and null means that no port of the database has
// this number.
const PortRecord* FindPort(const PointDatabase& db, int64_t n) {
    for (const auto& port : db.PortList) {
        if (port->PortNumber == n) {
            return port.get();
        }
    }
    return nullptr;
}

// Why a port does not use its RS-485 keys; "" when it does.
std::string Unused(const PointDatabase& db, const PortDeviceMap& devices, int64_t n) {
    if (FindPort(db, n) == nullptr) {
        return PortName(n) + " has no point: the key is not used";
    }
    // A port without an entry of its own is judged by its default device: COM3 gives /dev/ttyS2.
    const std::string path = DevicePathOf(PortName(n), devices);
    if (ParseNetworkEndpoint(path)) {
        return PortName(n) + " is a line on the network (" + path +
               "): the key is not used, the device server sets the direction";
    }
    return "";
}

// A key of kRs485SwitchKeys, kRs485DelayKeys or kRs485FlagKeys.
struct KeyOf {
    int64_t port = 0;
    // Taken from the key table, not from the key as written, so one setting has one spelling here
    // whatever its letter case in the file.
    std::string_view suffix;
    bool delay = false;
    bool kernel = false;  // a setting of the kernel's RS-485 mode
};

// COM2DelayBeforeSend gives port 2 with delay and kernel both true; COM2Echo gives port 2 with
// both false.
std::optional<KeyOf> Rs485KeyOf(std::string_view key) {
    for (const Rs485SwitchKey& k : kRs485SwitchKeys) {
        if (const auto n = PortOfKey(key, k.Suffix)) {
            return KeyOf{*n, k.Suffix, false, true};
        }
    }
    for (const Rs485DelayKey& k : kRs485DelayKeys) {
        if (const auto n = PortOfKey(key, k.Suffix)) {
            return KeyOf{*n, k.Suffix, true, true};
        }
    }
    for (const Rs485FlagKey& k : kRs485FlagKeys) {
        if (const auto n = PortOfKey(key, k.Suffix)) {
            return KeyOf{*n, k.Suffix, false, false};
        }
    }
    return std::nullopt;
}

void CheckValue(std::string_view key, std::string_view value, const KeyOf& k, Warnings& w) {
    // Only the kernel's settings can be left unset; RtsToggle and Echo without a good value are
    // simply off.
    const std::string stays = k.kernel ? ", the driver's setting stays" : "";
    if (!k.delay) {
        // Tests whether there is a value, not what it is: a good "0" passes.
        if (!SwitchOf(value)) {
            w.Add(kPortsSection, key,
                  Quoted(value) + " is neither 0 nor 1: the key is ignored" + stays);
        }
        return;
    }
    const std::optional<int32_t> ms = MillisecondsOf(value);
    if (!ms) {
        w.Add(
            kPortsSection, key,
            Quoted(value) + " is no number of milliseconds from 0 up: the key is ignored" + stays);
    } else if (*ms > kLongestKernelRs485Delay) {
        // The limit itself passes: 100 gives no warning, 101 does.
        w.Add(kPortsSection, key,
              std::to_string(*ms) +
                  " ms is more than the kernel's serial drivers wait: they take " +
                  std::to_string(kLongestKernelRs485Delay) + " ms");
    }
}

bool HasHardwareFlow(const PortRecord& port) {
    return std::any_of(port.PLCs.begin(), port.PLCs.end(), [](const auto& plc) {
        return std::any_of(plc->Points.begin(), plc->Points.end(),
                           [](const auto& p) { return p->HWControl != 0; });
    });
}

// What the keys of one port say together.
void CheckTogether(int32_t n, const PortRs485& keys, const PortRecord& port, Warnings& w) {
    // Both keys must be given, since one alone leaves the other to the driver.
    if (keys.RtsOnSend && keys.RtsAfterSend && *keys.RtsOnSend == *keys.RtsAfterSend) {
        w.Add(kPortsSection, PortKeyName(n, kRtsAfterSendSuffix),
              "the same as " + PortKeyName(n, kRtsOnSendSuffix) +
                  ": RTS would not change around a frame; it is taken as on while sending and "
                  "off after, as the kernel does");
    }
    // A missing optional equals neither true nor false: RxDuringTx counts here only when it is
    // given as 0, while Enabled counts when it is 1 or missing.
    if (keys.Echo && keys.RxDuringTx == false && keys.Enabled != false) {
        w.Add(kPortsSection, PortKeyName(n, kEchoSuffix),
              "with " + PortKeyName(n, kRxDuringTxSuffix) +
                  "=0 the kernel's RS-485 mode does not receive while it sends: no echo comes, "
                  "and every request fails as a line error");
    }
    const bool direction = keys.Enabled == true || keys.RtsToggle;
    if (direction && HasHardwareFlow(port)) {
        // With both keys on, the warning names the RS485 key.
        w.Add(kPortsSection, PortKeyName(n, keys.Enabled == true ? kRs485Suffix : kRtsToggleSuffix),
              PortName(n) +
                  " has points with HWControl=1: RTS/CTS flow control drives RTS as well, "
                  "against the direction of the bus");
    }
}

}  // namespace

void CheckRs485Keys(const IniFile& ini, const PointDatabase& db, Warnings& w) {
    const PortDeviceMap devices = ReadPortDevices(ini);
    // Port and table suffix together, so COM2Echo and com2echo count as the same key.
    std::set<std::pair<int64_t, std::string_view>> seen;
    ini.Section(kPortsSection).ForEachKey([&](std::string_view key, std::string_view value) {
        const std::optional<KeyOf> k = Rs485KeyOf(key);
        // The check of names says what is wrong with a port number; of a key given twice, the
        // first counts.
        if (!k || k->port < 1 || k->port > kMaxPortNumber ||
            !seen.emplace(k->port, k->suffix).second) {
            return true;
        }
        CheckValue(key, value, *k, w);
        // Independent of the value check, so one key can get both warnings.
        if (const std::string unused = Unused(db, devices, k->port); !unused.empty()) {
            w.Add(kPortsSection, key, unused);
        }
        return true;
    });
    for (const auto& [n, keys] : ReadPortRs485(ini)) {
        const PortRecord* port = FindPort(db, n);
        // The null test comes first and guards *port below; ports with unused keys had their
        // warnings in the first pass.
        if (port != nullptr && Unused(db, devices, n).empty()) {
            CheckTogether(n, keys, *port, w);
        }
    }
}

}  // namespace velkaro
