// velkaro-mqtt's speed: from a change to its message at a subscriber (p50, p99), and the
// messages a second that reach a subscriber while 10 000 points change all the time, with the
// bridge's processor time. The broker is Debian's mosquitto on a free loopback port, the
// subscriber libmosquitto in this process.
//
// Without --server the changes come from the test's stand-in for IPoints on a private bus (it
// sends PointsChanged when told): the bridge's own share. With --server the real server polls
// a simulated slave on a pseudo-terminal (its input registers, 125 to a request), and a change
// is a register set at the slave: the whole way, polling and ChangeInterval included. That run
// takes a network namespace of its own (the server's single-instance guard).
//
//   mqtt_bench [--server] [--samples N] [--seconds S] [--points N] [--qos Q] [--window N]
//              [--change-interval MS]
#include <mosquitto.h>
#include <signal.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#include "base/OleDate.h"
#include "bench/CpuTime.h"
#include "tests/support/FakePointsServer.h"
#include "tests/support/MqttBroker.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace {

using namespace velkaro;
using namespace velkaro::test;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds ProcessCpuMs(pid_t pid) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(bench::CpuTimeOf(pid));
}

// Counts the messages on the points' topics and notes when each value first arrived.
class Counter {
  public:
    explicit Counter(int port) {
        client_ = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(client_,
                                       [](mosquitto*, void* self, const mosquitto_message* m) {
                                           static_cast<Counter*>(self)->OnMessage(m);
                                       });
        if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
            throw std::runtime_error("subscriber cannot connect");
        }
        mosquitto_subscribe(client_, nullptr, "velkaro/+", 1);
        mosquitto_loop_start(client_);
    }
    ~Counter() {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, true);
        mosquitto_destroy(client_);
    }
    long Count() const { return count_; }
    // When the message whose value is v arrived, if it has.
    std::optional<Clock::time_point> Arrival(long v) {
        std::lock_guard lock(mutex_);
        const auto it = arrivals_.find(v);
        return it == arrivals_.end() ? std::nullopt : std::optional(it->second);
    }
    void WatchValues(bool on) { watch_ = on; }

  private:
    void OnMessage(const mosquitto_message* m) {
        ++count_;
        if (!watch_ || m->payloadlen == 0) {
            return;
        }
        const auto now = Clock::now();
        const auto payload = nlohmann::json::parse(
            std::string(static_cast<const char*>(m->payload), m->payloadlen), nullptr, false);
        if (payload.is_object() && payload.contains("value")) {
            std::lock_guard lock(mutex_);
            arrivals_.emplace(std::lround(payload["value"].get<double>()), now);
        }
    }
    mosquitto* client_ = nullptr;
    std::atomic<long> count_{0};
    std::atomic<bool> watch_{false};
    std::mutex mutex_;
    std::map<long, Clock::time_point> arrivals_;
};

std::vector<mqtt::PointInfo> Points(int n) {
    std::vector<mqtt::PointInfo> points;
    for (int i = 1; i <= n; ++i) {
        mqtt::PointInfo p;
        p.ID = static_cast<uint16_t>(i);
        p.TagName = "P" + std::to_string(i);
        p.RegisterType = 3;
        points.push_back(p);
    }
    return points;
}

// Where the changes come from: the stand-in's PointsChanged, or registers of a slave that the
// real server polls.
class Source {
  public:
    virtual ~Source() = default;
    // Point 1 takes this value.
    virtual void ChangeOne(long value) = 0;
    // Every point takes this value.
    virtual void ChangeAll(int value) = 0;
};

class FakeSource : public Source {
  public:
    FakeSource(FakePointsServer& server, int points) : server_(server), points_(points) {}
    void ChangeOne(long value) override {
        server_.Change({{1, double(value), uint16_t(value), 0, NowOleDate()}});
    }
    void ChangeAll(int value) override {
        std::vector<mqtt::PointReading> changed;
        const double now = NowOleDate();
        for (int id = 1; id <= points_; ++id) {
            changed.push_back({uint16_t(id), double(value), uint16_t(value), 0, now});
        }
        server_.Change(changed);
    }

  private:
    FakePointsServer& server_;
    int points_;
};

class SlaveSource : public Source {
  public:
    explicit SlaveSource(sim::SlaveSimulator& slave) : slave_(slave) {}
    void ChangeOne(long value) override { slave_.Set(1, 3, 0, uint16_t(value)); }
    void ChangeAll(int value) override {
        slave_.Update(1, [&](sim::SlaveTables& t) {
            std::fill(t.inputRegisters.begin(), t.inputRegisters.end(), uint16_t(value));
        });
    }

  private:
    sim::SlaveSimulator& slave_;
};

