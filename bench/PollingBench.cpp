/*
 * Polls a bench for a set time while the calling thread runs the loop's hand-overs, and supplies
 * the paced plan that such a run can poll. One table of blocks yields both the ini text and the
 * simulator's contents, and one formula yields both the stored and the expected values, so the two
 * sides agree without a copy of the data. Addresses count from 1 in the table and the ini but from
 * 0 in the simulator and the formula, hence the subtractions of 1.
 */
#include "bench/PollingBench.h"

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "engine/PortTransaction.h"
#include "engine/RtuFrame.h"

namespace velkaro::bench {

namespace {

struct PacedBlock {
    int32_t kind;
    int32_t address;  // 1-based, as configured
    int32_t count;
};

constexpr PacedBlock kPacedBlocks[] = {
    {kHoldingRegisters, 101, 10},
    {kCoils, 201, 16},
    {kInputRegisters, 301, 4},
};

}  // namespace

// Needs at least one port thread, else at(0) throws. Both snapshots are taken while the bench
// still runs, and the time is measured, not copied from the argument, because the loop can end
// later than asked and rates need the real time.
PollingWindow PollFor(test::PortBench& bench, double seconds) {
    const auto stats = [&] { return bench.threads.at(0)->Statistics(); };
    PollingWindow w;
    w.before = stats();
    const auto t0 = Clock::now();
    RunHandOversUntil(bench.loop, t0 + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds)));
    w.after = stats();
    w.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    bench.Stop();
    return w;
}

void RunHandOversUntil(TaskLoop& loop, Clock::time_point end) {
    // Shared with the wake-up: a port thread may still call a copy of it after this returns.
    struct Signal {
        std::mutex mutex;
        std::condition_variable woken;
        // Guarded by mutex. It remembers a wake-up that comes while the loop is not waiting, which
        // the condition variable alone would lose; several such wake-ups merge into one.
        bool pending = false;
    };
    const auto signal = std::make_shared<Signal>();
    loop.SetWakeUp([signal] {
        {
            const std::lock_guard lock(signal->mutex);
            signal->pending = true;
        }
        signal->woken.notify_one();
    });
    // Tasks run before the first wait, so those queued before the wake-up was set are not left
    // lying. The wait fails only when the end has passed with nothing pending.
    for (;;) {
        loop.RunPending();
        std::unique_lock lock(signal->mutex);
        if (!signal->woken.wait_until(lock, end, [&] { return signal->pending; })) {
            break;
        }
        // Cleared before the next RunPending, so a hand-over that arrives during that run sets it
        // again and the following wait returns at once.
        signal->pending = false;
    }
    // With the wake-up removed, one last run takes the tasks handed over since the previous one.
    loop.SetWakeUp(nullptr);
    loop.RunPending();
}

// The first match decides. A name that is the last argument has no value after it and is passed
// over, which gives the fallback.
double Option(int argc, char** argv, std::string_view name, double fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] != name) {
            continue;
        }
        const std::string_view text(argv[i + 1]);
        double value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The number must fill the whole argument: for "5s" parsing stops at the s, and the
        // program exits with status 2.
        if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
            std::fprintf(stderr, "%s: %s wants a positive number\n", argv[0], argv[i]);
            std::exit(2);
        }
        return value;
    }
    return fallback;
}

bool Flag(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == name) {
            return true;
        }
    }
    return false;
}

std::string PacedPlanIni(const std::vector<std::string>& moreItems) {
    std::string items;
    int n = 0;
    for (const PacedBlock& block : kPacedBlocks) {
        for (int32_t i = 0; i < block.count; ++i) {
            items += test::Item(++n,
                                "RegisterType=" + std::to_string(block.kind) +
                                    "\nAddress=" + std::to_string(block.address + i),
                                kLine9600);
        }
    }
    // The numbering goes on after the 10 + 16 + 4 = 30 items of the blocks, so the first of these
    // is item 31.
    for (const std::string& keys : moreItems) {
        items += test::Item(++n, keys, kLine9600);
    }
    return test::Ini(n, items);
}

// Coils 200 to 204 get 0, 1, 1, 1, 0, and register 100 gets 3700 + kind. Adding the kind makes the
// same address differ between register tables, so a read from the wrong table shows.
uint16_t PacedValue(int32_t kind, int32_t address) {
    if (kind == kCoils || kind == kDiscreteInputs) {
        return static_cast<uint16_t>((address * 7 / 3) % 2);
    }
    return static_cast<uint16_t>(address * 37 + kind);
}

void FillPacedSlave(sim::SlaveSimulator& simulator) {
    for (const PacedBlock& block : kPacedBlocks) {
        for (int32_t i = 0; i < block.count; ++i) {
            const int32_t address = block.address - 1 + i;
            simulator.Set(1, block.kind, static_cast<uint16_t>(address),
                          PacedValue(block.kind, address));
        }
    }
}

// The lock is held for the whole pass. Items added beyond the paced blocks are held to the same
// formula, and an empty list counts as true.
bool PointsHoldPacedValues(test::PortBench& bench) {
    const std::lock_guard lock(bench.values);
    for (const auto& point : bench.db.PointList) {
        const PointRecord& polled = *bench.db.FindPointByID(static_cast<uint16_t>(point->ID));
        if (polled.Quality != kQualityGood ||
            polled.RealValue != PacedValue(polled.RegisterKind, polled.Address - 1)) {
            return false;
        }
    }
    return true;
}

// Adds up the requests as if sent one after the other, without the slave's thinking time. At 9600
// baud and 11 bits a character, the 8 characters of a request alone take about 9.2 ms.
std::chrono::microseconds LineTimeOfCycle(const std::vector<PollRequest>& plan,
                                          std::optional<std::chrono::microseconds> pause) {
    std::chrono::microseconds total{0};
    for (const PollRequest& request : plan) {
        const int32_t answer = ExpectedAnswerLength(*TransactionFor(request), request.Count);
        total += SilentInterval(request.LineSettings, pause) +
                 WireTime(request.LineSettings, static_cast<int>(kTxFrameLength)) +
                 WireTime(request.LineSettings, answer);
    }
    return total;
}

}  // namespace velkaro::bench
