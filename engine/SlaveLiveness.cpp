/*
 * Counts whole passes without an answer for each slave ID and thins out the cyclic requests of a
 * silent one. ShouldSend gates a cyclic request, RequestEnded records what came of it, and EndPass
 * turns the flags of the pass into a verdict and clears them. They share touched_: a slave whose
 * flags are set must be listed there, or its flags would carry over into the next pass.
 */
#include "engine/SlaveLiveness.h"

#include <algorithm>
#include <utility>

namespace velkaro {

bool SlaveLiveness::ShouldSend(uint8_t slave, Clock::time_point now) {
    Slave& s = slaves_[slave];
    if (!s.offline) {
        return true;
    }
    if (s.probed || now < s.nextTry) {
        return false;
    }
    // Touch lists the slave so that EndPass clears probed; otherwise no later retry would go out.
    s.probed = true;
    Touch(slave);
    return true;
}

void SlaveLiveness::Touch(uint8_t slave) {
    if (!std::exchange(slaves_[slave].listed, true)) {
        touched_.push_back(slave);
    }
}

SlaveLiveness::Change SlaveLiveness::RequestEnded(uint8_t slave, bool cyclic, bool answered,
                                                  Clock::time_point now) {
    Slave& s = slaves_[slave];
    if (!enabled_) {
        return Change::None;
    }
    if (s.offline) {
        if (answered) {
            // listed outlives the reset: the slave may be in touched_ already, and Touch must not
            // add it twice.
            const bool listed = s.listed;
            s = Slave{};
            s.answered = true;
            s.listed = listed;
            Touch(slave);
            return Change::Online;
        }
        if (cyclic) {
            // The first missed retry makes the interval 2 s, then 4, 8, 16, 32 and at last 60,
            // where the cap cuts off 64. An unanswered on-demand request leaves it alone.
            s.interval = std::min<Clock::duration>(s.interval * 2, kLastRetry);
            s.nextTry = now + s.interval;
        }
        return Change::None;
    }
    s.asked = s.asked || cyclic;
    s.answered = s.answered || answered;
    if (s.asked || s.answered) {
        Touch(slave);
    }
    return Change::None;
}

SlaveLiveness::Clock::time_point SlaveLiveness::NextRetry() const {
    Clock::time_point next = Clock::time_point::max();
    for (const Slave& s : slaves_) {
        if (s.offline) {
            next = std::min(next, s.nextTry);
        }
    }
    return next;
}

std::vector<uint8_t> SlaveLiveness::EndPass(Clock::time_point now) {
    std::vector<uint8_t> gone;
    if (!enabled_) {
        return gone;
    }
    // Only the slaves of this pass's requests have anything to reset or count; a port polls
    // a few of the 256, and a pass may be a single request.
    std::sort(touched_.begin(), touched_.end());
    for (const uint8_t id : touched_) {
        Slave& s = slaves_[id];
        s.listed = false;
        s.probed = false;
        if (s.offline) {
            continue;
        }
        const bool asked = std::exchange(s.asked, false);
        const bool answered = std::exchange(s.answered, false);
        if (!asked) {
            continue;  // a slave of on-demand requests only
        }
        s.missedPasses = answered ? 0 : s.missedPasses + 1;
        if (s.missedPasses >= kMissedPasses) {
            s.offline = true;
            s.interval = kFirstRetry;
            s.nextTry = now + kFirstRetry;
            gone.push_back(id);
        }
    }
    touched_.clear();
    return gone;
}

}  // namespace velkaro
