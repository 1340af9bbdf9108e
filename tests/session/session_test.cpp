// The session in-process, with the test thread as the main thread: close requests, restarts
// over running port threads, failed starts, and the working-time arithmetic.
#include "session/Session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/OleDate.h"
#include "session/WorkingTime.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeSerialPort.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/LibmodbusTcpSlave.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;

// Drives a Session from the test thread against Modbus slaves or a fake line, and judges it by its
// log, its observer and the registers the slave holds. A session test writes readdata.ini, builds
// the session, starts it with FormCreate and, in most cases, waits for answers, so that stops and
// restarts meet port threads at work. Waits go through the shared TaskLoop, since requests from
// other threads run only while the main thread processes events; Meanwhile uses this to slip a
// request into a stop or restart in progress. Parameterised suites cover the working-time
// arithmetic and failing reloads.
struct WorkedCase {
    const char* what;
    double seconds;
    WorkingTime expected;
};

class WorkingTimeOf : public testing::TestWithParam<WorkedCase> {};

// Both times are counted in days, so the seconds are divided by 86400 before they are added. The
// third case, 93830 seconds, is 1 day and 7430 seconds, hence 2 hours, 3 minutes and 50 seconds;
// the 50 are dropped, not rounded up to a fourth minute.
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

// Keeps the last values the session reported and answers its termination question: CloseSplash
// returns true to let the session end, false when keepRunning is set. It counts the call either
// way, so splashClosed tells how often the session asked, not how often it ended.
class RecordingObserver : public SessionObserver {
  public:
    void SetPointCount(int32_t n) override { pointCount = n; }
    void SetStatusText(const std::string& text) override { status = text; }
    bool CloseSplash() override {
        ++splashClosed;
        return !keepRunning;
    }
    bool keepRunning = false;  // the user answers No to the termination question
    int32_t pointCount = -1;
    std::string status;
    int splashClosed = 0;
};

// The session is a local of the test body and so is destroyed before these members. That order
// matters, because it is given the loop, the observer and the error stream and may still have
// threads running when its destructor begins.
class SessionTest : public testing::Test {
  protected:
    // pty is declared before slave and so exists when its descriptor is handed over; with slave
    // declared first, this would read a member not yet built.
    SessionTest() : slave(pty.masterFd(), 1) {}

