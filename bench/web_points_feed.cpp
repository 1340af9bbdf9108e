// The plant behind web_page_bench.py: the test's stand-in for Velkaro2.IPoints on a private
// bus of its own, with N points (65535 unless told), whose PointsChanged it sends at a set rate
// when told on standard input. It says the bus's address first, so that velkaro-web can be
// started on it.
//
//   web_points_feed [--points N]
//   stdout: "bus ADDRESS", then for every "run RATE SECONDS" on stdin, when it is done:
//           "ran CHANGES LAST_VALUE"
//
// Every change carries the wall clock in milliseconds as its value, so that the page's own
// clock tells how late a shown value is. Point 1 (the first row of the page) is in every batch;
// the rest of a batch goes round the other points.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/OleDate.h"
#include "tests/support/FakePointsServer.h"
#include "tests/support/PrivateBus.h"

namespace {

using namespace velkaro;
using Clock = std::chrono::steady_clock;

// Batches this often: a page hears of most changes within one frame of theirs.
constexpr auto kBatchPeriod = std::chrono::milliseconds(10);

std::vector<PointConfigRow> Plant(int n) {
    std::vector<PointConfigRow> points;
    for (int i = 1; i <= n; ++i) {
        PointConfigRow p;
        p.ID = static_cast<uint16_t>(i);
        p.TagName = "Line" + std::to_string(i / 1000) + ".Sensor" + std::to_string(i);
        p.COMPort = 1 + i % 4;
        p.ModbusID = 1 + i % 247;
        p.RegisterType = (i % 2 == 0) ? 4 : 3;
        p.Address = 1 + i % 10000;
        p.Mult = 1.0;
        p.RequestToRead = "R";
        points.push_back(p);
    }
    return points;
}

double WallMs() {
    using namespace std::chrono;
    return static_cast<double>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

PointValueRow Reading(uint16_t id, double value, double stamp) {
    return {id, value, static_cast<uint16_t>(static_cast<int64_t>(value) & 0xffff), 0, stamp};
}

// Sends rate changes a second for the time given; the changes sent and the last value.
std::pair<long, double> Drive(test::FakePointsServer& server, int points, int rate,
                              double seconds) {
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    long sent = 0;
    double last = 0;
    int next = 2;  // round the points after point 1
    for (auto at = start; at < end; at += kBatchPeriod) {
        std::this_thread::sleep_until(at);
        // As many as are due by now: a late batch makes up for the time it lost.
        const double due = std::chrono::duration<double>(Clock::now() - start).count() * rate;
        const long count = static_cast<long>(due) - sent;
        if (count <= 0) {
            continue;
        }
        last = WallMs();
        const double stamp = NowOleDate();
        std::vector<PointValueRow> batch{Reading(1, last, stamp)};
        for (long k = 1; k < count && points > 1; ++k) {
            batch.push_back(Reading(static_cast<uint16_t>(next), last, stamp));
            next = next == points ? 2 : next + 1;
        }
        server.Change(batch);
        sent += static_cast<long>(batch.size());
    }
    return {sent, last};
}

}  // namespace

int main(int argc, char** argv) {
    int points = 65535;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--points") {
            points = std::atoi(argv[i + 1]);
        }
    }
    if (points < 1 || points > 65535) {
        std::cerr << "web_points_feed: --points is 1 to 65535\n";
        return 2;
    }
    test::PrivateBus bus;
    test::FakePointsServer server(bus.address());
    std::vector<PointValueRow> readings;
    const double stamp = NowOleDate();
    for (int id = 1; id <= points; ++id) {
        readings.push_back(Reading(static_cast<uint16_t>(id), id, stamp));
    }
    server.SetPoints(Plant(points), readings);
    server.Start();
    std::cout << "bus " << bus.address() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        int rate = 0;
        double seconds = 0;
        if (words >> command >> rate >> seconds && command == "run") {
            const auto [sent, last] = Drive(server, points, rate, seconds);
            std::cout << "ran " << sent << " " << static_cast<int64_t>(last) << std::endl;
        }
    }
    return 0;
}
