/*
 * Turns each log call into a file entry, a ring entry and a message to the sink. WriteLog and
 * WriteStamped call WriteFile first and then Pass, which runs whether or not the file took the
 * entry. WriteFile opens the log, lets StartAnew replace a full one, and appends; failures end in
 * SayFailure, whose flag ReadLogSettings resets. Until ReadLogSettings has run, LogFile_ is empty
 * and entries reach the ring and the sink alone.
 */
#include "core/EventLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

#include "base/OleDate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkaro {

namespace {

// O_NONBLOCK: a FIFO without a reader fails at once instead of holding up the main thread.
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr mode_t kNewFileMode = 0644;

// A write may take only part of the bytes, so the loop goes on with the rest. On failure errno is
// left as write set it, for the caller to report.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// text without the characters of chars that begin it, and without the blanks after them.
std::string_view WithoutLeading(std::string_view text, std::string_view chars) {
    const std::size_t begin = text.find_first_not_of(chars);
    if (begin == std::string_view::npos) {
        return {};
    }
    text.remove_prefix(begin);
    // Where only blanks are left, find_first_not_of gives npos; min turns that into the whole
    // length, so the result is empty.
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(' ')));
    return text;
}

}  // namespace

int32_t LogFileSize(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name.front() == '.') {
        return 0;
    }
    struct stat st {};
    // A FIFO or a device reads as 0 too, so WriteFile never moves one away as a full log.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    if (st.st_size > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(st.st_size);
}

int32_t LogLimitOf(int32_t LogSize) {
    // Multiplied in 64 bits, as 3000000 * 1000 would overflow 32: it gives the maximum,
    // 2147483647. LogFileSize never exceeds that, so such a log is never started anew. The default
    // 100 gives 100000.
    const int64_t bytes = int64_t{LogSize} * 1000;
    if (bytes > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (bytes < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(bytes);
}

// The error stream is kept by reference and must outlive the log.
EventLog::EventLog(WallClock clock, std::ostream& errors)
    : clock_(std::move(clock)), errors_(errors) {}

LogSettings ReadLogSettingsOf(const IniFile& ini) {
    return LogSettings{
        ini.ReadString(kCommonSection, kLogFileKey, kDefaultLogFile),
        LogLimitOf(ini.ReadInteger(kCommonSection, kLogSizeKey.Name, kLogSizeKey.Default))};
}

void EventLog::ReadLogSettings(const IniFile& ini) {
    LogSettings settings = ReadLogSettingsOf(ini);
    LogFile_ = std::move(settings.LogFile);
    LogLimit_ = settings.LogLimit;
    // Reset before the start entry is written, so that a failure with the new path is said at
    // once.
    failureSaid_ = false;
    WriteStamped(" - Starting Velkaro Session ...");
}

void EventLog::WriteLog(std::string_view text, const LogFields& fields) {
    WriteFile(text);
    Pass(WithoutLeading(text, " "), fields);
}

void EventLog::WriteStamped(std::string_view text, const LogFields& fields) {
    WriteFile(DateTime() + std::string(text));
    // The inner call drops blanks before the separator, the outer one the separator and the blanks
    // after it: " - Starting" becomes "Starting".
    Pass(WithoutLeading(WithoutLeading(text, " "), "-:"), fields);
}

void EventLog::Pass(std::string_view text, const LogFields& fields) {
    // The time is taken from the clock anew, so it can be slightly later than the stamp in the
    // file.
    recent_.Add(ToOleDate(LocalCivilTime(clock_())), text, fields);
    if (sink_ != nullptr) {
        sink_->Send(text, fields);
    }
}

void EventLog::WriteFile(std::string_view text) {
    if (LogFile_.empty()) {
        return;
    }
    int fd = ::open(LogFile_.c_str(), kOpenFlags);
    if (fd >= 0) {
        // Tested before the entry is written: the file may pass its limit by one entry. An
        // empty file (below a negative limit) holds nothing worth the old log it would replace.
        const int32_t size = LogFileSize(LogFile_);
        if (size > LogLimit_ && size > 0) {
            // StartAnew has closed the fd it was given; on -1 nothing is left to close.
            fd = StartAnew(fd);
            if (fd < 0) {
                return;
            }
        }
    } else if (errno == ENOENT) {
        // Only a missing file is created here; any other error of the first open is reported
        // below.
        fd = ::open(LogFile_.c_str(), kOpenFlags | O_CREAT, kNewFileMode);
        if (fd < 0) {
            SayFailure("cannot create it", errno);
            return;
        }
    } else {
        SayFailure("cannot open it", errno);
        return;
    }
    // Built as one string so that separator and text normally go out in a single appending write.
    std::string entry;
    entry.reserve(text.size() + 2);
    entry += "\r\n";
    entry += text;
    const bool written = WriteAll(fd, entry);
    // Saved before close, which may change errno.
    const int writeError = errno;
    if (::close(fd) != 0 && written) {
        SayFailure("cannot write it", errno);
    } else if (!written) {
        SayFailure("cannot write it", writeError);
    }
}

std::string OldLogFileOf(const std::string& LogFile) {
    return LogFile + ".1";
}

int EventLog::StartAnew(int fd) {
    // The new file gets the old one's permissions: who may read the log stays as it was.
    struct stat st {};
    // Read through fd while it is still open.
    const mode_t mode = ::fstat(fd, &st) == 0 ? (st.st_mode & 07777) : kNewFileMode;
    ::close(fd);
    const std::string old = OldLogFileOf(LogFile_);
    if (::rename(LogFile_.c_str(), old.c_str()) == 0) {
        fd = ::open(LogFile_.c_str(), kOpenFlags | O_CREAT, mode);
        if (fd < 0) {
            SayFailure("cannot create it", errno);
        }
        return fd;
    }
    // The log goes on all the same, as it did before there was an old one.
    const int error = errno;
    // The error was saved first because building this message may change errno.
    SayFailure(("cannot move it to " + old).c_str(), error);
    fd = ::open(LogFile_.c_str(), kOpenFlags | O_TRUNC);
    if (fd < 0) {
        SayFailure("cannot start it anew", errno);
    }
    return fd;
}

std::string EventLog::DateTime() const {
    const std::time_t t = std::chrono::system_clock::to_time_t(clock_());
    std::tm local{};
    localtime_r(&t, &local);
    char text[256];
    // strftime gives 0 when the text does not fit, and the stamp is then empty.
    const std::size_t n = std::strftime(text, sizeof text, "%x %X", &local);
    return std::string(text, n);
}

void EventLog::SayFailure(const char* what, int error) {
    if (failureSaid_) {
        return;
    }
    failureSaid_ = true;
    errors_ << "velkaro: event log " << LogFile_ << ": " << what << ": " << std::strerror(error)
            << std::endl;
}

}  // namespace velkaro
