// The bus server over the real session, in this process: the session polls a libmodbus slave
// on a pseudo-terminal, the bus server answers on a private bus through SessionAdapter, and
// clients that run beside it (velkaroctl, python3-dbus, a connection on a thread of its own)
// read and write the live points, restart the session and kill it. The test's thread is the
// main thread: it runs the event loop while the clients work.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <thread>

#include "MyCOMserver/BusServer.h"
#include "MyCOMserver/SessionAdapter.h"
#include "main/Session.h"
#include "tests/support/BusHost.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/PtyPair.h"

namespace velkaro {
namespace {

using nlohmann::json;
using test::BusClient;
using test::PrivateBus;
using test::RunResult;

// 200 is above 127, the largest signed byte, so it wraps to 200 - 256 = -56.
constexpr int kSlave = 200;  // arrives at clients as -56

class ClosingObserver : public SessionObserver {
  public:
    void CloseSplash() override { ++splashClosed; }
    std::atomic<int> splashClosed{0};
};

class ALiveSessionOnTheBus : public testing::Test {
  protected:
    void SetUp() override {
        // The port threads' hand-overs run on the event loop, as the application's do.
        loop.SetWakeUp([this] {
            QMetaObject::invokeMethod(
                &receiver, [this] { loop.RunPending(); }, Qt::QueuedConnection);
        });
        slave.SetHoldingRegister(0, 1234);
        Configure({"Level", "Setpoint"});
        SessionSettings settings;
        settings.configDir = dir.path();
        settings.VersionText = "2.0.0.1";
        session = std::make_unique<Session>(loop, observer, std::move(settings));
        session->FormCreate();
        adapter = std::make_unique<SessionAdapter>(*session);
        server = std::make_unique<BusServer>(*adapter, BusConnection::OpenAddress(bus.address()));
        QString error;
        ASSERT_TRUE(server->Start(&error)) << error.toStdString();
        ASSERT_TRUE(Serve([&] { return ReadQuality(*adapter, 1) == 0; })) << "no first poll";
    }
    void TearDown() override {
        server.reset();
        adapter.reset();
        session.reset();
        loop.Close();
    }

    // Holding registers 1, 2, ... of the slave, named as given.
    void Configure(const std::vector<std::string>& names) {
        std::string ini = "[common]\ncount=" + std::to_string(names.size()) +
                          "\nLogFile=" + (dir / "modbus.log").string() +
                          "\n[ports]\nCOM1=" + pty.slavePath() + "\n";
        // Section number, point ID and Address run together from 1: "Setpoint" is Item2 with
        // Address=2, which is register 1 in the slave. Every point sits on COM1, so one port is in
        // use however many names are given.
        for (std::size_t i = 0; i < names.size(); ++i) {
            ini += "[Item" + std::to_string(i + 1) + "]\nEnabled=1\nKT=" + names[i] +
                   "\nCOMPort=1\nModbusID=" + std::to_string(kSlave) +
                   "\nRegisterType=4\nBaudRate=115200\nStopBits=1\nDataBits=8\nAddress=" +
                   std::to_string(i + 1) + "\nMult=1\n";
        }
        // Replaces the whole file, so a test can call Configure again while the session runs and
        // then restart on the new contents.
        dir.Write("readdata.ini", ini);
    }

    // Runs the event loop until done holds or 30 s have passed.
    bool Serve(const std::function<bool()>& done) {
        QDeadlineTimer deadline(30000);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return done();
    }
    // Runs a client program to its end while the server serves.
    RunResult Client(std::vector<std::string> argv) {
        test::ChildProcess child(argv, bus.environment(), dir / "client.out", dir / "client.err");
        Serve([&] { return !child.Running(); });
        return {child.Wait(std::chrono::seconds(5)).value_or(-1), child.Out(), child.Err()};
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
    TaskLoop loop;
    QObject receiver;
    ClosingObserver observer;
    std::unique_ptr<Session> session;
    std::unique_ptr<SessionAdapter> adapter;
    std::unique_ptr<BusServer> server;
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
    // The write is followed in two stages, each with the loop running: first the value reaches the
    // slave's register 1, then reading point 2 gives it back.
    EXPECT_TRUE(Serve([&] { return slave.HoldingRegister(1) == 77; }));
    EXPECT_TRUE(Serve([&] {
        double value = 0;
        return SyncReadValue(*adapter, 2, value) && value == 77.0;
    }));
}

TEST_F(ALiveSessionOnTheBus, RestartsOnAnEditedFileWhileAnotherClientKeepsItsObject) {
    // These are shared between two threads, hence atomic; -1 stands for an answer that has not
    // come yet.
    std::atomic<bool> created{false};
    std::atomic<bool> restarted{false};
    std::atomic<int> portsAfter{-1};
    std::atomic<int> nameAfter{-1};
    // BusClient's calls block, so this client needs its own thread while the main one serves. It
    // holds its object, without calling it, until the restart is over.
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
    // The object must exist before the restart, or the test would not show that it survives one.
    ASSERT_TRUE(Serve([&] { return created.load(); }));
    // "Flow" becomes the third point, so the ID looked up after the restart must be 3; the port
    // count stays 1.
    Configure({"Level", "Setpoint", "Flow"});
    const RunResult run = Velkaroctl({"restart"});
    EXPECT_EQ(run.status, 0) << run.err;
    restarted = true;
    // Both late calls are answered by this loop. nameAfter is stored last, so once it has changed
    // both results are there. Joining first would deadlock: this thread would wait for a client
    // that waits for its answer.
    Serve([&] { return nameAfter != -1; });
    keeping.join();
    EXPECT_EQ(portsAfter, 1);
    EXPECT_EQ(nameAfter, 3);
    EXPECT_NE(Log().find(" - Restarting Velkaro ..."), std::string::npos);
}

TEST_F(ALiveSessionOnTheBus, KillAnswersItsCallerThenEndsTheSessionWithTheShutdownEntries) {
    const RunResult run = Velkaroctl({"kill"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Serve([&] { return observer.splashClosed == 1; }));
    EXPECT_EQ(session->Database(), nullptr);
    EXPECT_NE(Log().find(" - Closing Velkaro Session ..."), std::string::npos);
    EXPECT_NE(Log().find("  Working Time : "), std::string::npos);
}

}  // namespace
}  // namespace velkaro