std::string ServerConfig(const PtyPair& pty, const TempDir& dir, int points, int changeInterval) {
    std::string ini = "[common]\ncount=" + std::to_string(points) +
                      "\nChangeInterval=" + std::to_string(changeInterval) +
                      "\nLogFile=" + (dir / "modbus.log").string() +
                      "\n[ports]\nCOM1=" + pty.slavePath() + "\nCOM1Pause=0\n";
    for (int i = 1; i <= points; ++i) {
        ini += "[Item" + std::to_string(i) + "]\nEnabled=1\nKT=P" + std::to_string(i) +
               "\nCOMPort=1\nModbusID=1\nRegisterType=3\nAddress=" + std::to_string(i) +
               "\nBaudRate=115200\nDataBits=8\nStopBits=1\nParity=0\n";
    }
    return ini;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 300;
    int seconds = 10;
    int pointCount = 10000;
    int qos = 1;
    int window = 1000;
    int changeInterval = 100;
    bool realServer = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--server") {
            realServer = true;
            continue;
        }
        if (i + 1 == argc) {
            break;
        }
        const std::string a = argv[i++];
        const int v = std::atoi(argv[i]);
        if (a == "--samples") {
            samples = v;
        } else if (a == "--seconds") {
            seconds = v;
        } else if (a == "--points") {
            pointCount = v;
        } else if (a == "--qos") {
            qos = v;
        } else if (a == "--window") {
            window = v;
        } else if (a == "--change-interval") {
            changeInterval = v;
        }
    }
    if (realServer) {
        const std::string why = EnterOwnNetworkNamespace();
        if (!why.empty()) {
            std::cerr << "no network namespace of its own: " << why << "\n";
        }
    }
    mosquitto_lib_init();
    PrivateBus bus;
    // The subscriber must not be what limits: no bound on the messages in flight to it.
    MqttBroker broker("allow_anonymous true\nmax_inflight_messages 0\nmax_queued_messages 0\n");
    TempDir dir;
    PtyPair pty;
    std::unique_ptr<sim::SlaveSimulator> slave;
    std::unique_ptr<ChildProcess> velkaro;
    FakePointsServer server(bus.address());
    std::unique_ptr<Source> source;
    if (realServer) {
        slave = std::make_unique<sim::SlaveSimulator>(pty.masterFd(), sim::SimulatorOptions{});
        dir.Write("readdata.ini", ServerConfig(pty, dir, pointCount, changeInterval));
        velkaro = std::make_unique<ChildProcess>(
            std::vector<std::string>{VELKARO_EXECUTABLE, "--headless",
                                     "--config-dir=" + dir.path().string()},
            bus.environment(), dir / "server.out", dir / "server.err");
        source = std::make_unique<SlaveSource>(*slave);
    } else {
        const auto points = Points(pointCount);
        std::vector<mqtt::PointReading> readings;
        for (const auto& p : points) {
            readings.push_back({p.ID, 0, 0, 0, NowOleDate()});
        }
        server.SetPoints(points, readings);
        server.Start();
        source = std::make_unique<FakeSource>(server, pointCount);
    }
    ChildProcess bridge(
        {VELKARO_MQTT, "--host", "127.0.0.1", "--port", std::to_string(broker.port()), "--qos",
         std::to_string(qos), "--publish-window", std::to_string(window)},
        bus.environment(), bus.dir() / "bridge.out", bus.dir() / "bridge.err");
    Counter counter(broker.port());
    if (!PollUntil([&] { return counter.Count() >= pointCount; }, std::chrono::seconds(60))) {
        std::cerr << "the first publication did not arrive: " << bridge.Err() << "\n";
        return 1;
    }

    // Latency: one point changes, 20 to 120 ms apart (at any moment of the poll cycle and of
    // the change interval), each time to a value of its own.
    counter.WatchValues(true);
    std::vector<double> latencies;
    std::minstd_rand random(1);
    for (int s = 1; s <= samples; ++s) {
        const long value = 10000 + s;
        const auto sent = Clock::now();
        source->ChangeOne(value);
        std::optional<Clock::time_point> arrived;
        PollUntil([&] { return (arrived = counter.Arrival(value)).has_value(); },
                  std::chrono::seconds(5));
        if (arrived) {
            latencies.push_back(std::chrono::duration<double, std::micro>(*arrived - sent).count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 100));
    }
    counter.WatchValues(false);
    const std::string what = realServer ? "register set at the slave" : "PointsChanged sent";
    const std::string interval =
        realServer ? ", ChangeInterval " + std::to_string(changeInterval) + " ms" : "";
    std::printf(
        "latency, %s -> message at the subscriber (%zu of %d, QoS %d%s): p50 %.2f ms, "
        "p99 %.2f ms, max %.2f ms\n",
        what.c_str(), latencies.size(), samples, qos, interval.c_str(),
        Percentile(latencies, 0.5) / 1000, Percentile(latencies, 0.99) / 1000,
        Percentile(latencies, 1.0) / 1000);

    // Throughput: every point changes in every batch, a batch every 100 ms (the server's
    // default ChangeInterval).
    const long before = counter.Count();
    const auto cpuBefore = ProcessCpuMs(bridge.pid());
    const auto brokerCpuBefore = ProcessCpuMs(broker.pid());
    const auto start = Clock::now();
    long offered = 0;
    for (int batch = 0; Clock::now() - start < std::chrono::seconds(seconds); ++batch) {
        source->ChangeAll(batch);
        offered += pointCount;
        std::this_thread::sleep_until(start + std::chrono::milliseconds(100) * (batch + 1));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long delivered = counter.Count() - before;
    const auto cpu = ProcessCpuMs(bridge.pid()) - cpuBefore;
    const auto brokerCpu = ProcessCpuMs(broker.pid()) - brokerCpuBefore;
    std::printf(
        "throughput, %d points changing every 100 ms for %.1f s (QoS %d): %ld changes "
        "offered, %.0f messages/s at the subscriber (%.0f%% of the changes), bridge "
        "CPU %.1f%% of one core, broker %.1f%%\n",
        pointCount, elapsed, qos, offered, delivered / elapsed,
        100.0 * delivered / std::max(offered, 1L), 100.0 * cpu.count() / 1000 / elapsed,
        100.0 * brokerCpu.count() / 1000 / elapsed);
    bridge.Signal(SIGTERM);
    bridge.Wait(std::chrono::seconds(10));
    if (velkaro) {
        velkaro->Signal(SIGTERM);
        velkaro->Wait(std::chrono::seconds(20));
    }
    mosquitto_lib_cleanup();
    return 0;
}
