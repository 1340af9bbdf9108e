// Live runs of the real server against slaves whose answers are not the plain good ones: the
// libmodbus slave refusing with exceptions, lacking an address, answering late, switching to
// exception 0x0B; a slave paced slower than configured beside an absent one; a port with
// on-demand points only; a device that appears after the start; writes out of range. Each
// run prints the server's figures (its log, what velkaroctl reads) beside the slave's own
// record.
//
//   answers_live [--seconds N]        (N seconds of polling per run, default 5)
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "core/TimeEstimate.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Set in main before the first run. It must be at least 1, because Exceptions divides by it.
std::chrono::seconds runTime{5};

// The defaults describe one polled holding register, so a run names only what differs. address
// counts from 1, whereas the slaves' own tables count from 0: address 300 is their register 299.
// baud is what the server is told, not the pace of the slave.
struct Item {
    int port = 1;
    int slave = 1;
    int kind = 4;
    int address = 1;
    int baud = 115200;
    bool polled = true;
};

// The real server on a private bus with these items; ended by SIGTERM when destroyed.
class Server {
  public:
    // Writes readdata.ini and starts the server on it, with devices mapping a COM number to the
    // path opened for it. Items are numbered from 1 in the order given, and these numbers are the
    // ids that Read and Ctl use.
    Server(const std::vector<Item>& items, const std::map<int, std::string>& devices)
        : log_(bus_.dir() / "modbus.log") {
        std::ofstream ini(bus_.dir() / "readdata.ini");
        ini << "[common]\ncount=" << items.size() << "\nLogFile=" << log_.string()
            << "\nLogSize=100000\n[ports]\n";
        for (const auto& [port, device] : devices) {
            ini << "COM" << port << "=" << device << "\n";
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Item& p = items[i];
            ini << "[Item" << i + 1 << "]\nEnabled=1\nCOMPort=" << p.port
                << "\nModbusID=" << p.slave << "\nBaudRate=" << p.baud
                << "\nDataBits=8\nStopBits=1\nParity=0"
                << "\nRegisterType=" << p.kind << "\nAddress=" << p.address
                << "\nRequestToRead=" << (p.polled ? "R" : "N") << "\n";
        }
        // Closed before the start, so that the server finds the complete file and not a part still
        // in the stream's buffer.
        ini.close();
        auto env = bus_.environment();
        env["DISPLAY"] = std::nullopt;
        env["WAYLAND_DISPLAY"] = std::nullopt;
        server_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{VELKARO_EXECUTABLE, "--headless",
                                     "--config-dir=" + bus_.dir().path().string()},
            env, bus_.dir() / "server.out", bus_.dir() / "server.err");
        // Waits up to 30 s for velkaroctl to get an answer, so that the sleeps of the runs are not
        // spent on the server's start.
        test::PollUntil([&] { return Ctl({"version"}).status == 0; }, 30s);
    }
    // Waits for the process here because the members go afterwards: the server still has its bus
    // and directory while it shuts down.
    ~Server() {
        server_->Signal(SIGTERM);
        server_->Wait(30s);
    }

    test::RunResult Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), VELKAROCTL);
        return test::Run(args, bus_.environment(), bus_.dir().path(), 60s);
    }
    // The point as velkaroctl reads it: raw value and quality.
    std::pair<int, int> Read(int id) {
        const test::RunResult r = Ctl({"--json", "read", std::to_string(id)});
        // Output that is no JSON object, as after a failed read, gives -1 for both; a field that
        // is absent gives -1 for itself alone.
        try {
            const auto j = nlohmann::json::parse(r.out);
            return {j.value("raw", -1), j.value("quality", -1)};
        } catch (const std::exception&) {
            return {-1, -1};
        }
    }
    // Log entries of a port error with this description.
    int Entries(const std::string& name) const {
        std::ifstream in(log_);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            // The comma after the name keeps a longer description that begins with the same words
            // from counting. The log is read from its beginning at each call, so the result is a
            // total, not the entries since the last call.
            n += line.find("Description : " + name + ",") != std::string::npos ? 1 : 0;
        }
        return n;
    }

  private:
    // Declared first because log_ is built from its directory, and so destroyed last, after
    // server_.
    test::PrivateBus bus_;
    std::filesystem::path log_;
    std::unique_ptr<test::ChildProcess> server_;
};

