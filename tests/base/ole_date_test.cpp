/*
 * Checks conversions between calendar times and OLE dates, which are doubles counting days from 30
 * December 1899. A table drives each pair both ways; the other tests cover text formatting under
 * concurrency and reading the local clock. The last test changes the process-wide time zone, so it
 * must not run beside code that reads it.
 */
#include "base/OleDate.h"

#include <gtest/gtest.h>

#include "tests/support/CaseName.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace velkaro {
namespace {

struct DateCase {
    CivilTime time;
    double ole;
};

class OleDateOf : public testing::TestWithParam<DateCase> {};

TEST_P(OleDateOf, CountsDaysSinceTheEpochWithTheTimeAsFraction) {
    EXPECT_DOUBLE_EQ(ToOleDate(GetParam().time), GetParam().ole);
    // 86399/86400 has no exact double, so the way back must still give second 59, not 58.
    const CivilTime back = FromOleDate(GetParam().ole);
    EXPECT_EQ(back.year, GetParam().time.year);
    EXPECT_EQ(back.month, GetParam().time.month);
    EXPECT_EQ(back.day, GetParam().time.day);
    EXPECT_EQ(back.hour, GetParam().time.hour);
    EXPECT_EQ(back.minute, GetParam().time.minute);
    EXPECT_EQ(back.second, GetParam().time.second);
}

// Before the epoch the fraction still counts forward: -1.25 is day -1 plus 6 hours, 06:00 on 29
// December.
INSTANTIATE_TEST_SUITE_P(Cases, OleDateOf,
                         testing::Values(DateCase{{1899, 12, 30, 0, 0, 0, 0}, 0.0},
                                         DateCase{{1900, 1, 1, 0, 0, 0, 0}, 2.0},
                                         DateCase{{1899, 12, 29, 6, 0, 0, 0}, -1.25},
                                         DateCase{{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
                                         DateCase{{2026, 12, 22, 18, 0, 0, 0}, 46378.75},
                                         DateCase{{2024, 2, 29, 23, 59, 59, 0},
                                                  45351.0 + 86399.0 / 86400.0}),
                         test::CaseName());

// Web workers format stamps on several threads at once, beside threads that take the local
// time: each conversion empties the zone's names for a moment.
TEST(IsoTimeText, FormatsOnManyThreadsAtOnce) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([k, &failures] {
            // 3000 one-minute steps span just over two days, and threads start 144 minutes apart,
            // so their ranges overlap.
            for (int i = 0; i < 3000; ++i) {
                // A new minute every time: mktime each time.
                const auto text = IsoTimeText(46000.0 + k * 0.1 + i / 1440.0);
                if (!text || text->size() != 29) {
                    ++failures;
                }
                (void)NowOleDate();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
}

TEST(NowOleDate, FollowsTheLocalClock) {
    setenv("TZ", "UTC", 1);
    tzset();
    using namespace std::chrono;
    const sys_days day = year{2026} / December / 22;
    const CivilTime utc = LocalCivilTime(day + hours{6} + milliseconds{250});
    EXPECT_DOUBLE_EQ(ToOleDate(utc), 46378.25 + 0.25 / 86400.0);

    // POSIX offsets count westward, so CET-1 lies an hour east of UTC and 06:00 becomes 7.
    setenv("TZ", "CET-1", 1);
    tzset();
    const CivilTime cet = LocalCivilTime(day + hours{6});
    EXPECT_EQ(cet.hour, 7);
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace velkaro
