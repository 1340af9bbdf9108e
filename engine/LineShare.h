// The share of its line that the polling keeps while clients pass requests through: the
// polling's time earns the passed requests line time in proportion to it, and one goes out only
// while they have time to spend. A passed request costs its own time and what it slows the
// polling's next step by (the line's and the processor's work of handing it over).
#pragma once

#include <chrono>

namespace velkaro {

class LineShare {
  public:
    using Duration = std::chrono::steady_clock::duration;
    static constexpr int kDefaultPercent = 50;
    // What the passed requests may save up while nobody passes any: a burst of a few requests
    // takes the line from the polling, no longer than this many of the polling's own steps
    // and never longer than kMostSaved. A client that stays busy is thus held to its share
    // within a few steps, on a fast line as on a slow one.
    static constexpr int kSavedSteps = 4;
    static constexpr std::chrono::milliseconds kMostSaved{200};

    // The polling's share in percent: 0 holds no passed request back; 100 lets them out only
    // where the polling has nothing to send.
    explicit LineShare(int pollingPercent = kDefaultPercent) : percent_(pollingPercent) {}

    // The polling had the port for this long; afterPassed: right after passed requests.
    void Stepped(Duration step, bool afterPassed);
    // Whether a passed request may go out now.
    bool MayPass() const { return percent_ <= 0 || credit_ > Duration::zero(); }
    // A passed request took this long.
    void Passed(Duration took) { credit_ -= took; }

  private:
    void Polled(Duration took);

    int percent_;
    Duration credit_{};
    Duration usualStep_{};  // of the polling, where no passed request came before it
};

}  // namespace velkaro