    // points on COM1, where the slave answers at once; with a slow stop, one more point on
    // COM2, whose slave never answers at 50 baud: its port thread always waits out a long
    // response time, so that stopping it takes most of a second.
    void Configure(int points, const std::string& mult = "1", bool slowStop = false) {
        const int count = points + (slowStop ? 1 : 0);
        // Naming COM2 here starts no thread by itself: without the slow point the tests still
        // count one port thread.
        std::string ini = "[common]\ncount=" + std::to_string(count) +
                          "\nLogFile=" + (dir / "modbus.log").string() +
                          "\n[ports]\nCOM1=" + pty.slavePath() + "\nCOM2=" + silent.slavePath() +
                          "\n";
        // Points take the addresses 1, 2, 3 and so on, which the slave holds as registers 0, 1, 2:
        // the write tests read the value for ID 1 back from HoldingRegister(0).
        for (int i = 1; i <= points; ++i) {
            ini += "[Item" + std::to_string(i) +
                   "]\nEnabled=1\nCOMPort=1\nBaudRate=115200\n"
                   "StopBits=1\nDataBits=8\nRegisterType=4\nAddress=" +
                   std::to_string(i) + "\nMult=" + mult + "\n";
        }
        if (slowStop) {
            ini += "[Item" + std::to_string(count) +
                   "]\nEnabled=1\nCOMPort=2\nBaudRate=50\nStopBits=1\nDataBits=8\n"
                   "RegisterType=4\nAddress=1\n";
        }
        dir.Write("readdata.ini", ini);
    }
    // The session is built but not started. FormCreate does the first start, so Configure has to
    // come before it.
    std::unique_ptr<Session> Make() {
        SessionSettings settings;
        settings.configDir = dir.path();
        settings.VersionText = "2.0.0.1";
        settings.errors = &errors;
        return std::make_unique<Session>(loop, observer, std::move(settings));
    }
    // Counts from the answers given so far, so it proves that polling goes on now. With 10
    // answered it waits for 13, and one answer already under way at the call is not enough.
    // Returns false if 20 seconds pass first.
    bool PollsAgain() {
        const int before = slave.Answered();
        return loop.WaitProcessingEvents([&] { return slave.Answered() > before + 2; }, 20s);
    }
    std::string Log() { return test::TempDir::ReadAll(dir / "modbus.log"); }
    std::size_t Logged(const std::string& piece) {
        const std::string log = Log();
        std::size_t n = 0;
        for (std::size_t at = log.find(piece); at != std::string::npos;
             at = log.find(piece, at + 1)) {
            ++n;
        }
        return n;
    }
    // The log ends with the closing pair, and holds it once.
    void ExpectOneClosingPairAtTheEnd() {
        EXPECT_EQ(Logged("Closing Velkaro Session"), 1u) << Log();
        const std::string log = Log();
        // The pattern takes in both lines of the pair and stops before the minutes, which depend
        // on how long the test ran.
        const std::size_t closing =
            log.rfind(" - Closing Velkaro Session ...\r\n  Working Time : 0 Days, 0 Hours, ");
        ASSERT_NE(closing, std::string::npos) << log;
        // Entries begin with a line break rather than end with one, so a break after the working
        // time would mean that something was logged later.
        EXPECT_EQ(log.find("\r\n", log.find("Working Time", closing)), std::string::npos) << log;
    }
    // Runs request on the main thread while it waits in whatever it does next; Join() serves
    // it afterwards if the main thread never waited.
    class Meanwhile {
      public:
        // thread_ is declared last, so loop_ and done_ are ready when the new thread starts to use
        // them. The request runs on the main thread, which is why it can call the session and
        // write the test's local variables without a lock.
        Meanwhile(TaskLoop& loop, std::function<void()> request)
            : loop_(loop), thread_([this, request = std::move(request)] {
                  loop_.Synchronize([&] {
                      request();
                      done_ = true;
                  });
              }) {}
        ~Meanwhile() { Join(); }
        // Processes events before joining: the thread stays in Synchronize until the main thread
        // serves it, so a plain join could leave each waiting for the other. A second call, as
        // from the destructor after an explicit Join, finds done_ set and nothing to join.
        void Join() {
            loop_.WaitProcessingEvents([&] { return done_.load(); }, 20s);
            if (thread_.joinable()) {
                thread_.join();
            }
        }

      private:
        TaskLoop& loop_;
        std::atomic<bool> done_{false};
        std::thread thread_;
    };

    test::TempDir dir;
    test::PtyPair pty;
    test::PtyPair silent;  // nobody answers behind it
    test::LibmodbusSlave slave;
    TaskLoop loop;
    RecordingObserver observer;
    std::ostringstream errors;
};

