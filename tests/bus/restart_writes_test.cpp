// Writes that meet a restart, on the real session polling a libmodbus slave on a
// pseudo-terminal. A write that comes in the restart's pause, or still waits in its queue at the
// teardown, goes to the new session's point of the same port, slave, kind and address, converted
// for that point; one whose point is gone, or that the new point cannot take, is refused and
// told why; one already on the line is not sent again. Every write is told once. busctl is the
// client where the bus can carry the call; in the pause the write is the call's own function.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "automation/PointsWrite.h"
#include "bus/PointsObject.h"
#include "interface/Velkaro2_TLB.h"
#include "tests/support/BusctlPoints.h"
#include "tests/support/CaseName.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/LiveSession.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ServeLoop.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using nlohmann::json;

constexpr int kSlave = 200;
constexpr uint16_t kUntouched = 7;  // the slave's register before any write

const std::string kFastLine = "BaudRate=115200\nDataBits=8\nStopBits=1\n";

// The items of readdata.ini. Dead is read on demand only, at 50 baud, on a line where nobody
// answers: a write to it is sent at once and then waits far longer than a restart.
std::string Setpoint(const std::string& Mult) {
    return "KT=Setpoint\nCOMPort=1\nModbusID=200\nRegisterType=4\nAddress=1\nMult=" + Mult + "\n" +
           kFastLine;
}
const std::string kSwitch =
    "KT=Switch\nCOMPort=1\nModbusID=200\nRegisterType=0\nAddress=3\n" + kFastLine;
const std::string kLevel =
    "KT=Level\nCOMPort=1\nModbusID=200\nRegisterType=3\nAddress=5\n" + kFastLine;
const std::string kDead =
    "KT=Dead\nCOMPort=2\nModbusID=1\nRegisterType=4\nAddress=1\nBaudRate=50\nDataBits=8\n"
    "StopBits=1\nRequestToRead=N\n";

// What busctl printed as the call's answer; null when it printed none.
json BusctlAnswer(test::ChildProcess& client) {
    const json out = json::parse(client.Out(), nullptr, false);
    return out.is_object() ? out["data"] : json();
}

// The answers one write was given.
struct Told {
    std::vector<WriteAnswer> answers;
    WriteAnswered Record() {
        return [this](const WriteAnswer& answer) { answers.push_back(answer); };
    }
};

// At first Setpoint (ID 1, Mult 0.5), Switch (ID 2) and Dead (ID 3).
class WritesMeetingARestart : public testing::Test {
  protected:
    void SetUp() override {
        slave.SetHoldingRegister(0, kUntouched);
        Configure({Setpoint("0.5"), kSwitch, kDead});
        live = std::make_unique<test::LiveSession>(dir.path(), observer);
        adapter = &live->adapter();
        connection = BusConnection::OpenAddress(bus.address());
        std::string error;
        ASSERT_TRUE(connection->RequestName(tlb::kBusName, &error)) << error;
        points = std::make_unique<PointsObject>(*connection, *adapter);
        ASSERT_TRUE(points->Start(&error)) << error;
        ASSERT_TRUE(test::Serve([&] { return ReadQuality(*adapter, 1) == 0; })) << "no poll";
    }
    void TearDown() override { EndSession(); }
    // Whatever the session would still tell comes now.
    void EndSession() {
        points.reset();
        connection.reset();
        live.reset();
    }

    void Configure(const std::vector<std::string>& items) {
        std::string ini = "[common]\ncount=" + std::to_string(items.size()) +
                          "\nLogFile=" + (dir / "modbus.log").string() +
                          "\n[ports]\nCOM1=" + pty.slavePath() + "\nCOM2=" + silent.slavePath() +
                          "\nCOM2Pause=0\n";
        for (std::size_t i = 0; i < items.size(); ++i) {
            ini += "[Item" + std::to_string(i + 1) + "]\nEnabled=1\n" + items[i];
        }
        dir.Write("readdata.ini", ini);
    }
    // Restarts from the current file with step run in the restart's pause, as a client's call
    // served meanwhile; true once the new session runs.
    bool RestartMeeting(const std::function<void()>& step) {
        Session& session = live->session();
        live->loop().Post([&session, step] {
            EXPECT_EQ(session.State(), Lifecycle::Restarting);
            EXPECT_TRUE(session.Stopped()) << "the old ports still poll";
            step();
        });
        return Restart(*adapter);
    }
    bool Answered(const Told& told) {
        return test::Serve([&] { return !told.answers.empty(); });
    }
    std::string Log() { return test::TempDir::ReadAll(dir / "modbus.log"); }
    // Whether the log holds the entry as a whole line.
    bool Logged(const std::string& entry) {
        const std::string log = Log() + "\r\n";
        return log.find("\r\n" + entry + "\r\n") != std::string::npos;
    }

