#include "clients/lib/LogTexts.h"

#include <array>

namespace velkaro::client {

std::string PriorityWords(uint8_t priority) {
    // By the syslog numbers: LOG_EMERG is 0, LOG_DEBUG 7.
    static constexpr std::array<const char*, 8> kWords = {
        "emergency", "alert", "critical", "error", "warning", "notice", "info", "debug"};
    return priority < kWords.size() ? kWords[priority] : std::to_string(priority);
}

}  // namespace velkaro::client
