// Building a session's structures from readdata.ini for 65535 points: reading the file,
// loading the points, grouping them by port and PLC, and planning the polls. The goal is well
// under a second whatever the distribution of the points.
//
//   build/bench/session_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "base/IniFile.h"
#include "core/LoadPoints.h"
#include "core/PointDatabase.h"

namespace velkaro {
namespace {

// Also the highest address of the one-PLC distributions that use n: kPoints + 1 - n runs from
// 65535 down to 1.
constexpr int kPoints = 65535;
constexpr int kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Designated initializers must name the members in the order declared here, so moving a member
// breaks the initializers in Distributions(). A member that a distribution leaves out keeps its
// default.
struct Item {
    int port = 1;
    int slave = 1;
    int kind = 4;
    int address = 1;
    int baud = 9600;
    int parity = 0;
    int hw = 0;
    const char* request = "R";
};

using Distribution = std::function<Item(int n, std::mt19937& random)>;

// The seed is fixed and the distributions take plain remainders of the generator's output, so a
// distribution gives the same text in every run and timings stay comparable.
std::string Text(const Distribution& make) {
    std::mt19937 random(12345);
    std::string text = "[common]\ncount=" + std::to_string(kPoints) + "\nLogFile=\n";
    for (int n = 1; n <= kPoints; ++n) {
        // Called once per point, in order: the generator's state carries over from one point to
        // the next.
        const Item i = make(n, random);
        // Mult is written with a decimal comma and Delta with a decimal point, so the file holds
        // both spellings.
        text += "[Item" + std::to_string(n) + "]\nEnabled=1\nKT=P" + std::to_string(n) +
                "\nModbusID=" + std::to_string(i.slave) +
                "\nRegisterType=" + std::to_string(i.kind) +
                "\nAddress=" + std::to_string(i.address) +
                "\nMult=0,5\nDelta=0.25\nRequestToRead=" + i.request +
                "\nAccuracy=1\nCOMPort=" + std::to_string(i.port) +
                "\nBaudRate=" + std::to_string(i.baud) +
                "\nStopBits=1\nDataBits=8\nParity=" + std::to_string(i.parity) +
                "\nSWControl=0\nHWControl=" + std::to_string(i.hw) + "\n";
    }
    return text;
}

// One file per distribution, written once into the temporary directory.
const std::filesystem::path& FileOf(const std::string& name, const Distribution& make) {
    // Static, so that the benchmarks share the files and the exit handler can reach the map
    // without a capture. Map nodes do not move, so returned references outlast later insertions.
    static std::map<std::string, std::filesystem::path> files;
    auto [it, added] = files.emplace(name, std::filesystem::path());
    // The name alone is the key: a second call with the same name gets the first file, whatever
    // make is.
    if (added) {
        it->second = std::filesystem::temp_directory_path() /
                     ("velkaro-bench-" + std::to_string(getpid()) + "-" + name + ".ini");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(it->second, std::ios::binary) << Text(make);
        // Registered after the map is constructed, so it runs before the map is destroyed. Each
        // added file registers it again; the later runs find the files gone, which remove() takes
        // as no error.
        std::atexit([] {
            for (const auto& [unused, path] : files) {
                std::filesystem::remove(path);
            }
        });
    }
    return it->second;
}

int Kind(std::mt19937& random) {
    static constexpr int kKinds[] = {0, 1, 3, 4};
    return kKinds[random() % 4];
}

// Built on first use, since kRegistered already needs it during static initialization. The keys
// serve as parts of both benchmark names and file names.
const std::map<std::string, Distribution>& Distributions() {
    static const std::map<std::string, Distribution> all{
        {"OnePlcAscending", [](int n, std::mt19937&) { return Item{.address = n}; }},
        {"OnePlcDescending", [](int n, std::mt19937&) { return Item{.address = kPoints + 1 - n}; }},
        {"OnePlcAllEqual", [](int, std::mt19937&) { return Item{.address = 7}; }},
        {"OnePlcRandomManyEqual",
         [](int, std::mt19937& r) {
             // At most 4 * 2000 = 8000 different kind and address pairs, so about eight points
             // share each.
             return Item{.kind = Kind(r), .address = 1 + static_cast<int>(r() % 2000)};
         }},
        {"OnePlcManyLineSettings",
         [](int, std::mt19937& r) {
             // Braces evaluate their initializers from left to right, so the draws have a fixed
             // order; changing it changes the file.
             return Item{.kind = Kind(r),
                         .address = 1 + static_cast<int>(r() % 5000),
                         .baud = kBauds[r() % 8],
                         .parity = static_cast<int>(r() % 5),
                         .hw = static_cast<int>(r() % 16)};
         }},
        {"ManyPortsAndPlcsRandom",
         [](int, std::mt19937& r) {
             // 256 * 255 = 65280 pairs of port and slave, so about one point for each.
             return Item{.port = 1 + static_cast<int>(r() % 256),
                         .slave = 1 + static_cast<int>(r() % 255),
                         .kind = Kind(r),
                         .address = 1 + static_cast<int>(r() % 300),
                         .request = r() % 10 == 0 ? "N" : "R"};
         }},
        {"FewPortsManyPlcsRandom",
         [](int, std::mt19937& r) {
             // 4 * 30 = 120 pairs of port and slave, so about 546 points for each.
             return Item{.port = 1 + static_cast<int>(r() % 4),
                         .slave = 1 + static_cast<int>(r() % 30),
                         .kind = Kind(r),
                         .address = 1 + static_cast<int>(r() % 65535)};
         }},
    };
    return all;
}

// The whole session build: read, load, topology, plan.
void BM_SessionBuild(benchmark::State& state, const std::string& name) {
    // Fetched ahead of the loop, so that writing the file is not timed.
    const std::filesystem::path& file = FileOf(name, Distributions().at(name));
    std::size_t requests = 0;
    for (auto _ : state) {
        const IniFile ini = IniFile::Read(file);
        PointDatabase db;
        const LoadResult result = LoadPoints(ini, 45000.0, db, LogWriter());
        db.BuildTopology();
        db.BuildPollPlan();
        // A partial load would give a flattering time, so it ends the benchmark with an error
        // instead.
        if (!result.Ok() || db.PointCount != kPoints) {
            state.SkipWithError("configuration did not load");
            return;
        }
        // Reset in each iteration, so the counter shows the requests of one build and not their
        // sum.
        requests = 0;
        for (const auto& port : db.PortList) {
            requests += port->PollPlan.size();
        }
        benchmark::DoNotOptimize(requests);
    }
    state.counters["requests"] = static_cast<double>(requests);
}

// The parts on their own, for the distribution that stresses the plan the most.
void BM_ReadFileOnly(benchmark::State& state) {
    const std::filesystem::path& file =
        FileOf("OnePlcRandomManyEqual", Distributions().at("OnePlcRandomManyEqual"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(IniFile::Read(file));
    }
}

void BM_TopologyAndPlanOnly(benchmark::State& state, const std::string& name) {
    const IniFile ini = IniFile::Read(FileOf(name, Distributions().at(name)));
    for (auto _ : state) {
        // Every iteration needs a freshly loaded database, but loading it is not to be measured.
        // Its destruction at the end of the iteration does fall into the timed part.
        state.PauseTiming();
        PointDatabase db;
        LoadPoints(ini, 45000.0, db, LogWriter());
        state.ResumeTiming();
        db.BuildTopology();
        db.BuildPollPlan();
        benchmark::DoNotOptimize(db.PortList.data());
    }
}

// The value is of no use in itself: initializing it registers the benchmarks, one pair for each
// distribution.
const bool kRegistered = [] {
    for (const auto& [name, unused] : Distributions()) {
        benchmark::RegisterBenchmark(("BM_SessionBuild/" + name).c_str(), BM_SessionBuild, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_TopologyAndPlanOnly/" + name).c_str(),
                                     BM_TopologyAndPlanOnly, name)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_ReadFileOnly", BM_ReadFileOnly)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
}  // namespace velkaro
