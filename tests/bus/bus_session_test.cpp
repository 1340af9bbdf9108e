// The bus server over the real session, in this process: the session polls a libmodbus slave
// on a pseudo-terminal, the bus server answers on a private bus through SessionAdapter, and
// clients that run beside it (velkaroctl, python3-dbus, a connection on a thread of its own)
// read and write the live points, restart the session and kill it. The test's thread is the
// main thread: it runs the event loop while the clients work.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <thread>

#include "bus/BusServer.h"
#include "bus/PointsObject.h"
#include "bus/SessionAdapter.h"
#include "session/Session.h"
#include "tests/support/BusHost.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/LiveSession.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ServeLoop.h"

namespace velkaro {
namespace {

using nlohmann::json;
using test::BusClient;
using test::PrivateBus;
using test::RunResult;

// 200 does not fit a signed 8-bit number: 200 - 256 = -56. The slave and the configuration file
// both take their address from here, so they cannot drift apart.
constexpr int kSlave = 200;  // arrives at clients as -56

class ClosingObserver : public SessionObserver {
  public:
    bool CloseSplash() override {
        ++splashClosed;
        return true;
    }
    // Atomic, so the test's thread can poll it from Serve whichever thread calls CloseSplash.
    std::atomic<int> splashClosed{0};
};

// The members' order matters: bus, files, terminal, slave and observer are declared before the
// session that uses them, so they are destroyed after it.
class ALiveSessionOnTheBus : public testing::Test {
  protected:
    // The register and the configuration file are in place before the session is made. The last
    // step serves until point 1 has quality 0, so every test begins with a polled value.
    void SetUp() override {
        slave.SetHoldingRegister(0, 1234);
        Configure({"Level", "Setpoint"});
        live = std::make_unique<test::LiveSession>(dir.path(), observer);
        adapter = &live->adapter();
        server = std::make_unique<BusServer>(*adapter, BusConnection::OpenAddress(bus.address()));
        points = std::make_unique<PointsObject>(server->connection(), *adapter);
        ASSERT_TRUE(points->Start());
        QString error;
        ASSERT_TRUE(server->Start(&error)) << error.toStdString();
        ASSERT_TRUE(Serve([&] { return ReadQuality(*adapter, 1) == 0; })) << "no first poll";
    }
    // Reverse order of SetUp: the points object uses the server's connection, and both use the
    // adapter that belongs to the live session.
    void TearDown() override {
        points.reset();
        server.reset();
        live.reset();
    }

    // Holding registers 1, 2, ... of the slave, named as given.
    void Configure(const std::vector<std::string>& names) {
        // Each name becomes one item, and its position gives section, address and point ID: "Flow"
        // as the third name is Item3 at address 3. A second call writes the same file again, which
        // the session picks up on a restart.
        std::string ini = "[common]\ncount=" + std::to_string(names.size()) +
                          "\nLogFile=" + (dir / "modbus.log").string() +
                          "\n[ports]\nCOM1=" + pty.slavePath() + "\n";
        for (std::size_t i = 0; i < names.size(); ++i) {
            ini += "[Item" + std::to_string(i + 1) + "]\nEnabled=1\nKT=" + names[i] +
                   "\nCOMPort=1\nModbusID=" + std::to_string(kSlave) +
                   "\nRegisterType=4\nBaudRate=115200\nStopBits=1\nDataBits=8\nAddress=" +
                   std::to_string(i + 1) + "\nMult=1\n";
        }
        dir.Write("readdata.ini", ini);
    }

    bool Serve(const std::function<bool()>& done) { return test::Serve(done); }
    // Runs a client program to its end while the server serves.
    RunResult Client(const std::vector<std::string>& argv) {
        return test::ServeClient(argv, bus.environment(), dir.path());
    }
    RunResult Velkaroctl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {VELKAROCTL};
        argv.insert(argv.end(), args.begin(), args.end());
        return Client(argv);
    }
    std::string Log() { return test::TempDir::ReadAll(dir / "modbus.log"); }

