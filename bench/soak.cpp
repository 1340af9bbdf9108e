// The fault-injection soak: the real server on four pseudo-terminal ports, each served by a
// simulated slave that gets a seeded, planned fault for every request, while one bus client
// queues on-demand reads and writes and another reads every point over and over.
//
//   soak [--seconds N] [--seed N] [--warmup N] [--rss-slack-kb N] [--restarts N]
//                                                           (exit status 0: passed)
//
// Every request that a slave served is recorded with the fault it got, so the error counts
// that the rules of the engine give can be worked out and compared with the log: a wrong CRC is
// one "CRC_ERROR", an exception answer one "PLC_EXCEPTION", a missed answer (none, or one that
// comes late) is silent unless a point of the request had missed its last answer already, then
// "TIMEOUT_ERROR" (the repeats of an error that the log sums up count as many as it says). A late
// answer comes within the missed request's response time after its expiry, while the port keeps the
// line and drops whatever arrives, so it never reaches the next transaction. Noise bytes that reach
// a later transaction can end it with a wrong CRC; that is allowed as slack on the "CRC_ERROR" and
// "TIMEOUT_ERROR" counts.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/TimeEstimate.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPorts = 4;
constexpr int kFastBaud = 115200;
constexpr int kSlowBaud = 57600;
constexpr uint8_t kSlave = 1;

// One point of a port: its ID is port * 5 + index + 1.
struct PointSpec {
    int32_t kind;
    int32_t address;  // 1-based, as in the file
    int32_t baud;
};
// Fast line: three holding registers in one block; slow line: two input registers. Only A1 and
// B1 get on-demand reads and only A2 and A3 get writes, so that no two different requests of a
// port have the same function code and byte count (a late answer can then fit only the same
// request again, which is harmless).
constexpr PointSpec kPoints[] = {{4, 1, kFastBaud},
                                 {4, 2, kFastBaud},
                                 {4, 3, kFastBaud},
                                 {3, 11, kSlowBaud},
                                 {3, 12, kSlowBaud}};
constexpr int kPointsPerPort = 5;
int IdOf(int port, int index) {
    return port * kPointsPerPort + index + 1;
}

struct Options {
    int seconds = 600;
    uint32_t seed = 1;
    int warmup = -1;  // seconds; default 60, or 10 for runs of up to 2 minutes
    long rssSlackKb = 4096;
    std::string keep;  // a directory for the log and the served requests, for a closer look
    int restarts = 0;  // the restart storm: this many Restart calls while the clients work
};

enum class Kind { none, noAnswer, wrongCrc, exception, split, late, noise };
const char* const kKindNames[] = {"none",  "no-answer", "wrong-crc", "exception",
                                  "split", "late",      "noise"};

struct Served {
    sim::Bytes request;
    Kind kind;
};

// Planned faults, one for every request the slave will serve, in order.
class FaultPlan {
  public:
    FaultPlan(uint32_t seed, sim::Micros lateDelay) : random_(seed), lateDelay_(lateDelay) {}
    void PlanMore(sim::SlaveSimulator& slave, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const Kind kind = Draw();
            kinds_.push_back(kind);
            slave.Plan(ToFault(kind));
        }
    }
    std::size_t planned() const { return kinds_.size(); }
    Kind operator[](std::size_t i) const { return kinds_[i]; }

  private:
    Kind Draw() {
        // Rates of each fault in percent; the rest is answered well.
        static constexpr std::pair<Kind, int> kRates[] = {{Kind::noAnswer, 3},  {Kind::wrongCrc, 2},
                                                          {Kind::exception, 2}, {Kind::split, 5},
                                                          {Kind::late, 2},      {Kind::noise, 5}};
        int u = std::uniform_int_distribution<int>(0, 99)(random_);
        for (const auto& [kind, rate] : kRates) {
            if ((u -= rate) < 0) {
                return kind;
            }
        }
        return Kind::none;
    }
    sim::Fault ToFault(Kind kind) const {
        sim::Fault f;
        switch (kind) {
            case Kind::noAnswer:
                f.noAnswer = true;
                break;
            case Kind::wrongCrc:
                f.wrongCrc = true;
                break;
            case Kind::exception:
                f.exception = sim::kSlaveDeviceFailure;
                break;
            case Kind::split:
                f.pieces = 3;
                f.pause = sim::Micros(2000);
                break;
            case Kind::late:
                f.delay = lateDelay_;
                break;
            case Kind::noise:
                f.extraBytes = 3;
                break;
            case Kind::none:
                break;
        }
        return f;
    }
    std::mt19937 random_;
    sim::Micros lateDelay_;
    std::vector<Kind> kinds_;
};

