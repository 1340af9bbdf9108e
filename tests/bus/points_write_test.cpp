// Velkaro2.IPoints.Write on the real session polling a libmodbus slave on a pseudo-terminal:
// the answer comes when the slave has confirmed the write, refused it or missed it, and the
// server serves other clients meanwhile. busctl and velkaroctl are the clients.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bus/PointsObject.h"
#include "interface/Velkaro2_TLB.h"
#include "tests/support/BusctlPoints.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/LiveSession.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ServeLoop.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using nlohmann::json;
using test::RunResult;

// Runs real clients against a server living in this process. The fixture writes a three-item
// configuration, starts the session, claims the bus name and waits for a first good poll, so each
// test begins with a working point 1. A call then travels from a client process over the private
// bus to PointsObject, through the adapter to the port, and its answer comes back the same way.
// Tests check both that answer and the slave's registers. Clients must run while the event loop is
// served, so they go through ServeClient, or ChildProcess with Serve.
constexpr int kSlave = 200;

// Setpoint (ID 1) and Level (ID 2, an input register) on COM1 with the slave; Dead (ID 3) on
// COM2 at 1200 baud, where nobody answers: each of its requests waits long for nothing.
class WritesOnALiveSession : public testing::Test {
  protected:
    void SetUp() override {
        // An item's number is the point ID the tests use, and count must cover all three. Mult=0.5
        // on Item1 makes a value twice as large in raw terms: 10 is sent as 20.
        dir.Write("readdata.ini",
                  "[common]\ncount=3\nLogFile=" + (dir / "modbus.log").string() +
                      "\n[ports]\nCOM1=" + pty.slavePath() + "\nCOM2=" + silent.slavePath() +
                      "\n[Item1]\nEnabled=1\nKT=Setpoint\nCOMPort=1\nModbusID=200\n"
                      "RegisterType=4\nAddress=1\nMult=0.5\nBaudRate=115200\nDataBits=8\n"
                      "StopBits=1\n[Item2]\nEnabled=1\nKT=Level\nCOMPort=1\nModbusID=200\n"
                      "RegisterType=3\nAddress=1\nBaudRate=115200\nDataBits=8\nStopBits=1\n"
                      "[Item3]\nEnabled=1\nKT=Dead\nCOMPort=2\nModbusID=1\nRegisterType=4\n"
                      "Address=1\nBaudRate=1200\nDataBits=8\nStopBits=1\n");
        // The session takes its items from the directory, so the file has to be written before
        // this line.
        live = std::make_unique<test::LiveSession>(dir.path(), observer);
        adapter = &live->adapter();
        connection = BusConnection::OpenAddress(bus.address());
        std::string error;
        ASSERT_TRUE(connection->RequestName(tlb::kBusName, &error)) << error;
        points = std::make_unique<PointsObject>(*connection, *adapter);
        ASSERT_TRUE(points->Start(&error)) << error;
        // Quality 0 means that point 1 has been read well; without this wait a test could write
        // before the line to the slave works.
        ASSERT_TRUE(test::Serve([&] { return ReadQuality(*adapter, 1) == 0; })) << "no poll";
    }
    // Users go before what they use: PointsObject was built on the connection and on the adapter,
    // which belongs to the live session. It also runs when an ASSERT in SetUp failed, where
    // resetting an empty pointer does nothing.
    void TearDown() override {
        points.reset();
        connection.reset();
        live.reset();
    }

    std::vector<std::string> BusctlCall(const std::vector<std::string>& method) {
        return test::BusctlPointsCall(bus, method);
    }
    // busctl's JSON reply holds the method's results as an array under "data". A client that
    // failed is reported here and gives null, as its output need not be JSON.
    json Answer(const RunResult& run) {
        EXPECT_EQ(run.status, 0) << run.err;
        return run.status == 0 ? json::parse(run.out)["data"] : json();
    }
    json Call(const std::vector<std::string>& method) {
        return Answer(test::ServeClient(BusctlCall(method), bus.environment(), dir.path()));
    }
    RunResult Velkaroctl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {VELKAROCTL};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::ServeClient(argv, bus.environment(), dir.path());
    }

    test::PrivateBus bus;
    test::TempDir dir;
    test::PtyPair pty;
    test::PtyPair silent;  // nobody at its other end
    // Built from the descriptor of pty, which must therefore stay declared above it.
    test::LibmodbusSlave slave{pty.masterFd(), kSlave};
    SessionObserver observer;
    std::unique_ptr<test::LiveSession> live;
    // Borrowed from live, and dangling once live is reset.
    SessionAdapter* adapter = nullptr;
    std::unique_ptr<BusConnection> connection;
    std::unique_ptr<PointsObject> points;
};

