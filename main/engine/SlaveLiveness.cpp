/*
 * Decides which slaves are worth asking. A slave that answers nothing for kMissedPasses counted
 * passes goes offline, after which ShouldSend lets through at most one probe a pass, at growing
 * intervals, until RequestEnded sees an answer. EndPass closes each pass and returns the slaves
 * that went offline in it.
 */
#include "main/engine/SlaveLiveness.h"

#include <algorithm>
#include <utility>

namespace velkaro {

bool SlaveLiveness::ShouldSend(uint8_t slave, Clock::time_point now) {
    Slave& s = slaves_[slave];
    if (!s.offline) {
        return true;
    }
    // probed stays set until EndPass, so further requests of the same pass are held back even when
    // nextTry has come.
    if (s.probed || now < s.nextTry) {
        return false;
    }
    s.probed = true;
    return true;
}

SlaveLiveness::Change SlaveLiveness::RequestEnded(uint8_t slave, bool cyclic, bool answered,
                                                  Clock::time_point now) {
    Slave& s = slaves_[slave];
    if (!enabled_) {
        return Change::None;
    }
    if (s.offline) {
        if (answered) {
            s = Slave{};
            s.answered = true;
            return Change::Online;
        }
        // Only a failed cyclic request doubles the wait, say from 2 s to 4 s, up to kLastRetry.
        if (cyclic) {
            s.interval = std::min<Clock::duration>(s.interval * 2, kLastRetry);
            s.nextTry = now + s.interval;
        }
        return Change::None;
    }
    s.asked = s.asked || cyclic;
    s.answered = s.answered || answered;
    return Change::None;
}

std::vector<uint8_t> SlaveLiveness::EndPass(Clock::time_point now) {
    std::vector<uint8_t> gone;
    if (!enabled_) {
        return gone;
    }
    for (std::size_t id = 0; id < slaves_.size(); ++id) {
        Slave& s = slaves_[id];
        s.probed = false;
        if (s.offline) {
            continue;
        }
        const bool asked = std::exchange(s.asked, false);
        const bool answered = std::exchange(s.answered, false);
        // missedPasses stays as it is: such a pass neither counts as a miss nor clears earlier
        // ones.
        if (!asked) {
            continue;  // a slave of on-demand requests only
        }
        s.missedPasses = answered ? 0 : s.missedPasses + 1;
        if (s.missedPasses >= kMissedPasses) {
            s.offline = true;
            s.interval = kFirstRetry;
            s.nextTry = now + kFirstRetry;
            gone.push_back(static_cast<uint8_t>(id));
        }
    }
    return gone;
}

}  // namespace velkaro
