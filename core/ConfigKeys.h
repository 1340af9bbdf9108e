// The sections of readdata.ini beside the items, and the keys that the server reads in them,
// with their defaults: what the loaders read and what the check takes for known. The keys of
// an item are kItemKeyNames (core/LoadPoints.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velkaro {

inline constexpr std::string_view kCommonSection = "common";
inline constexpr std::string_view kPortsSection = "ports";

// A key of [common] that holds an integer, and the value a missing or unreadable one gives.
struct CommonIntegerKey {
    std::string_view Name;
    int32_t Default;
};

inline constexpr CommonIntegerKey kCountKey{"count", 0};
inline constexpr std::string_view kLogFileKey = "LogFile";
inline constexpr std::string_view kDefaultLogFile = "/var/log/modbus.log";
inline constexpr CommonIntegerKey kLogSizeKey{"LogSize", 100};                // thousands of bytes
inline constexpr CommonIntegerKey kChangeIntervalKey{"ChangeInterval", 100};  // milliseconds
// How often a point whose address its slave refuses is tried alone (seconds).
inline constexpr CommonIntegerKey kRefusedRetryKey{"RefusedRetry", 60};
// Sections of other programs that share the file, by name, separated by commas or blanks: the
// server never reads them, and the check does not take them for misspelt ones of its own.
inline constexpr std::string_view kForeignSectionsKey = "ForeignSections";

inline constexpr std::array<std::string_view, 6> kCommonKeyNames{
    kCountKey.Name,          kLogFileKey,           kLogSizeKey.Name,
    kChangeIntervalKey.Name, kRefusedRetryKey.Name, kForeignSectionsKey,
};

// The keys of [ports]: "COM", the port number n (1 to 256, no leading zeros) and one of the
// suffixes: COMn names the device, COMnPause the pause, COMnOffline the offline rule,
// COMnNetworkDelay the time added to every response time for the network's round trip,
// COMnInFlight the reads that a Modbus TCP line may have on their way at once.
inline constexpr std::string_view kPortKeyPrefix = "COM";
inline constexpr std::string_view kPauseSuffix = "Pause";
inline constexpr std::string_view kOfflineSuffix = "Offline";
inline constexpr std::string_view kNetworkDelaySuffix = "NetworkDelay";
inline constexpr std::string_view kInFlightSuffix = "InFlight";
inline constexpr int32_t kMostInFlight = 16;
// The keys of an RS-485 line: the kernel's RS-485 mode (COMnRS485) and its settings, the
// direction switched by RTS from the server where the driver has no such mode, and an adapter
// that hears its own frames (COMnEcho). Each is one switch (0 or 1) or milliseconds.
inline constexpr std::string_view kRs485Suffix = "RS485";
inline constexpr std::string_view kRtsOnSendSuffix = "RtsOnSend";
inline constexpr std::string_view kRtsAfterSendSuffix = "RtsAfterSend";
inline constexpr std::string_view kDelayBeforeSendSuffix = "DelayBeforeSend";
inline constexpr std::string_view kDelayAfterSendSuffix = "DelayAfterSend";
inline constexpr std::string_view kRxDuringTxSuffix = "RxDuringTx";
inline constexpr std::string_view kRtsToggleSuffix = "RtsToggle";
inline constexpr std::string_view kEchoSuffix = "Echo";
inline constexpr std::array<std::string_view, 13> kPortKeySuffixes{
    "",
    kPauseSuffix,
    kOfflineSuffix,
    kNetworkDelaySuffix,
    kInFlightSuffix,
    kRs485Suffix,
    kRtsOnSendSuffix,
    kRtsAfterSendSuffix,
    kDelayBeforeSendSuffix,
    kDelayAfterSendSuffix,
    kRxDuringTxSuffix,
    kRtsToggleSuffix,
    kEchoSuffix,
};

// The keys of a slave in [ports]: the key of its port, "Slave", the slave's number m (1 to 255,
// no leading zeros) and one of the suffixes: COMnSlavemMaxRegisters holds the most registers
// that one read of the slave takes.
inline constexpr std::string_view kSlaveKeyInfix = "Slave";
inline constexpr std::string_view kMaxRegistersSuffix = "MaxRegisters";
inline constexpr std::array<std::string_view, 1> kSlaveKeySuffixes{kMaxRegistersSuffix};

}  // namespace velkaro