// The served requests of one slave, in order, read back while it runs: a copy of its last
// requests is whole when its count did not move while it was taken.
class Recorder {
  public:
    Recorder(sim::SlaveSimulator& slave, FaultPlan& plan) : slave_(slave), plan_(plan) {}
    bool Poll() {  // false when requests were lost between two polls
        for (;;) {
            const uint64_t before = slave_.Stats().requests;
            const auto requests = slave_.Requests();
            if (slave_.Stats().requests != before) {
                continue;
            }
            const uint64_t first = before - requests.size();
            if (first > served_.size()) {
                return false;
            }
            for (uint64_t i = served_.size(); i < before; ++i) {
                served_.push_back({requests[i - first], plan_[i]});
            }
            if (plan_.planned() < before + 5000) {
                plan_.PlanMore(slave_, 20000);
            }
            return true;
        }
    }
    const std::vector<Served>& served() const { return served_; }

  private:
    sim::SlaveSimulator& slave_;
    FaultPlan& plan_;
    std::vector<Served> served_;
};

struct Counts {
    long timeout = 0, crc = 0, exception = 0, slack = 0;
};

// The points of port `port` that a request frame covers, as indexes into kPoints.
std::vector<int> PointsOf(const sim::Bytes& f) {
    const int fc = f[1];
    const int start = f[2] << 8 | f[3];
    const int count = (fc == 5 || fc == 6) ? 1 : (f[4] << 8 | f[5]);
    const int kind = fc == 3 ? 4 : fc == 4 ? 3 : fc == 6 ? 4 : fc == 5 ? 0 : fc == 1 ? 0 : 1;
    std::vector<int> points;
    for (int i = 0; i < kPointsPerPort; ++i) {
        const int a = kPoints[i].address - 1;
        if (kPoints[i].kind == kind && a >= start && a < start + count) {
            points.push_back(i);
        }
    }
    return points;
}

// What the rules give for the served requests of one port.
Counts Expected(const std::vector<Served>& served) {
    Counts c;
    bool missed[kPointsPerPort] = {};
    for (const Served& s : served) {
        const auto points = PointsOf(s.request);
        switch (s.kind) {
            case Kind::noAnswer:
            case Kind::late:
                if (std::any_of(points.begin(), points.end(), [&](int p) { return missed[p]; })) {
                    ++c.timeout;
                }
                for (const int p : points) {
                    missed[p] = true;
                }
                break;
            case Kind::wrongCrc:
                ++c.crc;
                break;
            case Kind::exception:
                ++c.exception;
                break;
            default:
                for (const int p : points) {
                    missed[p] = false;
                }
        }
    }
    return c;
}

// The errors that one entry of the log tells of: its port and code, and how many (an error's
// entry one, the summary of its repeats as many as it says); 0 for other entries.
long ErrorsOfEntry(const std::string& line, std::string& port, int& code) {
    char name[32] = {};
    if (std::sscanf(line.c_str(), " Port: %31[^,],   Code : %d", name, &code) == 2) {
        port = name;
        return 1;
    }
    const std::size_t at = line.find(" : Port: ");
    long more = 0;
    if (at == std::string::npos ||
        std::sscanf(line.c_str() + at, " : Port: %31[^,], slave %*d,   Code : %d", name, &code) !=
            2 ||
        std::sscanf(line.c_str() + line.rfind(", ") + 2, "%ld more in", &more) != 1) {
        return 0;
    }
    port = name;
    return more;
}

