// Work split into parts that run at once: every part once, and a failure reaches the caller.
#include "base/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace velkaro {
namespace {

TEST(Parallel, PartsFollowTheAmountOfWork) {
    EXPECT_EQ(PartsFor(0, 100), 1u);
    EXPECT_EQ(PartsFor(99, 100), 1u);
    EXPECT_GE(PartsFor(100 * kMaxParts * 10, 100), 1u);
    EXPECT_LE(PartsFor(100 * kMaxParts * 10, 100), kMaxParts);
}

TEST(Parallel, EveryPartAndEveryIndexRunsOnce) {
    std::vector<std::atomic<int>> parts(kMaxParts);
    RunParts(kMaxParts, [&](std::size_t part) { ++parts[part]; });
    for (const auto& runs : parts) {
        EXPECT_EQ(runs.load(), 1);
    }
    std::vector<std::atomic<int>> indexes(1000);
    ForEachInParts(indexes.size(), [&](std::size_t i) { ++indexes[i]; });
    for (const auto& runs : indexes) {
        ASSERT_EQ(runs.load(), 1);
    }
    ForEachInParts(0, [](std::size_t) { FAIL() << "no work, no call"; });
}

TEST(Parallel, AFailureOfOnePartIsThrownOnceAllHaveEnded) {
    std::atomic<int> ended{0};
    EXPECT_THROW(RunParts(kMaxParts,
                          [&](std::size_t part) {
                              ++ended;
                              if (part == kMaxParts - 1) {
                                  throw std::runtime_error("part failed");
                              }
                          }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), static_cast<int>(kMaxParts));
}

}  // namespace
}  // namespace velkaro
