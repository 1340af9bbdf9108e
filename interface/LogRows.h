// The entries of the event log as Velkaro2.IPoints carries them (RecentEntries, EntriesLogged):
// the fields in the order in which they travel.
#pragma once

#include <cstdint>
#include <string>

namespace velkaro {

// Sequence, TimeStamp, Text, Priority, Port, Slave, Code.
inline constexpr char kLogEntrySignature[] = "(tdsysyi)";

// Code of an entry that concerns no error.
inline constexpr int32_t kNoLogCode = -1;

struct LogEntryRow {
    uint64_t Sequence = 0;   // 1 for the server's first entry, one more for each after it
    double TimeStamp = 0.0;  // OLE date, local time
    std::string Text;        // well-formed UTF-8, without the date and time of the file entry
    uint8_t Priority = 6;    // syslog: 3 error, 4 warning, 5 notice, 6 info
    std::string Port;        // "COM1"; empty: no port's
    uint8_t Slave = 0;       // 0: no slave's
    int32_t Code = kNoLogCode;
};

}  // namespace velkaro