TEST_F(WritesOnALiveSession, AnswersOnceTheSlaveHasConfirmedTheWrite) {
    EXPECT_EQ(Call({"Write", "qd", "1", "38.5"}), json::parse(R"([true, ""])"));
    EXPECT_EQ(slave.HoldingRegister(0), 77);  // 38.5 / 0.5: written before the answer
    // WriteRaw skips the scaling, so 1234 arrives unchanged although Mult is 0.5. The register
    // index counts from 0 where Address counts from 1.
    EXPECT_EQ(Call({"WriteRaw", "qt", "1", "1234"}), json::parse(R"([true, ""])"));
    EXPECT_EQ(slave.HoldingRegister(0), 1234);
}

TEST_F(WritesOnALiveSession, SaysWhyAWriteFailed) {
    slave.AnswerWithException(2);
    EXPECT_EQ(Call({"Write", "qd", "1", "1"}),
              json::parse(R"([false, "refused with exception code 2"])"));
    slave.AnswerWithException(0);
    // Dead is on the other port, so its failure is silence and not the slave's exception. Only the
    // start of the reason is compared.
    const json dead = Call({"Write", "qd", "3", "1"});
    EXPECT_EQ(dead[0], false);
    EXPECT_EQ(dead[1].get<std::string>().rfind("no answer", 0), 0u) << dead;
}

TEST_F(WritesOnALiveSession, RefusesAtOnceWhatCannotBeWritten) {
    struct Case {
        std::vector<std::string> call;
        const char* reason;
    };
    // 40000 / 0.5 is 80000, above the 65535 a register holds, and -3 would be negative. The raw
    // argument is 64 bits wide on the bus ("t"), so 65536 reaches the server, which has to refuse
    // it itself. Point 2 exists but is an input register, and is refused in the same words as ID
    // 99, which has no item.
    for (const Case& c : {Case{{"Write", "qd", "1", "40000"}, "out of range"},
                          Case{{"Write", "qd", "1", "-3"}, "out of range"},
                          Case{{"WriteRaw", "qt", "1", "65536"}, "out of range"},
                          Case{{"Write", "qd", "2", "1"}, "unknown point"},
                          Case{{"Write", "qd", "99", "1"}, "unknown point"}}) {
        const json answer = Call(c.call);
        EXPECT_EQ(answer[0], false) << c.call[3];
        EXPECT_EQ(answer[1].get<std::string>().rfind(c.reason, 0), 0u) << answer;
    }
    EXPECT_EQ(slave.HoldingRegister(0), 0) << "something was written";
}

// A write to Dead waits two response times at 1200 baud (well over a second) for nothing;
// a read of every point meanwhile is answered at once.
TEST_F(WritesOnALiveSession, ServesOtherClientsWhileAWriteWaitsForItsSlave) {
    test::ChildProcess write(BusctlCall({"Write", "qd", "3", "5"}), bus.environment(),
                             dir / "write.out", dir / "write.err");
    // The condition never holds, so this just serves for 100 ms, giving the write time to reach
    // the server before the read is sent.
    test::Serve([] { return false; }, std::chrono::milliseconds(100));
    const RunResult read =
        test::ServeClient(BusctlCall({"ReadPoints", "aq", "0"}), bus.environment(), dir.path());
    EXPECT_EQ(read.status, 0) << read.err;
    // This is the proof that the read did not queue behind the write: the read has ended while the
    // writing client still waits.
    EXPECT_TRUE(write.Running()) << "the write was answered before its slave could";
    ASSERT_TRUE(test::Serve([&] { return !write.Running(); }));
    EXPECT_NE(write.Out().find("no answer"), std::string::npos) << write.Out() << write.Err();
}

TEST_F(WritesOnALiveSession, VelkaroctlSaysWhetherTheSlaveConfirmedAndEndsWithItsCode) {
    RunResult run = Velkaroctl({"write", "Setpoint", "10"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "write of 10 to point 1 (Setpoint) confirmed\n");
    EXPECT_EQ(slave.HoldingRegister(0), 20);

    // The code is given in hexadecimal here but told in decimal: 0x0B becomes 11. With --json the
    // error is an object on stderr, and its exit_code repeats the process's status.
    slave.AnswerWithException(0x0B);
    run = Velkaroctl({"--json", "write", "Setpoint", "11"});
    EXPECT_EQ(run.status, 1);
    const json error = json::parse(run.err);
    EXPECT_EQ(error["outcome"], "refused");
    EXPECT_EQ(error["reason"], "refused with exception code 11");
    EXPECT_EQ(error["exit_code"], 1);
}

}  // namespace
}  // namespace velkaro
