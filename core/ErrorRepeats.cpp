/*
 * Keeps one window per source in an ordered map, which Admit opens or counts in and Take empties
 * into summaries. Admit does not look at a window's age, so an ended window that was not taken
 * first would go on swallowing errors as repeats.
 */
#include "core/ErrorRepeats.h"

#include <algorithm>

namespace velkaro {

bool ErrorRepeats::Admit(const Source& source, TimePoint now) {
    const auto [window, opened] = windows_.try_emplace(source, Window{now, 0});
    if (!opened) {
        ++window->second.more;
    }
    return opened;
}

std::vector<ErrorRepeats::Summary> ErrorRepeats::TakeEnded(TimePoint now) {
    return Take(now, false);
}

std::vector<ErrorRepeats::Summary> ErrorRepeats::TakeAll(TimePoint now) {
    return Take(now, true);
}

std::vector<ErrorRepeats::Summary> ErrorRepeats::Take(TimePoint now, bool all) {
    std::vector<Summary> ended;
    for (auto it = windows_.begin(); it != windows_.end();) {
        const auto age = now - it->second.opened;
        if (!all && age < kWindow) {
            ++it;
            continue;
        }
        // A window without repeats is dropped silently: its one error was admitted.
        if (it->second.more > 0) {
            // Rounded up: repeats said at a session's end a moment after the first error were
            // not "in 0 s".
            const auto span = std::clamp(std::chrono::ceil<std::chrono::seconds>(age),
                                         std::chrono::seconds{1}, kWindow);
            // An age of 12.3 s is given as 13 s, one of 75 s as 60 s.
            ended.push_back(Summary{it->first, it->second.more, span});
        }
        it = windows_.erase(it);
    }
    return ended;
}

}  // namespace velkaro
