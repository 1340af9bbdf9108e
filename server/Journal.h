// The journal as a second home of the event log: under systemd every entry is also sent to
// journald, with its priority and fields of its own (VELKARO_PORT, VELKARO_SLAVE, VELKARO_CODE),
// so that journalctl can pick entries by priority, port, slave or code.
#pragma once

#include <string_view>

#include "core/LogEntry.h"

namespace velkaro {

// Whether the standard output or error is the journal's stream: systemd says so in
// JOURNAL_STREAM ("device:inode"), which a child whose output was sent elsewhere inherits too,
// so the descriptors themselves are compared.
bool OutputIsTheJournal();

class JournalSink : public LogSink {
  public:
    void Send(std::string_view text, const LogFields& fields) override;
};

}  // namespace velkaro
