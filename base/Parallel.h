// Work of a session start split into parts that run at once on the machine's cores: a large
// plant loads and plans in a fraction of the time one thread takes. The parts share nothing
// that one of them changes; the caller waits until all have ended.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace velkaro {

// At most this many parts (and threads) for one piece of work.
inline constexpr std::size_t kMaxParts = 16;

// How many parts work on count things is worth: one for each perPart things, at most the
// machine's cores and kMaxParts, at least one.
std::size_t PartsFor(std::size_t count, std::size_t perPart);

// Part k of count things split into parts parts, in order, of sizes that differ by one at most:
// the things from begin to end - 1.
struct PartRange {
    std::size_t begin;
    std::size_t end;
};
PartRange PartOf(std::size_t count, std::size_t parts, std::size_t k);

// Runs work(part) for every part from 0 to parts - 1, on this thread and others at once (each
// other on a thread of its own, or on the threads of a PartsThreads while one lives), and
// returns when all have ended. The first exception a part throws is thrown here, once every
// part has ended.
void RunParts(std::size_t parts, const std::function<void(std::size_t part)>& work);

// work(i) for every i from 0 to count - 1, each once, on up to PartsFor(count, 1) threads that
// take the next i as they become free; returns when all have ended, as RunParts.
void ForEachInParts(std::size_t count, const std::function<void(std::size_t i)>& work);

// While one lives, RunParts and ForEachInParts give their parts to the threads it keeps, started
// in the background when it is made, instead of starting threads of their own: a large start
// splits one piece of work after the other into parts, and starting a dozen threads costs a
// millisecond or two each time (while a small start ends before threads would have started: it
// keeps none). At most one is in use at a time; another one made meanwhile,
// or a RunParts inside a part, starts threads as without one. The threads wait without using
// the processor between the pieces of work and end with it.
class PartsThreads {
  public:
    // Threads for parts - 1 parts beside the caller's; none for one part.
    explicit PartsThreads(std::size_t parts);
    ~PartsThreads();
    PartsThreads(const PartsThreads&) = delete;
    PartsThreads& operator=(const PartsThreads&) = delete;

    struct Pool;

  private:
    std::unique_ptr<Pool> pool_;
};

// While one lives, the heap grows in steps of kLargeHeapStep instead of malloc's 128 KiB: the
// parts of a large start each fill an arena of their own, and every step of an arena is a change
// of the process's mappings, which waits for the page faults of all the other parts. A step
// costs no memory until it is used. For the main thread, around the work that runs in parts.
class LargeHeapSteps {
  public:
    static constexpr std::size_t kLargeHeapStep = std::size_t{16} << 20;

    LargeHeapSteps();
    ~LargeHeapSteps();
    LargeHeapSteps(const LargeHeapSteps&) = delete;
    LargeHeapSteps& operator=(const LargeHeapSteps&) = delete;
};

}  // namespace velkaro
