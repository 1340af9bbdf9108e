// The session in-process, with the test thread as the main thread: close requests, restarts
// over running port threads, failed starts, and the working-time arithmetic.
#include "main/Session.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "main/OleDate.h"
#include "main/WorkingTime.h"
#include "tests/support/CaseName.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;

// Runs a Session from the test thread against a libmodbus slave on a pseudo-terminal, and judges
// it by its log, its observer and the slave's count of answers. A test writes readdata.ini, builds
// the session and starts it with FormCreate; once answers come in, it stops, restarts or destroys
// the session while its port thread is at work. The shared TaskLoop serves the waits, and a client
// thread uses it to bring a second restart into one in progress. The working-time arithmetic is
// tested apart, without a session.
struct WorkedCase {
    const char* what;
    double seconds;
    WorkingTime expected;
};

class WorkingTimeOf : public testing::TestWithParam<WorkedCase> {};

// The start is a day number with a fraction, so 86399 seconds later the date has changed from
// 46000 to 46001. The result is still 0 days, 23 hours and 59 minutes, because the length of the
// span counts.
TEST_P(WorkingTimeOf, DropsSecondsAndRoundsNothing) {
    const double start = 46000.25;
    const WorkingTime t = WorkingTimeBetween(start, start + GetParam().seconds / 86400.0);
    EXPECT_EQ(t.days, GetParam().expected.days);
    EXPECT_EQ(t.hours, GetParam().expected.hours);
    EXPECT_EQ(t.minutes, GetParam().expected.minutes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkingTimeOf,
    testing::Values(
        WorkedCase{"nothing", 0, {0, 0, 0}}, WorkedCase{"59 seconds", 59, {0, 0, 0}},
        WorkedCase{"1 day 2 hours 3 minutes 50 seconds", 86400 + 2 * 3600 + 3 * 60 + 50, {1, 2, 3}},
        WorkedCase{"23 hours 59 minutes 59 seconds", 86399, {0, 23, 59}}),
    test::CaseName());

TEST(WorkingTimeEntry, ReadsAsTheLogWritesIt) {
    EXPECT_EQ(WorkingTimeEntryText({1, 2, 3}), "1 Days, 2 Hours, 3 Minutes.");
}

class RecordingObserver : public SessionObserver {
  public:
    void SetPointCount(int32_t n) override { pointCount = n; }
    void SetStatusText(const std::string& text) override { status = text; }
    void CloseSplash() override { ++splashClosed; }
    // Starts at -1, which is no possible count, so a session that reported nothing differs from
    // one with 0 points.
    int32_t pointCount = -1;
    std::string status;
    int splashClosed = 0;
};

class SessionTest : public testing::Test {
  protected:
    SessionTest() : slave(pty.masterFd(), 1) {}

    // Puts all points on COM1, so a session has one port thread however many points it is given. A
    // running session takes up the new file with its next StartSession.
    void Configure(int points, const std::string& mult = "1") {
        std::string ini = "[common]\ncount=" + std::to_string(points) +
                          "\nLogFile=" + (dir / "modbus.log").string() +
                          "\n[ports]\nCOM1=" + pty.slavePath() + "\n";
        for (int i = 1; i <= points; ++i) {
            ini += "[Item" + std::to_string(i) +
                   "]\nEnabled=1\nCOMPort=1\nBaudRate=115200\n"
                   "StopBits=1\nDataBits=8\nAddress=" +
                   std::to_string(i) + "\nMult=" + mult + "\n";
        }
        dir.Write("readdata.ini", ini);
    }
    std::unique_ptr<Session> Make() {
        SessionSettings settings;
        settings.configDir = dir.path();
        settings.VersionText = "2.0.0.1";
        settings.errors = &errors;
        return std::make_unique<Session>(loop, observer, std::move(settings));
    }
    // Needs three more answers than at the call, so a single exchange already under way does not
    // pass for continued polling.
    bool PollsAgain() {
        const int before = slave.Answered();
        return loop.WaitProcessingEvents([&] { return slave.Answered() > before + 2; }, 20s);
    }
    std::string Log() { return test::TempDir::ReadAll(dir / "modbus.log"); }

    test::TempDir dir;
    test::PtyPair pty;
    test::LibmodbusSlave slave;
    TaskLoop loop;
    RecordingObserver observer;
    std::ostringstream errors;
};

// The observer is not asked at the first request, which ends only the polling. The points and
// queues go with the second.
TEST_F(SessionTest, FirstCloseRequestStopsPollingAndTheSecondEndsTheSession) {
    Configure(2);
    auto session = Make();
    session->FormCreate();
    EXPECT_EQ(observer.pointCount, 2);
    ASSERT_TRUE(PollsAgain());

    session->CloseRequest();
    EXPECT_TRUE(session->Stopped());
    EXPECT_EQ(observer.splashClosed, 0);
    ASSERT_NE(session->Database(), nullptr);  // values stay readable

    session->CloseRequest();
    EXPECT_EQ(observer.splashClosed, 1);
    EXPECT_EQ(session->Database(), nullptr);  // clients now find no ports and no points
    EXPECT_EQ(session->Queues(), nullptr);
    EXPECT_NE(Log().find("Closing Velkaro Session"), std::string::npos);
}

TEST_F(SessionTest, ExitEndsAtOnce) {
    Configure(1);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(PollsAgain());
    session->BitBtn2Click();
    EXPECT_EQ(observer.splashClosed, 1);
    EXPECT_EQ(session->ThreadCount(), 0u);
}

// The thread count stays 1 with 5 points; a port thread surviving from before the restart would
// make it 2.
TEST_F(SessionTest, RestartReplacesRunningPortThreadsAndKeepsPolling) {
    Configure(3);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(PollsAgain());
    const double firstStart = session->StartTime();
    Configure(5);
    EXPECT_TRUE(session->StartSession(false));
    EXPECT_EQ(observer.pointCount, 5);
    EXPECT_GE(session->StartTime(), firstStart);
    EXPECT_EQ(session->ThreadCount(), 1u);
    EXPECT_TRUE(PollsAgain());
}

// The failed start must also clear Starting(), since a start in progress makes StartSession return
// at once and the mended file would not be read.
TEST_F(SessionTest, FailedStartIsReportedAndReleasedSoThatAMendedFileStarts) {
    Configure(1, "abc");
    auto session = Make();
    session->FormCreate();
    EXPECT_FALSE(session->Starting());
    EXPECT_EQ(session->ThreadCount(), 0u);
    EXPECT_EQ(observer.status, "UNKNOWN_ERROR. Total Errors : 1");
    EXPECT_NE(errors.str().find("[Item1] Mult: \"abc\" is not a number"), std::string::npos);

    Configure(1);
    EXPECT_TRUE(session->StartSession(false));
    EXPECT_TRUE(PollsAgain());
}

TEST_F(SessionTest, RestartRequestedDuringARestartDoesNothing) {
    Configure(1);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(PollsAgain());
    // A client's restart that the main thread serves while it waits in the restart's pause.
    bool nestedResult = false;
    bool nestedStarting = false;
    std::thread client([&] {
        // Runs on the main thread, inside the pause of the StartSession below. The join after it
        // processes no events, so the request has to be served by then.
        loop.Synchronize([&] {
            nestedStarting = session->Starting();
            nestedResult = session->StartSession(false);
        });
    });
    EXPECT_TRUE(session->StartSession(false));
    client.join();
    EXPECT_TRUE(nestedStarting);
    EXPECT_TRUE(nestedResult);  // returned at once, as for a start in progress
    const std::string log = Log();
    std::size_t restarts = 0;
    for (std::size_t at = log.find("Restarting Velkaro"); at != std::string::npos;
         at = log.find("Restarting Velkaro", at + 1)) {
        ++restarts;
    }
    EXPECT_EQ(restarts, 1u);
    EXPECT_TRUE(PollsAgain());
}

// The observer's count stays 0 because destruction stops the threads without going through the
// closing question.
TEST_F(SessionTest, DestroyingARunningSessionStopsItsThreadsFirst) {
    Configure(4);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(PollsAgain());
    session.reset();
    EXPECT_EQ(observer.splashClosed, 0);
}

}  // namespace
}  // namespace velkaro