// The -1 of a failed read prints as 0xffffffff, since hex output shows a negative int as unsigned.
std::string Hex(int q) {
    std::ostringstream s;
    s << "0x" << std::hex << q;
    return s.str();
}

// One register exists and one lies beyond the slave's ten, both polled on the same port. This
// shows whether the refusals of one point disturb the other, which must keep its 42.
void Exceptions() {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1, {.holdingRegisters = 10});
    slave.SetHoldingRegister(0, 42);
    Server server({{.address = 1}, {.address = 50}}, {{1, pty.slavePath()}});
    std::this_thread::sleep_for(runTime);
    // Taken before the velkaroctl calls below, during which polling goes on and would raise the
    // counts. The rate is a whole number, rounded down.
    const int answered = slave.Answered(), exceptions = slave.Exceptions();
    std::cout << "exceptions (register 50 missing, polled at 115200 baud, " << runTime.count()
              << " s): slave answered " << answered << " (" << answered / runTime.count() << "/s), "
              << exceptions << " of them exceptions; log PLC_EXCEPTION "
              << server.Entries("PLC_EXCEPTION") << ", TIMEOUT_ERROR "
              << server.Entries("TIMEOUT_ERROR") << "; point 1 " << server.Read(1).first
              << " quality " << server.Read(1).second << ", point 2 quality "
              << Hex(server.Read(2).second) << "\n";
}

// Point 2 is not polled, so exceptions counted after the first second come from the writes and not
// from reads of the missing register.
void RefusedWrites() {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1, {.holdingRegisters = 10});
    slave.SetHoldingRegister(0, 42);
    Server server({{.address = 1}, {.address = 50, .polled = false}}, {{1, pty.slavePath()}});
    std::this_thread::sleep_for(1s);
    const int before = slave.Exceptions();
    std::string statuses;
    for (int v = 1; v <= 5; ++v) {
        statuses += std::to_string(server.Ctl({"write-raw", "2", std::to_string(v)}).status) + " ";
    }
    // Leaves time for repeats of a refused write, if there are any, to reach the slave: more than
    // five exception answers would reveal them.
    std::this_thread::sleep_for(runTime);
    const int answered = slave.Answered();
    std::this_thread::sleep_for(1s);
    std::cout << "refused writes (5 writes to missing register 50): velkaroctl exit statuses "
              << statuses << "; slave's exception answers " << slave.Exceptions() - before
              << "; log PLC_EXCEPTION " << server.Entries("PLC_EXCEPTION") << "; point 2 quality "
              << Hex(server.Read(2).second) << "; polling goes on: " << slave.Answered() - answered
              << " answers in the next second, point 1 " << server.Read(1).first << " quality "
              << server.Read(1).second << "\n";
}

