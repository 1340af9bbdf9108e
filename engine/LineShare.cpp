/*
 * Keeps a time credit that polling steps earn and passed requests spend, with the usual step
 * length as the yardstick for delay.
 */
#include "engine/LineShare.h"

#include <algorithm>

namespace velkaro {

void LineShare::Stepped(Duration step, bool afterPassed) {
    if (!afterPassed || usualStep_ == Duration::zero()) {
        // A moving mean over some eight steps: the polling's own pace.
        usualStep_ = usualStep_ == Duration::zero() ? step : (usualStep_ * 7 + step) / 8;
        Polled(step);
        return;
    }
    // With a usual step of 10 ms, a step of 14 ms charges 4 ms and earns on 10.
    const Duration extra = std::max(step - usualStep_, Duration::zero());
    Passed(extra);
    Polled(step - extra);
}

void LineShare::Polled(Duration took) {
    if (percent_ <= 0 || percent_ >= 100) {
        return;
    }
    // At 25 percent, 10 ms of polling earns 30 ms, up to this cap.
    const Duration most = std::min<Duration>(kMostSaved, usualStep_ * kSavedSteps);
    credit_ = std::min<Duration>(credit_ + took * (100 - percent_) / percent_, most);
}

}  // namespace velkaro