    PrivateBus bus;
    test::TempDir dir;
    test::PtyPair pty;
    test::LibmodbusSlave slave{pty.masterFd(), kSlave};
    ClosingObserver observer;
    std::unique_ptr<test::LiveSession> live;
    // Not owned: it points into live and is valid only until live is reset.
    SessionAdapter* adapter = nullptr;
    std::unique_ptr<BusServer> server;
    std::unique_ptr<PointsObject> points;
};

TEST_F(ALiveSessionOnTheBus, GivesAClientWeDidNotWriteThePolledValues) {
    const RunResult run = Client({"/usr/bin/python3", VELKARO_PYTHON_CLIENT, "--live"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json got = json::parse(run.out);
    EXPECT_EQ(got["GetModbusID"], -56);
    EXPECT_EQ(got["SyncReadValue"], json::parse("[true, 1234.0]"));
    EXPECT_EQ(got["ReadQuality"], 0);
    EXPECT_EQ(got["GetServerName"], json::parse(R"([true, "Velkaro II"])"));
}

TEST_F(ALiveSessionOnTheBus, WritesTheSlavesMemory) {
    const RunResult run = Velkaroctl({"write", "Setpoint", "77"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Setpoint is the second name, so it has address 2, which is index 1 in the slave's memory
    // counted from 0, and point ID 2.
    EXPECT_TRUE(Serve([&] { return slave.HoldingRegister(1) == 77; }));
    EXPECT_TRUE(Serve([&] {
        double value = 0;
        return SyncReadValue(*adapter, 2, value) && value == 77.0;
    }));
}

TEST_F(ALiveSessionOnTheBus, RestartsOnAnEditedFileWhileAnotherClientKeepsItsObject) {
    std::atomic<bool> created{false};
    std::atomic<bool> restarted{false};
    std::atomic<int> portsAfter{-1};
    std::atomic<int> nameAfter{-1};
    // The client has its own thread because its calls block until answered, and the answers come
    // from the event loop on the main thread. The two flags order the steps: object made, session
    // restarted, same object used again.
    std::thread keeping([&] {
        BusClient client(bus);
        const QString object = client.CreateInstance();
        created = true;
        while (!restarted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        portsAfter = client.Method(object, "GetPortCount").arguments().value(0).toInt();
        nameAfter =
            client.Method(object, "GetIDbyName", {test::S("Flow")}).arguments().value(0).toInt();
    });
    ASSERT_TRUE(Serve([&] { return created.load(); }));
    Configure({"Level", "Setpoint", "Flow"});
    const RunResult run = Velkaroctl({"restart"});
    // An EXPECT goes on after a failure, so restarted is still set and the thread can end and be
    // joined.
    EXPECT_EQ(run.status, 0) << run.err;
    restarted = true;
    // Joining at once would block the loop that must answer the thread's last calls. nameAfter is
    // stored last, so once it leaves -1, portsAfter is set too.
    Serve([&] { return nameAfter != -1; });
    keeping.join();
    EXPECT_EQ(portsAfter, 1);
    EXPECT_EQ(nameAfter, 3);
    EXPECT_NE(Log().find(" - Restarting Velkaro ..."), std::string::npos);
}

TEST_F(ALiveSessionOnTheBus, KillAnswersItsCallerThenEndsTheSessionWithTheShutdownEntries) {
    const RunResult run = Velkaroctl({"kill"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The caller already has its answer here; the session ends while the loop runs on, so the
    // checks below wait for the splash to close.
    EXPECT_TRUE(Serve([&] { return observer.splashClosed == 1; }));
    EXPECT_EQ(live->session().Database(), nullptr);
    EXPECT_NE(Log().find(" - Closing Velkaro Session ..."), std::string::npos);
    EXPECT_NE(Log().find("  Working Time : "), std::string::npos);
}

}  // namespace
}  // namespace velkaro