// The answer to a Modbus read carries no address, so a late one can pass for the answer to the
// next request of the same length. The two registers hold different values to expose this. With a
// factor between 1 and 2 an answer arrives after its own wait but within the next: at a response
// time of 100 ms, 1.5 means 150 ms.
void LateSlave(double factor) {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    slave.SetHoldingRegister(0, 111);
    slave.SetHoldingRegister(299, 222);
    // Two single-register reads at 9600 baud: 5 x the estimate of such a read.
    Server server({{.address = 1, .baud = 9600}, {.address = 300, .baud = 9600}},
                  {{1, pty.slavePath()}});
    // The same line settings as Server writes for these items; with others the estimate, and with
    // it the delay, would not match the server's waiting time.
    PointRecord point;
    point.BaudRate = 9600;
    point.DataBits = 8;
    point.StopBits = 1;
    point.Parity = 0;
    const auto responseTime = 5 * std::chrono::milliseconds(EstimateTime(4, point, point));
    slave.DelayAnswers(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double>(responseTime) * factor));
    int good = 0, wrong = 0, reads = 0;
    const auto end = Clock::now() + runTime;
    while (Clock::now() < end) {
        for (const auto& [id, own] : {std::pair{1, 111}, std::pair{2, 222}}) {
            const auto [raw, quality] = server.Read(id);
            ++reads;
            // Only good readings are judged. A point marked bad counts as a read but as neither
            // good nor wrong, so the two can add up to less than reads.
            if (quality == 0) {
                ++(raw == own ? good : wrong);
            }
        }
    }
    std::cout << "late slave (answers " << factor << " x the response time late, "
              << runTime.count() << " s): slave answered " << slave.Answered() << "; " << reads
              << " reads by velkaroctl: " << good << " good and its own, " << wrong
              << " good with the other register's value; log TIMEOUT_ERROR "
              << server.Entries("TIMEOUT_ERROR") << "; qualities now " << server.Read(1).second
              << ", " << server.Read(2).second << "\n";
}

// Three phases of one second each: answering, refusing, answering again, with the point read at
// the end of each.
void SwitchToExceptions() {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    slave.SetHoldingRegister(0, 7);
    Server server({{.address = 1}}, {{1, pty.slavePath()}});
    std::this_thread::sleep_for(1s);
    const auto before = server.Read(1);
    slave.AnswerWithException(0x0B);
    std::this_thread::sleep_for(1s);
    const auto during = server.Read(1);
    const int exceptions = slave.Exceptions();
    // Changed while the slave still refuses, so that an 8 afterwards proves a fresh read; a 7
    // would be the value kept from before.
    slave.SetHoldingRegister(0, 8);
    slave.AnswerWithException(0);
    std::this_thread::sleep_for(1s);
    const auto after = server.Read(1);
    std::cout << "switch to exception 0x0B for 1 s: before " << before.first << "/" << before.second
              << ", during " << during.first << "/" << Hex(during.second)
              << " (slave's exception answers " << exceptions << ", log PLC_EXCEPTION "
              << server.Entries("PLC_EXCEPTION") << "), after " << after.first << "/"
              << after.second << "\n";
}

// Slave 1 needs eight times as long per character as the server's settings suggest, while requests
// to slave 2 get no answer at all. The simulator counts the latter as ignored, so its record shows
// how the line was shared.
void AbsentBesideSlow() {
    test::PtyPair pty;
    sim::SlaveSimulator slave(pty.masterFd(), {.pacing = {.baud = 1200}});
    slave.Set(1, 4, 0, 42);
    Server server(
        {{.slave = 1, .address = 1, .baud = 9600}, {.slave = 2, .address = 1, .baud = 9600}},
        {{1, pty.slavePath()}});
    std::this_thread::sleep_for(runTime);
    const auto stats = slave.Stats();
    std::cout << "absent slave 2 beside slave 1 paced at 1200 baud (configured 9600): slave 1 "
              << "requests " << stats.requests << ", answers " << stats.answers
              << ", requests to others ignored " << stats.ignored << "; log TIMEOUT_ERROR "
              << server.Entries("TIMEOUT_ERROR") << "; slave 2's point " << server.Read(2).first
              << " quality " << server.Read(2).second << ", slave 1's quality "
              << server.Read(1).second << "\n";
}

// With no polled point, an answer counted in the first second would mean that the server asked
// without being told to. The coil is then read from the slave's table, which shows that the write
// arrived there.
void OnDemandOnly() {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    slave.SetHoldingRegister(99, 4321);
    Server server({{.address = 100, .polled = false}, {.kind = 0, .address = 5, .polled = false}},
                  {{1, pty.slavePath()}});
    std::this_thread::sleep_for(1s);
    const int idle = slave.Answered();
    server.Ctl({"read-now", "1"});
    server.Ctl({"write-raw", "2", "1"});
    std::this_thread::sleep_for(1s);
    std::cout << "on-demand points only: slave answered " << idle << " while idle, "
              << slave.Answered() << " after one read and one write; point 1 "
              << server.Read(1).first << " quality " << server.Read(1).second << ", coil "
              << slave.Coil(4) << "\n";
}

