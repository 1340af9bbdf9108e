// A block of 100 holding registers (a point at each address) on a slave that lacks one of
// them, polled live by a port thread: the passes until every other point is good and the
// lacking one shows 0x8302, the requests of each pass against the plan's one, and the log.
// The slave is our simulator on a pseudo-terminal, with a hole in its map; the passes are
// read off the requests it saw (within a pass a block's parts go in address order, so a pass
// begins where a request does not start above the one before).
//
//   build/bench/refused_block_bench [--lacking A] [--passes N]
//     A: the lacking register's address, 1 to 100 (default: 1, 37, 50, 64, 100 in turn)
//     N: passes to watch (default 40)
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/PollingBench.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"

namespace velkaro::bench {
namespace {

struct Pass {
    std::size_t requests = 0;
    bool allRead = false;  // after it: every other address answered, the lacking one refused
};

std::vector<Pass> PassesOf(const std::vector<sim::Bytes>& requests, int lacking) {
    std::vector<Pass> passes;
    std::map<int, bool> answered;  // by address (1-based): its last read was answered
    int lastStart = 1 << 20;
    for (const sim::Bytes& r : requests) {
        const int start = (r[2] << 8 | r[3]) + 1;
        const int count = r[4] << 8 | r[5];
        if (start <= lastStart) {
            passes.emplace_back();
        }
        lastStart = start;
        ++passes.back().requests;
        const bool refused = lacking >= start && lacking < start + count;
        for (int a = start; a < start + count; ++a) {
            answered[a] = !refused;
        }
        bool all = answered.size() == 100;
        for (const auto& [a, good] : answered) {
            all = all && good == (a != lacking);
        }
        passes.back().allRead = all;
    }
    return passes;
}

void Run(int lacking, int watch) {
    test::PtyPair pty;
    sim::SlaveSimulator simulator(pty.masterFd(), {});
    simulator.Update(1, [&](sim::SlaveTables& t) {
        t.lacking.insert({kHoldingRegisters, static_cast<uint16_t>(lacking - 1)});
    });
    std::string items;
    for (int a = 1; a <= 100; ++a) {
        items += test::Item(a, "RegisterType=4\nAddress=" + std::to_string(a));
    }
    test::PortBench bench(test::Ini(100, items), {{1, pty.slavePath()}});
    const std::size_t planned = bench.db.PortList.at(0)->PollPlan.size();
    bench.Start();
    // Each pass has a request at address 1 but for the search's first passes; watch * 3
    // requests are more than watch passes.
    simulator.WaitForRequests(static_cast<std::size_t>(watch) * 3, std::chrono::seconds(60));
    bench.Stop();
    std::vector<Pass> passes = PassesOf(simulator.Requests(), lacking);
    passes.resize(std::min<std::size_t>(passes.size(), static_cast<std::size_t>(watch)));
    const auto done =
        std::find_if(passes.begin(), passes.end(), [](const Pass& p) { return p.allRead; });
    std::size_t most = 0, after = 0;
    std::string counts;
    for (auto p = passes.begin(); p != passes.end(); ++p) {
        (p <= done ? most : after) = std::max(p <= done ? most : after, p->requests);
        counts += (counts.empty() ? "" : " ") + std::to_string(p->requests);
    }
    const bool qualityShown = bench.Read(static_cast<uint16_t>(lacking)).Quality == 0x8302;
    std::printf(
        "lacking register %d: plan %zu request(s); every other point good after pass %s"
        " (point %d quality %s); requests a pass: at most %zu until then, at most %zu"
        " after\n  passes: %s\n",
        lacking, planned,
        done == passes.end() ? "none" : std::to_string(done - passes.begin() + 1).c_str(), lacking,
        qualityShown ? "0x8302" : "other", most, after, counts.c_str());
    for (const std::string& entry : bench.logged) {
        std::printf("  log:%s\n", entry.c_str());
    }
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    using namespace velkaro::bench;
    const int watch = static_cast<int>(Option(argc, argv, "--passes", 40));
    if (Flag(argc, argv, "--lacking")) {
        Run(static_cast<int>(Option(argc, argv, "--lacking", 37)), watch);
        return 0;
    }
    for (const int lacking : {1, 37, 50, 64, 100}) {
        Run(lacking, watch);
    }
    return 0;
}
