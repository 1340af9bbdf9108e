/*
 * Sends log entries to systemd's journal as lists of NAME=value fields, and finds out whether the
 * process's own output already goes there. Send leaves out the port, slave and code fields that an
 * entry does not have.
 */
#include "server/Journal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace velkaro {

// Send writes the enum's number as PRIORITY, so each value must equal its syslog level.
static_assert(static_cast<int>(LogPriority::Error) == LOG_ERR);
static_assert(static_cast<int>(LogPriority::Warning) == LOG_WARNING);
static_assert(static_cast<int>(LogPriority::Notice) == LOG_NOTICE);
static_assert(static_cast<int>(LogPriority::Info) == LOG_INFO);

namespace {

bool IsStream(int fd, unsigned long long device, unsigned long long inode) {
    struct stat st {};
    // Device and inode together identify a file, so equal numbers mean the same stream.
    return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

bool OutputIsTheJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (stream == nullptr || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) {
        return false;
    }
    return IsStream(STDERR_FILENO, device, inode) || IsStream(STDOUT_FILENO, device, inode);
}

void JournalSink::Send(std::string_view text, const LogFields& fields) {
    std::vector<std::string> lines;
    lines.push_back("MESSAGE=" + std::string(text));
    lines.push_back("PRIORITY=" + std::to_string(static_cast<int>(fields.priority)));
    lines.emplace_back("SYSLOG_IDENTIFIER=velkaro");
    if (!fields.port.empty()) {
        lines.push_back("VELKARO_PORT=" + fields.port);
    }
    // Slave 0 stands for no slave, whereas a code of 0 is still sent, being an optional.
    if (fields.slave != 0) {
        lines.push_back("VELKARO_SLAVE=" + std::to_string(fields.slave));
    }
    if (fields.code) {
        lines.push_back("VELKARO_CODE=" + std::to_string(*fields.code));
    }
    // The parts point into the strings of lines, so they are made only after the last push_back: a
    // growing vector would move the strings.
    std::vector<iovec> parts;
    parts.reserve(lines.size());
    for (std::string& line : lines) {
        parts.push_back(iovec{line.data(), line.size()});
    }
    // A journal that cannot take the entry never stops the server; the file has it.
    sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
}

}  // namespace velkaro