void DeviceAfterStart() {
    // A directory apart from the server's own, because the device path must be known before the
    // Server, which creates its directory itself, is constructed.
    test::PrivateBus scratch;  // only for a directory
    const auto link = scratch.dir() / "ttyLATE";
    Server server({{.address = 1}}, {{1, link.string()}});
    std::this_thread::sleep_for(5s);
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    // Filled before the link appears, so that even the first answer carries 31.
    slave.SetHoldingRegister(0, 31);
    // The link stands for plugging in: the configured path exists from here on and leads to the
    // new pty.
    std::filesystem::create_symlink(pty.slavePath(), link);
    const auto plugged = Clock::now();
    test::PollUntil([&] { return slave.Answered() > 0; }, 10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - plugged);
    // The slave counts its answer when it sends it; this gives the server time to take the value
    // into the point before it is read.
    std::this_thread::sleep_for(500ms);
    std::cout << "device plugged in 5 s after the start: first answer " << took.count()
              << " ms after; log OPEN_ERROR " << server.Entries("OPEN_ERROR") << "; point 1 "
              << server.Read(1).first << " quality " << server.Read(1).second << "\n";
}

// Neither point is polled, so the slave's answer count comes from the writes alone. A register
// takes 0 to 65535 and a coil one bit; register 1 starts at 5, which shows whether one of the
// values got through.
void OutOfRange() {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    slave.SetHoldingRegister(0, 5);
    Server server({{.address = 1, .polled = false}, {.kind = 0, .address = 1, .polled = false}},
                  {{1, pty.slavePath()}});
    std::cout << "writes out of range:";
    for (const auto& [id, value] : {std::pair{"1", "-3"}, std::pair{"1", "-100"},
                                    std::pair{"1", "70000"}, std::pair{"2", "-1"}}) {
        const test::RunResult r = server.Ctl({"write", id, value});
        // Keeps the first line of the message; without a line break find gives npos and substr
        // takes the whole text.
        std::string err = r.err.substr(0, r.err.find('\n'));
        std::cout << " [write " << id << " " << value << ": exit " << r.status << ", \"" << err
                  << "\"]";
    }
    // A write still under way would reach the slave in this time and show in the figures below.
    std::this_thread::sleep_for(500ms);
    std::cout << "; slave answered " << slave.Answered() << ", register "
              << slave.HoldingRegister(0) << ", coil " << slave.Coil(0) << "\n";
}

}  // namespace
}  // namespace velkaro

int main(int argc, char** argv) {
    // A write to a pipe whose reader has gone then fails with an error instead of ending the
    // program.
    signal(SIGPIPE, SIG_IGN);
    // Takes whole seconds; if the option is repeated, the last one counts.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--seconds") {
            velkaro::runTime = std::chrono::seconds(std::stoi(argv[i + 1]));
        }
    }
    // Comes before the first server is started, because child processes inherit the network
    // namespace of the one that starts them.
    velkaro::test::EnterOwnNetworkNamespace();
    if (const std::string why = velkaro::test::WhyServersCannotRun(); !why.empty()) {
        std::cerr << "answers_live: cannot run: " << why << "\n";
        // A status of its own, so that a caller can tell a machine where the servers cannot run
        // from a completed run, which returns 0.
        return 77;
    }
    // The runs follow one another, each with its own pty, slave and server, so none sees the log
    // or counts of another.
    velkaro::Exceptions();
    velkaro::RefusedWrites();
    velkaro::LateSlave(1.5);
    velkaro::LateSlave(1.9);
    velkaro::SwitchToExceptions();
    velkaro::AbsentBesideSlow();
    velkaro::OnDemandOnly();
    velkaro::DeviceAfterStart();
    velkaro::OutOfRange();
    return 0;
}