// The counts of each code in the log, by port name.
std::map<std::string, Counts> Logged(const std::filesystem::path& log) {
    std::map<std::string, Counts> counts;
    std::istringstream in(test::TempDir::ReadAll(log));
    std::string line;
    while (std::getline(in, line)) {
        std::string port;
        int code = 0;
        const long errors = ErrorsOfEntry(line, port, code);
        if (errors == 0) {
            continue;
        }
        Counts& c = counts[port];
        (code == 1 ? c.timeout : code == 2 ? c.crc : code == 4 ? c.exception : c.slack) += errors;
    }
    return counts;
}

// The server's resident memory in kB, -1 once it is gone.
long VmRssKb(pid_t pid) {
    return test::ResidentKb(pid).value_or(-1);
}

int32_t TimeoutMs(const PointSpec& first, const PointSpec& last) {
    PointRecord a;
    a.Address = first.address;
    a.BaudRate = first.baud;
    a.DataBits = 8;
    a.StopBits = 1;
    PointRecord b = a;
    b.Address = last.address;
    return EstimateTime(first.kind, a, b) * 5;
}

std::string Config(const std::vector<std::unique_ptr<test::PtyPair>>& ptys,
                   const std::filesystem::path& log) {
    std::ostringstream ini;
    ini << "[common]\ncount=" << kPorts * kPointsPerPort << "\nLogFile=" << log.string()
        << "\nLogSize=1000000"
        << "\n[ports]\n";
    for (int port = 0; port < kPorts; ++port) {
        ini << "COM" << port + 1 << "=" << ptys[port]->slavePath() << "\nCOM" << port + 1
            << "Pause=2\n";
    }
    for (int port = 0; port < kPorts; ++port) {
        for (int i = 0; i < kPointsPerPort; ++i) {
            const PointSpec& p = kPoints[i];
            ini << "[Item" << IdOf(port, i) << "]\nEnabled=1\nCOMPort=" << port + 1
                << "\nModbusID=" << int{kSlave} << "\nBaudRate=" << p.baud
                << "\nDataBits=8\nStopBits=1\nRegisterType=" << p.kind << "\nAddress=" << p.address
                << "\nMult=1\n";
        }
    }
    return ini.str();
}

// Values that a point may show: those its slave held, set here or written by the client.
class Legal {
  public:
    void Add(int id, double value) {
        std::lock_guard lock(mutex_);
        values_.insert({id, value});
    }
    bool Has(int id, double value) const {
        std::lock_guard lock(mutex_);
        return values_.count({id, value}) != 0;
    }

  private:
    mutable std::mutex mutex_;
    std::set<std::pair<int, double>> values_;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* v = argv[i + 1];
        if (key == "--seconds") {
            o.seconds = std::stoi(v);
        } else if (key == "--seed") {
            o.seed = static_cast<uint32_t>(std::stoul(v));
        } else if (key == "--warmup") {
            o.warmup = std::stoi(v);
        } else if (key == "--keep") {
            o.keep = v;
        } else if (key == "--rss-slack-kb") {
            o.rssSlackKb = std::stol(v);
        } else if (key == "--restarts") {
            o.restarts = std::stoi(v);
        } else {
            throw std::invalid_argument("unknown option " + key);
        }
    }
    if (o.warmup < 0) {
        o.warmup = o.seconds <= 120 ? 10 : 60;
    }
    return o;
}

