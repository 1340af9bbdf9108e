/*
 * Builds a point database from ini text and runs a port thread for each of its ports. The threads
 * share the bench's locks, stop flag and task loop. The calling thread has to run that loop, in
 * WaitFor() or Stop(), for their hand-overs to be taken; the callbacks given to the threads fill
 * the reports and log entries that a test then examines.
 */
#include "tests/support/PortBench.h"

#include <stdexcept>

#include "base/IniFile.h"
#include "core/LoadPoints.h"
#include "core/NetworkEndpoint.h"
#include "engine/TcpSerialPort.h"
#include "engine/TermiosSerialPort.h"

namespace velkaro::test {

// Item(2, "A=1", "B=2") gives the section [Item2] with Enabled=1, COMPort=1, B=2 and A=1, in that
// order.
std::string Item(int n, const std::string& keys, const std::string& line) {
    return "[Item" + std::to_string(n) + "]\nEnabled=1\nCOMPort=1\n" + line + "\n" + keys + "\n";
}

std::string Ini(int count, const std::string& items) {
    return "[common]\ncount=" + std::to_string(count) + "\n" + items;
}

PortBench::PortBench(const std::string& ini, PortDeviceMap devices) : devices_(std::move(devices)) {
    const IniFile file = IniFile::FromText(ini);
    rs485_ = ReadPortRs485(file);
    const LoadResult loaded =
        LoadPoints(file, 46000.0, db, [](const std::string&, const LogFields&) {});
    if (!loaded.Ok()) {
        throw std::runtime_error("port bench: " + loaded.Error->Message());
    }
    db.BuildTopology();
    db.BuildPollPlan();
}

void PortBench::Start(std::optional<std::chrono::microseconds> pause) {
    for (auto& port : db.PortList) {
        const std::string device = DevicePathOf("COM" + std::to_string(port->PortNumber), devices_);
        const bool network = IsNetworkDevice(device);
        // A factory rather than a line: the port thread's context receives the means to make its
        // line. This one serves local devices and reads lineCalls when it is called.
        std::function<std::unique_ptr<SerialPort>()> makeLine =
            [this]() -> std::unique_ptr<SerialPort> {
            if (lineCalls != nullptr) {
                return std::make_unique<TermiosSerialPort>(devices_, *lineCalls);
            }
            return MakeSerialPort(devices_);
        };
        if (network) {
            // device is captured by value because it is a local of this loop pass, while the
            // factory is moved into the thread's context.
            makeLine = [this, device] { return MakeNetworkLine(device, &stop); };
        }
        // The initialisers go by position, so their order must follow the fields of
        // PortThreadContext.
        threads.push_back(std::make_unique<TModbusPort>(PortThreadContext{
            *port,
            db,
            values,
            queueBusy,
            stop,
            loop,
            [this](bool flag, int32_t code, const std::string& device, uint8_t slave) {
                reports.push_back({flag, code, device, slave});
                // True after a report without a failure. The threads get a pointer to it only when
                // serverReports is set.
                lastReportClean.store(!flag);
                if (onReport) {
                    onReport(reports.back());
                }
            },
            std::move(makeLine),
            [] { return 46001.5; },
            pause,
            serverReports ? &lastReportClean : nullptr,
            offlineSlaves,
            [this](const std::string& text, const LogFields&) { logged.push_back(text); },
            refusedRetry,
            retryClock,
            network,
            network ? networkDelay : std::chrono::microseconds(0),
            network || !rs485_.contains(port->PortNumber) ? PortRs485{}
                                                          : rs485_.at(port->PortNumber),
            LineShare::kDefaultPercent,
            IsModbusTcpLine(device),
            inFlight}));
        threads.back()->Start();
    }
}

// The flag is set before any wait, so all threads wind down at once. A second call, such as the
// destructor's after a test's own, finds no threads and only sets the flag again.
void PortBench::Stop() {
    stop.Set();
    for (auto& t : threads) {
        // The loop keeps running during the wait, so hand-overs are still taken while a thread
        // ends. Each wait is bounded by kPatience on its own.
        loop.WaitProcessingEvents([&] { return t->PollingEnded(); }, kPatience);
        t.reset();
    }
    threads.clear();
}

bool PortBench::WaitFor(const std::function<bool()>& done) {
    return loop.WaitProcessingEvents(
        [&] {
            // Held while done() runs, so the condition must use Point() and not Read(), which
            // would lock the same non-recursive mutex again.
            const std::lock_guard lock(values);
            return done();
        },
        kPatience);
}

PointRecord PortBench::Read(uint16_t id) {
    const std::lock_guard lock(values);
    // The id must be one that the ini defines, as the result is dereferenced unchecked. The copy
    // is made before the lock is released.
    return *db.FindPointByID(id);
}

int PortBench::Errors(int32_t code) const {
    int n = 0;
    for (const Report& r : reports) {
        // Reports with the flag cleared are passed over, even when their code matches.
        n += (r.flag && r.code == code) ? 1 : 0;
    }
    return n;
}

int PortBench::Errors(int32_t code, uint8_t slave) const {
    int n = 0;
    for (const Report& r : reports) {
        n += (r.flag && r.code == code && r.slave == slave) ? 1 : 0;
    }
    return n;
}

}  // namespace velkaro::test
