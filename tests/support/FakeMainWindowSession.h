// A stand-in for the session behind the main window: it records what the window asks, refuses
// the first close request and allows the next, as a polling session does.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "desktop/MainWindowActions.h"

namespace velkaro::test {

struct FakeMainWindowSession {
    int closeQueries = 0;
    int formCloses = 0;
    int exitClicks = 0;
    bool stopped = false;
    std::optional<double> start;
    double now = 0;
    std::function<void()> duringFormClose;

    MainWindowActions Actions() {
        return {
            [this] {
                ++closeQueries;
                return std::exchange(stopped, true);
            },
            [this] {
                ++formCloses;
                if (duringFormClose) {
                    duringFormClose();
                }
            },
            [this] { ++exitClicks; },
            [this] { return start; },
            [this] { return now; },
        };
    }
};

}  // namespace velkaro::test