// The two requests differ by the state they meet. The first finds the session polling and stops
// only that, leaving the database in place; the second finds it stopped, asks the observer and
// lets go of points and queues.
TEST_F(SessionTest, FirstCloseRequestStopsPollingAndTheSecondEndsTheSession) {
    Configure(2);
    auto session = Make();
    EXPECT_TRUE(session->FormCreate());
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

// BitBtn2Click does in one call what takes two close requests, and no port thread is left when it
// returns.
TEST_F(SessionTest, ExitEndsAtOnce) {
    Configure(1);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(PollsAgain());
    session->BitBtn2Click();
    EXPECT_EQ(observer.splashClosed, 1);
    EXPECT_EQ(session->ThreadCount(), 0u);
}

// All points are on COM1, so one port thread is right for 3 points and for 5; a thread left over
// from before the restart would make it 2.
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

TEST_F(SessionTest, PollsAModbusTcpSlaveNamedInPortsAndStops) {
    test::LibmodbusTcpSlave tcpSlave;
    dir.Write("readdata.ini",
              "[common]\ncount=1\nLogFile=" + (dir / "modbus.log").string() +
                  "\n[ports]\nCOM1=tcp://127.0.0.1:" + std::to_string(tcpSlave.Port()) +
                  "\nCOM1NetworkDelay=0\n[Item1]\nEnabled=1\nCOMPort=1\n"
                  "BaudRate=9600\nStopBits=1\nDataBits=8\nRegisterType=4\n"
                  "Address=1\n");
    auto session = Make();
    session->FormCreate();
    EXPECT_TRUE(loop.WaitProcessingEvents([&] { return tcpSlave.Answered() > 3; }, 20s));
    session.reset();  // stops the port, which may be connecting or waiting for an answer
    // An exchange cut off by the stop must not be entered as a failed one.
    EXPECT_EQ(Logged("Error Detected"), 0u) << Log();
}

// The slave's line is a pseudo-terminal, which has no RS-485 mode: the session's port says so
// once and polls on.
TEST_F(SessionTest, PortsTakeTheirRs485KeysAndSayWhatTheDriverLacks) {
    Configure(1);
    std::string ini = test::TempDir::ReadAll(dir / "readdata.ini");
    // The 8 characters replaced are the section header and its line end, so the new keys come
    // first in the section and the mappings of COM1 and COM2 stay behind them.
    ini.replace(ini.find("[ports]\n"), 8, "[ports]\nCOM1RS485=1\nCOM2RS485=1\n");
    dir.Write("readdata.ini", ini);
    auto session = Make();
    session->FormCreate();
    EXPECT_TRUE(PollsAgain());
    session.reset();
    EXPECT_EQ(Logged("COM1 (" + pty.slavePath() + "): the driver has no RS-485 mode"), 1u) << Log();
    EXPECT_EQ(Logged("the driver has no RS-485 mode"), 1u) << Log();  // COM2 has no point
}

// One bad value fails the whole start, which shows in the result, the log, the observer's status
// and the error stream, and leaves no thread behind. Starting() has to be false again, or the next
// StartSession would return as if a start were in progress.
TEST_F(SessionTest, FailedStartIsReportedAndReleasedSoThatAMendedFileStarts) {
    Configure(1, "abc");
    auto session = Make();
    EXPECT_FALSE(session->FormCreate());
    EXPECT_FALSE(session->Starting());
    // The place of the mistake is the last entry, as a reload logs it.
    const std::string log = Log();
    EXPECT_EQ(log.substr(log.rfind("\r\n") + 2),
              "readdata.ini: [Item1] Mult: \"abc\" is not a number");
    EXPECT_EQ(session->ThreadCount(), 0u);
    EXPECT_EQ(observer.status, "UNKNOWN_ERROR. Total Errors : 1");
    EXPECT_NE(errors.str().find("[Item1] Mult: \"abc\" is not a number"), std::string::npos);

    Configure(1);
    EXPECT_TRUE(session->StartSession(false));
    EXPECT_TRUE(PollsAgain());
}

// StartSession pauses while processing events, and the client's call comes in there. The inner
// call sees Starting() and returns true without a second start, the outer one carries on, and the
// log has one restart entry instead of two.
TEST_F(SessionTest, RestartRequestedDuringARestartDoesNothing) {
    Configure(1);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(PollsAgain());
    // A client's restart that the main thread serves while it waits in the restart's pause.
    bool nestedResult = false;
    bool nestedStarting = false;
    std::thread client([&] {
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

// The stop arrives in the middle of StartSession and wins: the restart returns false and the
// session is Ended. The restart entry is not yet written during the pause, so the log has none,
// and its one start entry is that of FormCreate.
TEST_F(SessionTest, StopDuringARestartsPauseEndsTheApplicationInsteadOfTheRestart) {
    Configure(1);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(PollsAgain());
    Lifecycle seen{};
    Meanwhile stop(loop, [&] {
        seen = session->State();
        session->BitBtn2Click();
    });
    EXPECT_FALSE(session->StartSession(false));
    // Makes sure that the request has run before seen is read.
    stop.Join();
    EXPECT_EQ(seen, Lifecycle::Restarting);
    EXPECT_EQ(session->State(), Lifecycle::Ended);
    EXPECT_EQ(observer.splashClosed, 1);
    EXPECT_EQ(session->ThreadCount(), 0u);
    EXPECT_EQ(session->Database(), nullptr);
    EXPECT_EQ(Logged("Restarting Velkaro"), 0u);
    EXPECT_EQ(Logged("Starting Velkaro Session"), 1u);
    ExpectOneClosingPairAtTheEnd();
    // Nothing starts any more.
    EXPECT_FALSE(session->StartSession(false));
    EXPECT_EQ(session->ThreadCount(), 0u);
}

// The slow point on COM2 keeps the main thread in the stop, processing events, long enough for the
// restart to be served there. The restart sees Stopping, returns false and leaves the stop to
// finish.
TEST_F(SessionTest, RestartDuringAStopReturnsFalseAndStartsNothing) {
    Configure(1, "1", true);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(PollsAgain());
    // Stays empty if the request never ran, which a plain bool could not tell from a restart that
    // returned false.
    std::optional<bool> restarted;
    Lifecycle seen{};
    {
        // The block ends the helper's life, and its destructor joins, before the results are read.
        Meanwhile restart(loop, [&] {
            seen = session->State();
            restarted = session->StartSession(false);
        });
        session->BitBtn2Click();
    }
    ASSERT_TRUE(restarted.has_value());
    EXPECT_FALSE(*restarted);
    EXPECT_EQ(seen, Lifecycle::Stopping);
    EXPECT_EQ(session->State(), Lifecycle::Ended);
    EXPECT_EQ(session->ThreadCount(), 0u);
    EXPECT_EQ(Logged("Restarting Velkaro"), 0u);
    EXPECT_EQ(Logged("Starting Velkaro Session"), 1u);
    ExpectOneClosingPairAtTheEnd();
}

// Three ways of ending come in while the first is under way, and each has to return without
// effect: a second pass would ask the observer again and log another closing pair.
TEST_F(SessionTest, StopDuringAStopIsAlreadyBeingDone) {
    Configure(1, "1", true);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(PollsAgain());
    {
        Meanwhile again(loop, [&] {
            session->BitBtn2Click();
            session->CloseRequest();
            session->LastClientGone();
        });
        session->BitBtn2Click();
    }
    EXPECT_EQ(observer.splashClosed, 1);
    ExpectOneClosingPairAtTheEnd();
}

// During the stop the queues go first and the points last. A client that asks in between still
// gets the full database, here two points on COM1 and the slow one on COM2, but no queue to write
// to.
TEST_F(SessionTest, ClientsServedDuringTheStopFindTheOldPointsOrNone) {
    Configure(2, "1", true);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(PollsAgain());
    std::optional<int32_t> points;
    bool queueable = true;
    {
        Meanwhile client(loop, [&] {
            const PointDatabase* db = session->Database();
            points = db ? db->PointCount : 0;
            queueable = session->Queues() != nullptr;
        });
        session->BitBtn2Click();
    }
    EXPECT_EQ(points, 3);     // whole, until the port threads have ended
    EXPECT_FALSE(queueable);  // a write queued now would never be sent
}

// One way to break readdata.ini under a running session. For the unreadable file, entry is only
// the beginning of the report, so the test searches for it instead of comparing whole lines.
struct BadReload {
    const char* what;
    std::function<void(test::TempDir&)> spoil;
    const char* entry;  // what the log and standard error say of it
};

class AReloadThatFails : public SessionTest, public testing::WithParamInterface<BadReload> {};

// A reload that fails leaves the database, the start time and the port thread of the running
// session as they were. StartSession returns false although the state is Running: its result
// speaks of the reload, not of the session.
TEST_P(AReloadThatFails, KeepsTheRunningSessionAndSaysWhere) {
    Configure(2);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(PollsAgain());
    const double started = session->StartTime();
    const PointDatabase* before = session->Database();
    GetParam().spoil(dir);

    EXPECT_FALSE(session->StartSession(false));
    EXPECT_EQ(session->State(), Lifecycle::Running);
    EXPECT_EQ(session->Database(), before);
    EXPECT_EQ(session->StartTime(), started);
    EXPECT_EQ(session->ThreadCount(), 1u);
    EXPECT_FALSE(session->Stopped());
    EXPECT_TRUE(PollsAgain());
    EXPECT_EQ(Logged("Restarting Velkaro"), 0u);
    EXPECT_EQ(Logged("Code : 11, Description : UNKNOWN_ERROR, Total Errors: 1"), 1u) << Log();
    EXPECT_NE(Log().find("\r\n" + std::string(GetParam().entry)), std::string::npos) << Log();
    EXPECT_NE(errors.str().find(GetParam().entry), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AReloadThatFails,
    testing::Values(BadReload{"mistyped Mult",
                              [](test::TempDir& d) {
                                  const std::string ini =
                                      test::TempDir::ReadAll(d / "readdata.ini");
                                  const std::string good = "[Item2]\nEnabled=1";
                                  std::string bad = ini;
                                  // Searches from the header of Item2 on, so that Item1, which has
                                  // the same Mult line, stays correct and the report has to name
                                  // the second point. The comma is not accepted as a thousands
                                  // separator.
                                  bad.replace(bad.find("Mult=1", bad.find(good)), 6,
                                              "Mult=1,234.5");
                                  d.Write("readdata.ini", bad);
                              },
                              "readdata.ini: [Item2] Mult: \"1,234.5\" is not a number"},
                    BadReload{"unreadable file",
                              [](test::TempDir& d) {
                                  // A directory under the file's name cannot be read as a file
                                  // even by root, whom a missing read permission would not stop.
                                  std::filesystem::remove(d / "readdata.ini");
                                  std::filesystem::create_directory(d / "readdata.ini");
                              },
                              "readdata.ini: cannot read "}),
    test::CaseName());

// With no earlier session to keep, a failed reload leaves nothing running. The error total runs on
// from the failed first start, hence 2, and the same Session object still starts once the file is
// mended.
TEST_F(SessionTest, ReloadThatFailsAfterAFailedFirstStartStaysWithoutPorts) {
    Configure(1, "abc");
    auto session = Make();
    session->FormCreate();
    EXPECT_FALSE(session->StartSession(false));
    EXPECT_EQ(session->ThreadCount(), 0u);
    EXPECT_EQ(Logged("UNKNOWN_ERROR, Total Errors: 2"), 1u) << Log();
    Configure(1);
    EXPECT_TRUE(session->StartSession(false));
    EXPECT_TRUE(PollsAgain());
}

// The values tell the points apart: ID 1 gets 101, read back from register 0, up to ID 3 with 103
// in register 2. LastClientGone holds the end back until the writes are out, so the registers can
// be checked as soon as it returns.
TEST_F(SessionTest, LastClientGoneSendsTheQueuedWritesBeforeTheEnd) {
    Configure(3);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(PollsAgain());
    for (uint16_t id = 1; id <= 3; ++id) {
        session->Queues()->QueueRegisterWrite(id, static_cast<uint16_t>(100 + id));
    }
    session->LastClientGone();
    EXPECT_EQ(session->State(), Lifecycle::Ended);
    for (int address = 0; address < 3; ++address) {
        EXPECT_EQ(slave.HoldingRegister(address), 101 + address);
    }
    EXPECT_EQ(Logged("Write not sent"), 0u);
    ExpectOneClosingPairAtTheEnd();
}

// CloseRequest leaves the queues in place, so the write is accepted although polling has stopped.
// The end then logs it with its point and value, so that it is not lost without a trace.
TEST_F(SessionTest, WritesThatCouldNotBeSentAreLoggedAtTheEnd) {
    Configure(1);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(PollsAgain());
    session->CloseRequest();  // polling stops; the write is queued, but nobody sends it
    session->Queues()->QueueRegisterWrite(1, 42);
    session->LastClientGone();
    EXPECT_EQ(Logged("  Write not sent, the session ended : ID 1 (Item1), value 42"), 1u) << Log();
    EXPECT_NE(slave.HoldingRegister(0), 42);
    ExpectOneClosingPairAtTheEnd();
}

// The No comes after the points are gone and the closing pair is logged, yet the state is Running
// again. The restart brings the points back, and the last BitBtn2Click, now answered Yes, ends the
// session and logs the second pair.
TEST_F(SessionTest, AfterADeclinedTerminationARestartOrANewCloseRequestFollows) {
    Configure(1);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(PollsAgain());
    observer.keepRunning = true;
    session->BitBtn2Click();
    EXPECT_EQ(session->State(), Lifecycle::Running);
    EXPECT_EQ(session->Database(), nullptr);  // clients find no points, nothing is touched

    EXPECT_TRUE(session->StartSession(false));
    EXPECT_TRUE(PollsAgain());
    observer.keepRunning = false;
    session->BitBtn2Click();
    EXPECT_EQ(session->State(), Lifecycle::Ended);
    EXPECT_EQ(Logged("Closing Velkaro Session"), 2u);
}

// A slave that refuses every request: its refusals are one pair of entries and, by the
// session's end, one summary of the rest, while the total counts every one.
TEST_F(SessionTest, RefusalsOfASlaveAreOneEntryAndASummaryByTheEnd) {
    Configure(1);
    slave.AnswerWithException(4);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(loop.WaitProcessingEvents([&] { return slave.Exceptions() >= 30; }, 20s));
    session->BitBtn2Click();
    // The status ends in the total, so the text after its last blank is the number. It is read
    // after the stop, when no further refusal can change it.
    const std::string total = observer.status.substr(observer.status.rfind(' ') + 1);
    EXPECT_GE(std::stoi(total), 30) << observer.status;
    EXPECT_EQ(Logged("Error Detected"), 1u) << Log();
    EXPECT_EQ(Logged("Port: COM1,   Code : 4, Description : PLC_EXCEPTION, Total Errors: 1"), 1u);
    // The first refusal has its own entry, so the summary counts one less than the total: with 31
    // refusals it says 30 more.
    EXPECT_EQ(Logged("Port: COM1, slave 1,   Code : 4, Description : PLC_EXCEPTION, " +
                     std::to_string(std::stoi(total) - 1) + " more in "),
              1u)
        << Log();
    ExpectOneClosingPairAtTheEnd();
}

// The summary has to stand before the restart entry, or it would read as if the refusals belonged
// to the new session.
TEST_F(SessionTest, RepeatsOfTheOldSessionAreSummedUpBeforeTheRestartEntry) {
    Configure(1);
    slave.AnswerWithException(4);
    auto session = Make();
    session->FormCreate();
    ASSERT_TRUE(loop.WaitProcessingEvents([&] { return slave.Exceptions() >= 5; }, 20s));
    slave.AnswerWithException(0);
    ASSERT_TRUE(session->StartSession(false));
    const std::string log = Log();
    // The first entry names only the port, so searching from "slave 1" on skips it and finds the
    // summary. Without a summary the search starts at npos and finds nothing.
    const std::size_t summary = log.find("Description : PLC_EXCEPTION, ", log.find("slave 1"));
    ASSERT_NE(summary, std::string::npos) << log;
    EXPECT_LT(summary, log.find("Restarting Velkaro")) << log;
}

// A line whose driver never returns a send, until the test lets it go: the port thread that
// sends on it hangs, as on a USB adapter that has stopped answering its driver.
class HangingLine {
  public:
    ~HangingLine() { Release(); }
    // The returned function and the lines it makes keep a pointer to this object, so it has to
    // outlive the session; the test declares it first.
    std::function<std::unique_ptr<SerialPort>(const PortDeviceMap&)> Factory(std::string device) {
        return [this, device](const PortDeviceMap&) {
            auto line = std::make_unique<test::FakeSerialPort>();
            line->SetOnSend([this, device](test::FakeSerialPort& port, const auto&) {
                if (port.DeviceName() != device) {
                    return;
                }
                std::unique_lock lock(lock_);
                // Set before the wait, so Hung() tells that a thread has reached the send. It is
                // not reset when the thread goes on.
                hung_ = true;
                // released_ stays true once set, so a Release before the wait is not missed and
                // later sends pass straight through.
                changed_.wait(lock, [this] { return released_; });
            });
            return line;
        };
    }
    bool Hung() {
        const std::lock_guard lock(lock_);
        return hung_;
    }
    void Release() {
        {
            const std::lock_guard lock(lock_);
            released_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool hung_ = false;
    bool released_ = false;
};

// The watch names a port thread that stops making progress, once, and says when it goes on; a
// port that only waits for its queue (COM2: on-demand points alone) is idle, not stuck.
TEST_F(SessionTest, APortThreadThatHangsIsNamedOnceAndAgainWhenItGoesOn) {
    dir.Write("readdata.ini", "[common]\ncount=2\nLogFile=" + (dir / "modbus.log").string() +
                                  "\n[Item1]\nEnabled=1\nCOMPort=1\nBaudRate=115200\nStopBits=1\n"
                                  "DataBits=8\nRegisterType=4\nAddress=1\n"
                                  "[Item2]\nEnabled=1\nCOMPort=2\nBaudRate=115200\nStopBits=1\n"
                                  "DataBits=8\nRegisterType=4\nAddress=1\nRequestToRead=N\n");
    HangingLine line;
    SessionSettings settings;
    settings.configDir = dir.path();
    settings.errors = &errors;
    settings.makeSerialPort = line.Factory("COM1");
    // Far beyond any step of a port that works here; the hang itself lasts as long as it takes.
    settings.stallMargin = 2s;
    auto session = std::make_unique<Session>(loop, observer, std::move(settings));
    ASSERT_TRUE(session->FormCreate());
    // Calls the watch on each pass before looking at the log, so the test does not depend on
    // anything else to run it.
    const auto watchedUntil = [&](const std::string& piece) {
        return loop.WaitProcessingEvents(
            [&] {
                session->WatchPorts();
                return Logged(piece) > 0;
            },
            60s);
    };
    ASSERT_TRUE(loop.WaitProcessingEvents([&] { return line.Hung(); }, 20s));
    EXPECT_FALSE(session->Polling()) << "COM1's first request has not ended";
    ASSERT_TRUE(watchedUntil("Port: COM1 makes no progress: its thread is ")) << Log();
    // Further calls meet the same hang and must not name it again.
    for (int i = 0; i < 3; ++i) {
        session->WatchPorts();
    }
    EXPECT_EQ(Logged("makes no progress"), 1u) << Log();
    // Comes before BitBtn2Click, since the stop waits for the port threads to end.
    line.Release();
    ASSERT_TRUE(watchedUntil("Port: COM1 makes progress again")) << Log();
    EXPECT_TRUE(loop.WaitProcessingEvents([&] { return session->Polling(); }, 20s));
    EXPECT_EQ(Logged("Port: COM2 makes"), 0u) << Log();
    session->BitBtn2Click();
    ExpectOneClosingPairAtTheEnd();
}

// The destructor stops the port threads without asking the observer, whose No could not keep the
// object alive anyway.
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
