#include "engine/LineShare.h"

#include <algorithm>

namespace velkaro {

void LineShare::Polled(Duration took) {
    if (percent_ <= 0 || percent_ >= 100) {
        return;
    }
    credit_ = std::min<Duration>(credit_ + took * (100 - percent_) / percent_, kMostSaved);
}

}  // namespace velkaro
