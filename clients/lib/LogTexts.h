// The entries of the server's event log as clients show them to people.
#pragma once

#include <cstdint>
#include <string>

namespace velkaro::client {

// A syslog priority in words: "error", "warning", "notice", "info"; the number for any other.
std::string PriorityWords(uint8_t priority);

}  // namespace velkaro::client
