// The event log: a text file to which every event appends one entry, CR LF followed by the
// entry's text. The file is opened, written and closed for each entry, so others may read or
// remove it meanwhile; once it has grown past LogLimit bytes it becomes the old log, <name>.1
// (the one before is dropped), and the next entry starts a new file.
// A log that cannot be written never stops anything: the first failure after each
// ReadLogSettings is said once on the error stream, with the path and the reason.
// Every entry also goes to the sink, when one is set (the journal), with what it is about;
// an empty LogFile switches the file off, not the sink. The latest entries stay in a ring
// in memory as well, for the clients that show the log's tail.
// Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

#include "base/IniFile.h"
#include "core/ConfigKeys.h"
#include "core/LogEntry.h"
#include "core/LogRing.h"

namespace velkaro {

inline constexpr int32_t kDefaultLogSize = kLogSizeKey.Default;  // thousands of bytes

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The size in bytes of the file's directory entry, found as a directory search finds it: 0
// for a hidden file (its name starts with a dot), a directory, or no entry at all. Sizes
// beyond the signed 32-bit range read as its maximum.
int32_t LogFileSize(const std::filesystem::path& path);

// Where a full log goes: "<LogFile>.1".
std::string OldLogFileOf(const std::string& LogFile);

// LogSize (in thousands of bytes) as a limit in bytes, saturated to the signed 32-bit range.
int32_t LogLimitOf(int32_t LogSize);

struct LogSettings {
    std::string LogFile;  // empty: no log
    int32_t LogLimit = 0;
};

// LogFile (default /var/log/modbus.log) and LogSize (default 100) of section [common].
LogSettings ReadLogSettingsOf(const IniFile& ini);

class EventLog {
  public:
    explicit EventLog(WallClock clock = std::chrono::system_clock::now,
                      std::ostream& errors = std::cerr);

    // Reads LogFile and LogSize of section [common], then writes the start entry.
    void ReadLogSettings(const IniFile& ini);
    // Appends one entry; nothing to the file while LogFile is empty.
    void WriteLog(std::string_view text, const LogFields& fields = {});
    // Appends one entry that begins with DateTime(); text begins with its separator (" - ",
    // " : "), which the sink gets without.
    void WriteStamped(std::string_view text, const LogFields& fields = {});
    // Where every entry goes besides the file; nullptr: nowhere. Not owned.
    void SetSink(LogSink* sink) { sink_ = sink; }
    // The clock's local date and time as entries begin: the LC_TIME locale's date (%x), one
    // blank, and its time (%X).
    std::string DateTime() const;

    // The latest entries, as the sink gets them, with the time of each.
    const LogRing& Recent() const { return recent_; }

    const std::string& LogFile() const { return LogFile_; }
    int32_t LogLimit() const { return LogLimit_; }

  private:
    // Closes fd, the full log, and moves it to the old one; when it cannot be moved it is
    // emptied. The new file open for appending, or -1 (said).
    int StartAnew(int fd);
    void SayFailure(const char* what, int error);
    void WriteFile(std::string_view text);
    void Pass(std::string_view text, const LogFields& fields);

    WallClock clock_;
    std::ostream& errors_;
    std::string LogFile_;  // empty until the first ReadLogSettings: nothing is logged
    int32_t LogLimit_ = 0;
    bool failureSaid_ = false;
    LogSink* sink_ = nullptr;
    LogRing recent_;
};

}  // namespace velkaro