    std::vector<std::string> BusctlCall(const std::vector<std::string>& method) {
        return test::BusctlPointsCall(bus, method);
    }
    // The frames that the server sent on the silent line so far, each of eight bytes (nobody
    // answers, so nothing else is there): their function codes in order.
    std::vector<uint8_t> SilentLineFunctions() {
        // Taken as soon as they are there: a port that clears its line discards what the
        // other end has not read.
        pollfd waiting{silent.masterFd(), POLLIN, 0};
        while (poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0) {
            uint8_t buffer[256];
            const ssize_t n = read(silent.masterFd(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            silentBytes.insert(silentBytes.end(), buffer, buffer + n);
        }
        std::vector<uint8_t> functions;
        for (std::size_t at = 0; at + 8 <= silentBytes.size(); at += 8) {
            functions.push_back(silentBytes[at + 1]);
        }
        return functions;
    }

    test::PrivateBus bus;
    test::TempDir dir;
    test::PtyPair pty;
    test::PtyPair silent;  // nobody at its other end
    std::vector<uint8_t> silentBytes;
    test::LibmodbusSlave slave{pty.masterFd(), kSlave};
    SessionObserver observer;
    std::unique_ptr<test::LiveSession> live;
    SessionAdapter* adapter = nullptr;
    std::unique_ptr<BusConnection> connection;
    std::unique_ptr<PointsObject> points;
};

struct PauseCase {
    const char* what;
    std::vector<std::string> next;  // the items of the file that the restart reads
    const char* reason;             // how the answer begins; "" for a confirmed write
    uint16_t raw;                   // what the slave's register holds after the answer
    const char* logged;             // the log's entry of a write not sent, or ""
};

class AWriteInTheRestartPause : public WritesMeetingARestart,
                                public testing::WithParamInterface<PauseCase> {};

// Setpoint is written 10 (raw 20 as the old file scales it) while the restart pauses.
TEST_P(AWriteInTheRestartPause, GoesToThePointOfTheSamePlaceOrIsRefusedWithItsReason) {
    Configure(GetParam().next);
    Told told;
    ASSERT_TRUE(RestartMeeting([&] { WritePoint(*adapter, 1, 10.0, told.Record()); }));
    ASSERT_TRUE(Answered(told));
    const WriteAnswer answer = told.answers.front();
    const std::string reason = GetParam().reason;
    EXPECT_EQ(answer.ok, reason.empty()) << answer.reason;
    EXPECT_EQ(answer.reason.rfind(reason, 0), 0u) << answer.reason;
    EXPECT_EQ(slave.HoldingRegister(0), GetParam().raw);
    EXPECT_FALSE(slave.Coil(2)) << "another point of the new file was written";
    const std::string logged = GetParam().logged;
    if (logged.empty()) {
        EXPECT_EQ(Log().find("  Write not"), std::string::npos) << Log();
    } else {
        EXPECT_TRUE(Logged(logged)) << Log();
    }
    EndSession();
    EXPECT_EQ(told.answers.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AWriteInTheRestartPause,
    testing::Values(
        PauseCase{"the same file", {Setpoint("0.5"), kSwitch, kDead}, "", 20, ""},
        PauseCase{"an item inserted above it and its scaling changed",
                  {kLevel, Setpoint("0.25"), kSwitch, kDead},
                  "",
                  40,
                  ""},
        PauseCase{"its item removed, so that another point has its ID",
                  {kSwitch, kDead},
                  "session ended: the write was not sent",
                  kUntouched,
                  "  Write not sent, the session ended : ID 1 (Setpoint), value 20"},
        PauseCase{"scaled so that no raw value gives it",
                  {Setpoint("0.0001"), kSwitch, kDead},
                  "out of range: no raw value from 0 to 65535 gives 10.000000 as the restarted "
                  "session scales the point",
                  kUntouched,
                  "  Write not sent, out of range for the restarted session's point : ID 1 "
                  "(Setpoint), value 20"}),
    test::CaseName());

TEST_F(WritesMeetingARestart, WritesInThePauseGoOutInTheirOrderAndEachIsToldOnce) {
    Configure({kLevel, Setpoint("0.25"), kSwitch, kDead});  // Setpoint is ID 2 now, Switch 3
    Told first;
    Told last;
    Told coil;
    ASSERT_TRUE(RestartMeeting([&] {
        EXPECT_TRUE(ASyncWriteValue(*adapter, 1, 3.0));  // told nobody
        WritePoint(*adapter, 1, 1.0, first.Record());
        WritePointRaw(*adapter, 2, 1, coil.Record());
        WritePoint(*adapter, 1, 2.0, last.Record());
    }));
    ASSERT_TRUE(Answered(last));
    const int answeredThen = slave.Answered();
    ASSERT_EQ(first.answers.size(), 1u);
    ASSERT_EQ(coil.answers.size(), 1u);
    for (const Told* told : {&first, &coil, &last}) {
        EXPECT_TRUE(told->answers.front().ok) << told->answers.front().reason;
    }
    EXPECT_TRUE(slave.Coil(2));
    EXPECT_EQ(slave.HoldingRegister(0), 8);  // 2 / 0.25: the last write came last
    // Before two more cyclic requests anything still queued would have gone out.
    ASSERT_TRUE(test::Serve([&] { return slave.Answered() > answeredThen + 2; }));
    EXPECT_EQ(slave.HoldingRegister(0), 8);
    EndSession();
    for (const Told* told : {&first, &coil, &last}) {
        EXPECT_EQ(told->answers.size(), 1u);
    }
}

TEST_F(WritesMeetingARestart, AWriteOnTheLineWhenTheRestartComesIsToldSoAndNotSentAgain) {
    test::ChildProcess write(BusctlCall({"Write", "qd", "3", "5"}), bus.environment(),
                             dir / "write.out", dir / "write.err");
    ASSERT_TRUE(test::Serve([&] { return !SilentLineFunctions().empty(); }))
        << "the write never went out";
    ASSERT_TRUE(Restart(*adapter));
    ASSERT_TRUE(test::Serve([&] { return !write.Running(); }));
    EXPECT_EQ(BusctlAnswer(write),
              json::parse(R"([false, "session ended: the write was sent, but its slave had not )"
                          R"(confirmed it"])"))
        << write.Out() << write.Err();
    EXPECT_TRUE(Logged("  Write not confirmed, the session ended : ID 3 (Dead), value 5")) << Log();
    // A read queued now goes out after whatever the restart had carried to the port.
    ASSERT_TRUE(ASyncRead(*adapter, 3));
    ASSERT_TRUE(test::Serve([&] { return SilentLineFunctions().size() >= 2; }));
    EXPECT_EQ(SilentLineFunctions(), (std::vector<uint8_t>{0x06, 0x03}));
}

TEST_F(WritesMeetingARestart, AWriteQueuedWhilePollingWasStoppedIsSentByTheRestartedSession) {
    live->session().CloseRequest();  // the first close request stops the polling
    ASSERT_TRUE(live->session().Stopped());
    test::ChildProcess write(BusctlCall({"Write", "qd", "1", "12.5"}), bus.environment(),
                             dir / "write.out", dir / "write.err");
    ASSERT_TRUE(test::Serve([&] { return adapter->Queues()->WritesQueued(1); }));
    Configure({kLevel, Setpoint("0.25"), kSwitch, kDead});
    ASSERT_TRUE(Restart(*adapter));
    ASSERT_TRUE(test::Serve([&] { return !write.Running(); }));
    EXPECT_EQ(BusctlAnswer(write), json::parse(R"([true, ""])")) << write.Out() << write.Err();
    EXPECT_EQ(slave.HoldingRegister(0), 50);  // 12.5 / 0.25
}

}  // namespace
}  // namespace velkaro