int Soak(const Options& o) {
    int failures = 0;
    auto fail = [&](const std::string& what) {
        std::cout << "FAIL: " << what << "\n";
        ++failures;
    };

    // A late answer must come after the longest response time of the port and before the
    // next request (of at least the shortest response time) has expired.
    int32_t shortest = INT32_MAX, longest = 0;
    for (const auto& [f, l] : {std::pair{0, 0}, {0, 2}, {3, 3}, {3, 4}}) {
        const int32_t t = TimeoutMs(kPoints[f], kPoints[l]);
        shortest = std::min(shortest, t);
        longest = std::max(longest, t);
    }
    const auto lateDelay = sim::Micros(1000 * (longest + (2 * shortest - longest) / 2));
    std::cout << "response times " << shortest << ".." << longest << " ms, late answers after "
              << lateDelay.count() / 1000 << " ms\n";
    // The port keeps the line for a missed request's response time once more after its expiry.
    if (lateDelay >= sim::Micros(1000 * 2 * shortest)) {
        std::cout << "FAIL: late answers would outlast the line's guard after a miss\n";
        return 1;
    }

    test::PrivateBus bus;
    const test::TempDir& dir = bus.dir();
    std::vector<std::unique_ptr<test::PtyPair>> ptys;
    std::vector<std::unique_ptr<FaultPlan>> plans;
    std::vector<std::unique_ptr<sim::SlaveSimulator>> slaves;
    std::vector<std::unique_ptr<Recorder>> recorders;
    Legal legal;
    for (int port = 0; port < kPorts; ++port) {
        ptys.push_back(std::make_unique<test::PtyPair>());
        plans.push_back(std::make_unique<FaultPlan>(o.seed * 31 + port, lateDelay));
        sim::SimulatorOptions so;
        so.addresses = {kSlave};
        so.seed = o.seed + port;
        slaves.push_back(std::make_unique<sim::SlaveSimulator>(ptys[port]->masterFd(), so));
        plans[port]->PlanMore(*slaves[port], 20000);
        recorders.push_back(std::make_unique<Recorder>(*slaves[port], *plans[port]));
        for (int i = 0; i < kPointsPerPort; ++i) {
            const int id = IdOf(port, i);
            legal.Add(id, id * 1000);
            slaves[port]->Set(kSlave, kPoints[i].kind, kPoints[i].address - 1, id * 1000);
        }
    }
    const std::filesystem::path log = dir / "modbus.log";
    { std::ofstream(dir / "readdata.ini") << Config(ptys, log); }
    test::ChildProcess server(
        {VELKARO_EXECUTABLE, "--headless", "--config-dir=" + dir.path().string()},
        [&] {
            auto env = bus.environment();
            // Freed memory held back by the address sanitizer would
            // look like growth.
            env["ASAN_OPTIONS"] = "quarantine_size_mb=1:detect_leaks=1";
            env["DISPLAY"] = std::nullopt;
            env["WAYLAND_DISPLAY"] = std::nullopt;
            return env;
        }(),
        dir / "server.out", dir / "server.err");
    if (!test::PollUntil([&] { return slaves[0]->Stats().requests > 10; }, 30s)) {
        std::cout << "FAIL: the server does not poll\n" << server.Err();
        return 1;
    }

    std::vector<std::string> all;
    std::string reads, writes;
    for (int port = 0; port < kPorts; ++port) {
        for (int i = 0; i < kPointsPerPort; ++i) {
            all.push_back(std::to_string(IdOf(port, i)));
        }
        reads += std::to_string(IdOf(port, 0)) + "," + std::to_string(IdOf(port, 3)) + ",";
        writes += std::to_string(IdOf(port, 1)) + "," + std::to_string(IdOf(port, 2)) + ",";
    }
    const std::string seconds = std::to_string(o.seconds);
    std::vector<std::string> readerArgs{"/usr/bin/python3", VELKARO_SOAK_CLIENT, "reader", seconds,
                                        (dir / "reads").string()};
    readerArgs.insert(readerArgs.end(), all.begin(), all.end());
    test::ChildProcess reader(readerArgs, bus.environment(), dir / "reader.out",
                              dir / "reader.err");
    test::ChildProcess writer({"/usr/bin/python3", VELKARO_SOAK_CLIENT, "writer", seconds,
                               (dir / "writes").string(), reads, writes},
                              bus.environment(), dir / "writer.out", dir / "writer.err");

    // The restart storm: Restart through the bus, one after the other, while the clients read
    // and write. Every restart rebuilds the session under their calls.
    std::atomic<int> restarted{0}, restartsFailed{0};
    std::thread storm([&] {
        const auto end = Clock::now() + std::chrono::seconds(o.seconds);
        for (int i = 0; i < o.restarts && Clock::now() < end; ++i) {
            const test::RunResult r =
                test::Run({VELKAROCTL, "restart"}, bus.environment(), dir.path(), 60s);
            (r.status == 0 ? restarted : restartsFailed) += 1;
        }
    });

    // The slaves' values change under the clients' feet, each to a value of its own point.
    std::mt19937 random(o.seed);
    const auto start = Clock::now();
    long rssAtWarmup = -1, rssMax = 0, rssFirst = VmRssKb(server.pid());
    int k = 0;
    auto nextRss = start;
    while (Clock::now() - start < std::chrono::seconds(o.seconds)) {
        std::this_thread::sleep_for(20ms);
        for (auto& r : recorders) {
            if (!r->Poll()) {
                fail("requests came faster than they were recorded");
            }
        }
        const int port = std::uniform_int_distribution<int>(0, kPorts - 1)(random);
        const int i = std::uniform_int_distribution<int>(0, kPointsPerPort - 1)(random);
        const int id = IdOf(port, i);
        const int value = id * 1000 + (++k % 1000);
        legal.Add(id, value);
        slaves[port]->Set(kSlave, kPoints[i].kind, kPoints[i].address - 1,
                          static_cast<uint16_t>(value));
        if (Clock::now() >= nextRss) {
            nextRss += 1s;
            const long rss = VmRssKb(server.pid());
            if (Clock::now() - start >= std::chrono::seconds(o.warmup)) {
                rssAtWarmup = rssAtWarmup < 0 ? rss : rssAtWarmup;
                rssMax = std::max(rssMax, rss);
            }
        }
    }
    storm.join();
    reader.Wait(60s);
    writer.Wait(60s);
    if (o.restarts > 0) {
        std::cout << "restarts: " << restarted << " done, " << restartsFailed << " failed\n";
        if (restartsFailed != 0) {
            fail("Restart calls failed");
        }
    }
    for (const char* name : {"writes"}) {  // written values are the slave's once written
        std::ifstream in(dir / name);
        int id;
        double v;
        while (in >> id >> v) {
            legal.Add(id, v);
        }
    }
    const long rssEnd = VmRssKb(server.pid());
    // The server's end comes between two records of what was served: every error of the first
    // has been reported by then (its report comes within a response time), none of the
    // second's requests that came later can be. The log is read once the server has ended, so
    // that it holds the summaries of all repeats.
    std::vector<std::size_t> servedBefore;
    for (auto& r : recorders) {
        r->Poll();
        servedBefore.push_back(r->served().size());
    }
    std::this_thread::sleep_for(1s);
    const test::RunResult killed =
        test::Run({VELKAROCTL, "kill"}, bus.environment(), dir.path(), 30s);
    const auto status = server.Wait(60s);
    const auto logged = Logged(log);
    for (auto& r : recorders) {
        r->Poll();
    }

    // No crash: the server ends as asked.
    if (killed.status != 0 || status != 0) {
        fail("the server ended with " + (status ? std::to_string(*status) : "no exit") +
             "; velkaroctl kill: " + std::to_string(killed.status) + "\n" + server.Err());
    }
    // Values read with Quality 0 are the slave's, of that very point.
    long good = 0, wrong = 0;
    {
        std::ifstream in(dir / "reads");
        std::string line;
        while (std::getline(in, line)) {
            int id;
            double v;
            if (line.rfind("BADQ", 0) == 0) {
                fail("a quality that no point can have: " + line);
            } else if (std::sscanf(line.c_str(), "%d %lf", &id, &v) == 2) {
                ++good;
                if (!legal.Has(id, v)) {
                    if (++wrong <= 10) {
                        fail("point " + std::to_string(id) + " read " + std::to_string(v) +
                             " with Quality 0, a value its slave never held");
                    }
                }
            } else {
                std::cout << "reader: " << line << "\n";
            }
        }
    }
    std::cout << "writer: " << [&] {
        std::ifstream in(dir / "writes");
        std::string line, last;
        while (std::getline(in, line)) {
            last = line;
        }
        return last;
    }() << "\n";
    std::cout << "values read with Quality 0: " << good << ", not the slave's: " << wrong << "\n";

    if (!o.keep.empty()) {
        std::filesystem::create_directories(o.keep);
        std::filesystem::copy_file(log, std::filesystem::path(o.keep) / "modbus.log",
                                   std::filesystem::copy_options::overwrite_existing);
        for (int port = 0; port < kPorts; ++port) {
            std::ofstream out(std::filesystem::path(o.keep) /
                              ("served-COM" + std::to_string(port + 1)));
            for (const Served& s : recorders[port]->served()) {
                for (const uint8_t b : s.request) {
                    out << std::hex << int{b} << ' ';
                }
                out << std::dec << kKindNames[static_cast<int>(s.kind)] << "\n";
            }
        }
    }
    // Error counts: the log against the rules applied to what was injected. A restart storm
    // starts the points afresh under the rules' feet, so its counts are only printed.
    if (o.restarts > 0) {
        std::cout << "error counts not compared: the session restarted " << restarted << " times\n";
    }
    std::map<Kind, long> injected;
    long requests = 0;
    for (int port = 0; port < kPorts; ++port) {
        const std::string name = "COM" + std::to_string(port + 1);
        const auto& served = recorders[port]->served();
        requests += static_cast<long>(served.size());
        for (const Served& s : served) {
            ++injected[s.kind];
        }
        const Counts want = Expected(served);  // an upper bound
        const Counts least = Expected({served.begin(), served.begin() + servedBefore[port]});
        const auto found = logged.find(name);
        const Counts got = found != logged.end() ? found->second : Counts{};
        auto within = [](long n, long low, long high) { return n >= low && n <= high; };
        std::cout << name << ": " << served.size() << " requests; TIMEOUT_ERROR " << got.timeout
                  << " (rules: " << want.timeout << "), CRC_ERROR " << got.crc
                  << " (rules: " << want.crc << "), PLC_EXCEPTION " << got.exception
                  << " (rules: " << want.exception << "), other codes " << got.slack
                  << "; rules over the requests served before the server ended: " << least.timeout
                  << "/" << least.crc << "/" << least.exception << "\n";
        // Open: noise bytes that reach a later transaction (after the clear of its start) end
        // it with a wrong CRC, or keep an exception answer from being exactly five bytes; each
        // can cost a point its update and so shift a time-out. These are allowed as slack, and
        // printed, until the noise is modelled.
        const long excess = std::max(5L, (want.crc + want.timeout) / 20);
        if (!within(got.exception, least.exception - excess, want.exception)) {
            if (o.restarts == 0)
                fail(name + ": PLC_EXCEPTION count");
        }
        if (!within(got.crc, least.crc, want.crc + excess)) {
            if (o.restarts == 0)
                fail(name + ": CRC_ERROR count");
        }
        if (!within(got.timeout, least.timeout - excess, want.timeout + excess)) {
            if (o.restarts == 0)
                fail(name + ": TIMEOUT_ERROR count");
        }
        if (got.slack != 0) {
            fail(name + ": error codes that no injected fault gives");
        }
    }
    std::cout << "injected:";
    for (const auto& [kind, n] : injected) {
        std::cout << " " << kKindNames[static_cast<int>(kind)] << " " << n;
    }
    std::cout << "\nrequests served: " << requests << " in " << o.seconds << " s\n";
    std::cout << "VmRSS kB: start " << rssFirst << ", after " << o.warmup << " s " << rssAtWarmup
              << ", highest after that " << rssMax << ", end " << rssEnd << "\n";
    if (rssAtWarmup > 0 && rssMax - rssAtWarmup > o.rssSlackKb) {
        fail("the server's memory grew by " + std::to_string(rssMax - rssAtWarmup) + " kB");
    }
    std::cout << (failures == 0 ? "PASSED\n" : "FAILED\n");
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace velkaro

// CTest's SKIP_RETURN_CODE for the soak.
constexpr int kSkipped = 77;

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    // A guard of its own, so that a server already running on the machine cannot stop ours.
    velkaro::test::EnterOwnNetworkNamespace();
    if (const std::string why = velkaro::test::WhyServersCannotRun(); !why.empty()) {
        std::cerr << "soak: skipped: " << why << "\n";
        return kSkipped;
    }
    try {
        return velkaro::Soak(velkaro::Parse(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "soak: " << e.what() << "\n";
        return 2;
    }
}
