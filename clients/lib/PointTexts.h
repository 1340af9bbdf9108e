// A point's quality and time stamp as a client shows them to people. For scripts the time
// stamp goes out in ISO 8601 with its offset (IsoTimeText of base/OleDate.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velkaro::client {

// The words alone: "good", "read missed", "not read yet", "write missed", "line lost",
// "exception 02"; for any other the number.
std::string QualityWords(uint16_t quality);

// "0 (good)", "255 (read missed)", "33024 (not read yet)", "33280 (write missed)",
// "33538 (exception 02)"; the number alone for any other.
std::string QualityText(uint16_t quality);

// An OLE date as local date and time: "2024-01-01 12:00:00.000".
std::string TimeText(double oleDate);

// An OLE date, a civil time of the process's time zone, as the UTC time of that moment in ISO
// 8601: "2026-01-15T09:30:05.125Z"; none where IsoTimeText gives none (a point never read).
std::optional<std::string> UtcTimeText(double oleDate);

// An OLE date, a civil time of the process's time zone, as seconds since 1970-01-01 UTC; none
// where UtcTimeText gives none.
std::optional<double> UnixTime(double oleDate);

}  // namespace velkaro::client
