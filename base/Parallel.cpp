#include "base/Parallel.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace velkaro {

std::size_t PartsFor(std::size_t count, std::size_t perPart) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(count / std::max<std::size_t>(perPart, 1), std::size_t{1},
                      std::min(cores, kMaxParts));
}

void RunParts(std::size_t parts, const std::function<void(std::size_t part)>& work) {
    std::mutex lock;
    std::exception_ptr failure;
    const auto run = [&](std::size_t part) {
        try {
            work(part);
        } catch (...) {
            const std::lock_guard guard(lock);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> others;
        others.reserve(parts > 0 ? parts - 1 : 0);
        for (std::size_t part = 1; part < parts; ++part) {
            try {
                others.emplace_back(run, part);
            } catch (const std::system_error&) {
                run(part);  // no thread to be had: this one does the part
            }
        }
        if (parts > 0) {
            run(0);
        }
    }  // every other part has ended here
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void ForEachInParts(std::size_t count, const std::function<void(std::size_t i)>& work) {
    std::atomic<std::size_t> next{0};
    RunParts(PartsFor(count, 1), [&](std::size_t) {
        for (std::size_t i = next++; i < count; i = next++) {
            work(i);
        }
    });
}

namespace {

// malloc's own step (M_TOP_PAD), to which the heap returns when the last guard ends.
constexpr int kMallocHeapStep = 128 * 1024;
std::atomic<int> largeStepGuards{0};

}  // namespace

LargeHeapSteps::LargeHeapSteps() {
    if (largeStepGuards++ == 0) {
        mallopt(M_TOP_PAD, static_cast<int>(kLargeHeapStep));
    }
}

LargeHeapSteps::~LargeHeapSteps() {
    if (--largeStepGuards == 0) {
        mallopt(M_TOP_PAD, kMallocHeapStep);
    }
}

}  // namespace velkaro
