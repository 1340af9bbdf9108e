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

// The parts of count things follow each other without a gap, and differ by one at most.
TEST(Parallel, PartsCoverTheThingsInOrder) {
    for (const auto& [count, parts] :
         {std::pair<std::size_t, std::size_t>{0, 1}, {1, 1}, {7, 3}, {65535, 15}, {3, 16}}) {
        std::size_t next = 0;
        for (std::size_t k = 0; k < parts; ++k) {
            const PartRange part = PartOf(count, parts, k);
            ASSERT_EQ(part.begin, next) << count << " " << parts << " " << k;
            ASSERT_LE(part.end - part.begin, count / parts + 1);
            ASSERT_GE(part.end - part.begin, count / parts);
            next = part.end;
        }
        EXPECT_EQ(next, count);
    }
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

// With threads kept for them, pieces of work one after the other run every part once, a
// failure still reaches the caller, and work split again inside a part, or beside a second
// keeper, starts threads of its own as without one.
TEST(Parallel, KeptThreadsRunEveryPartOnceFromPieceToPiece) {
    const PartsThreads kept(kMaxParts);
    const PartsThreads second(kMaxParts);  // inert while the first lives
    for (const std::size_t parts : {std::size_t{1}, std::size_t{2}, kMaxParts, 3 * kMaxParts}) {
        for (int piece = 0; piece < 20; ++piece) {
            std::vector<std::atomic<int>> runs(parts);
            RunParts(parts, [&](std::size_t part) { ++runs[part]; });
            for (std::size_t part = 0; part < parts; ++part) {
                ASSERT_EQ(runs[part].load(), 1) << parts << " " << piece << " " << part;
            }
        }
    }
    std::vector<std::atomic<int>> inner(4 * 4);
    RunParts(4, [&](std::size_t outer) {
        RunParts(4, [&](std::size_t part) { ++inner[outer * 4 + part]; });
    });
    for (const auto& runs : inner) {
        EXPECT_EQ(runs.load(), 1);
    }
    EXPECT_THROW(RunParts(kMaxParts,
                          [](std::size_t part) {
                              if (part == 1) {
                                  throw std::runtime_error("part failed");
                              }
                          }),
                 std::runtime_error);
    std::vector<std::atomic<int>> indexes(1000);
    ForEachInParts(indexes.size(), [&](std::size_t i) { ++indexes[i]; });
    for (const auto& runs : indexes) {
        ASSERT_EQ(runs.load(), 1);
    }
}

// Threads kept but never given work end with their keeper, which may go at once; a keeper for
// one part keeps none, and work still runs beside it.
TEST(Parallel, KeptThreadsEndWithTheirKeeper) {
    for (int i = 0; i < 10; ++i) {
        const PartsThreads kept(kMaxParts);
    }
    const PartsThreads none(1);
    std::vector<std::atomic<int>> runs(kMaxParts);
    RunParts(kMaxParts, [&](std::size_t part) { ++runs[part]; });
    for (const auto& r : runs) {
        EXPECT_EQ(r.load(), 1);
    }
}

}  // namespace
}  // namespace velkaro
