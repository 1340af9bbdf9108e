#include "base/Parallel.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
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

PartRange PartOf(std::size_t count, std::size_t parts, std::size_t k) {
    return {count * k / parts, count * (k + 1) / parts};
}

struct PartsThreads::Pool {
    std::mutex lock;
    std::condition_variable wake;  // a piece of work to take parts of, or the end
    std::condition_variable done;  // the last part of the piece has ended
    const std::function<void(std::size_t)>* work = nullptr;
    std::size_t parts = 0;
    std::size_t next = 0;     // the next part to take
    std::size_t left = 0;     // parts not ended yet
    uint64_t generation = 0;  // of the piece of work
    bool busy = false;        // a RunParts uses the threads
    bool ending = false;
    std::vector<std::jthread> threads;
    std::jthread starter;

    // Runs parts of the current piece while there are any; with lock held, and again so
    // on return.
    void TakeParts(std::unique_lock<std::mutex>& held, uint64_t piece) {
        while (generation == piece && next < parts) {
            const std::size_t part = next++;
            const std::function<void(std::size_t)>& run = *work;
            held.unlock();
            run(part);
            held.lock();
            if (--left == 0) {
                done.notify_all();
            }
        }
    }

    void Serve() {
        std::unique_lock held(lock);
        uint64_t seen = generation;
        for (;;) {
            wake.wait(held, [&] { return ending || generation != seen; });
            if (ending) {
                return;
            }
            seen = generation;
            TakeParts(held, seen);
        }
    }
};

namespace {

std::atomic<PartsThreads::Pool*> currentPool{nullptr};
thread_local bool inPoolThread = false;

}  // namespace

PartsThreads::PartsThreads(std::size_t parts) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t count = std::min({parts, cores, kMaxParts});
    if (count < 2) {
        return;
    }
    pool_ = std::make_unique<Pool>();
    Pool* expected = nullptr;
    if (!currentPool.compare_exchange_strong(expected, pool_.get())) {
        pool_.reset();  // another one is in use: this one keeps nothing
        return;
    }
    // The threads are started by one of their own, so that the maker goes on meanwhile.
    Pool& pool = *pool_;
    pool.threads.reserve(count - 1);
    pool.starter = std::jthread([&pool, count] {
        for (std::size_t i = 1; i < count; ++i) {
            try {
                std::jthread thread([&pool] {
                    inPoolThread = true;
                    pool.Serve();
                });
                const std::lock_guard guard(pool.lock);
                pool.threads.push_back(std::move(thread));
            } catch (const std::system_error&) {
                return;  // as many as the machine gives
            }
        }
    });
}

PartsThreads::~PartsThreads() {
    if (!pool_) {
        return;
    }
    currentPool.store(nullptr);  // no piece of work comes any more
    pool_->starter.join();       // every thread it starts is in the list then
    {
        const std::lock_guard guard(pool_->lock);
        pool_->ending = true;
    }
    pool_->wake.notify_all();
    pool_->threads.clear();  // joined
}

namespace {

// RunParts on the threads of the pool in use, when there is one and it is free; false when not.
bool RunOnPool(std::size_t parts, const std::function<void(std::size_t)>& run) {
    PartsThreads::Pool* pool = currentPool.load();
    if (pool == nullptr || inPoolThread || parts < 2) {
        return false;
    }
    std::unique_lock held(pool->lock);
    if (pool->busy) {
        return false;
    }
    pool->busy = true;
    pool->work = &run;
    pool->parts = parts;
    pool->next = 0;
    pool->left = parts;
    const uint64_t piece = ++pool->generation;
    pool->wake.notify_all();
    pool->TakeParts(held, piece);  // this thread takes parts too, as long as any are left
    pool->done.wait(held, [&] { return pool->left == 0; });
    pool->work = nullptr;
    pool->busy = false;
    return true;
}

}  // namespace

void RunParts(std::size_t parts, const std::function<void(std::size_t part)>& work) {
    std::mutex lock;
    std::exception_ptr failure;
    const std::function<void(std::size_t)> run = [&](std::size_t part) {
        try {
            work(part);
        } catch (...) {
            const std::lock_guard guard(lock);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    if (!RunOnPool(parts, run)) {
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
