// velkaro-mqtt's speed: from a change on the bus to its message at a subscriber (p50, p99),
// and the messages a second that reach a subscriber while 10 000 points change in every
// batch, with the bridge's processor time. The server is the test's stand-in for IPoints on a
// private bus (it sends PointsChanged when told), the broker Debian's mosquitto on a free
// loopback port, the subscriber libmosquitto in this process.
//
//   mqtt_bench [--samples N] [--seconds S] [--points N] [--qos Q] [--window N]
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
#include <thread>
#include <vector>

#include "main/OleDate.h"
#include "tests/support/FakePointsServer.h"
#include "tests/support/MqttBroker.h"
#include "tests/support/PrivateBus.h"

namespace {

using namespace velkaro;
using namespace velkaro::test;
using Clock = std::chrono::steady_clock;

// Processor time of a whole process (all its threads), from /proc/PID/stat.
std::chrono::milliseconds ProcessCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) {
        fields >> skip;
    }
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return std::chrono::milliseconds((utime + stime) * 1000 / sysconf(_SC_CLK_TCK));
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
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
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
        }
    }
    mosquitto_lib_init();
    PrivateBus bus;
    MqttBroker broker;
    FakePointsServer server(bus.address());
    const auto points = Points(pointCount);
    std::vector<mqtt::PointReading> readings;
    for (const auto& p : points) {
        readings.push_back({p.ID, 0, 0, 0, NowOleDate()});
    }
    server.SetPoints(points, readings);
    server.Start();
    ChildProcess bridge(
        {VELKARO_MQTT, "--host", "127.0.0.1", "--port", std::to_string(broker.port()), "--qos",
         std::to_string(qos), "--publish-window", std::to_string(window)},
        bus.environment(), bus.dir() / "bridge.out", bus.dir() / "bridge.err");
    Counter counter(broker.port());
    if (!PollUntil([&] { return counter.Count() >= pointCount; }, std::chrono::seconds(60))) {
        std::cerr << "the first publication did not arrive: " << bridge.Err() << "\n";
        return 1;
    }

    // Latency: one point changes, 20 ms apart, each time to a value of its own.
    counter.WatchValues(true);
    std::vector<double> latencies;
    for (int s = 1; s <= samples; ++s) {
        const long value = 1000000 + s;
        const auto sent = Clock::now();
        server.Change({{1, double(value), uint16_t(s), 0, NowOleDate()}});
        std::optional<Clock::time_point> arrived;
        PollUntil([&] { return (arrived = counter.Arrival(value)).has_value(); },
                  std::chrono::seconds(5));
        if (arrived) {
            latencies.push_back(std::chrono::duration<double, std::micro>(*arrived - sent).count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    counter.WatchValues(false);
    std::printf(
        "latency, PointsChanged sent -> message at the subscriber (%zu of %d, QoS %d): "
        "p50 %.0f us, p99 %.0f us, max %.0f us\n",
        latencies.size(), samples, qos, Percentile(latencies, 0.5), Percentile(latencies, 0.99),
        Percentile(latencies, 1.0));

    // Throughput: every point changes in every batch, a batch every 100 ms (the server's
    // default ChangeInterval).
    const long before = counter.Count();
    const auto cpuBefore = ProcessCpu(bridge.pid());
    const auto start = Clock::now();
    long offered = 0;
    for (int batch = 0; Clock::now() - start < std::chrono::seconds(seconds); ++batch) {
        std::vector<mqtt::PointReading> changed;
        for (const auto& p : points) {
            changed.push_back({p.ID, double(batch), uint16_t(batch), 0, NowOleDate()});
        }
        server.Change(changed);
        offered += pointCount;
        std::this_thread::sleep_until(start + std::chrono::milliseconds(100) * (batch + 1));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long delivered = counter.Count() - before;
    const auto cpu = ProcessCpu(bridge.pid()) - cpuBefore;
    std::printf(
        "throughput, %d points changing every 100 ms for %.1f s (QoS %d): %ld changes "
        "offered, %.0f messages/s at the subscriber (%.0f%% of the changes), bridge "
        "CPU %.1f%% of one core\n",
        pointCount, elapsed, qos, offered, delivered / elapsed,
        100.0 * delivered / std::max(offered, 1L), 100.0 * cpu.count() / 1000 / elapsed);
    bridge.Signal(SIGTERM);
    bridge.Wait(std::chrono::seconds(10));
    mosquitto_lib_cleanup();
    return 0;
}
