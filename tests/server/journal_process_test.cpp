// The server under a service manager, as the real executable: its entries in a real journald of
// the test's own (journalctl reads them back by priority and by field), and what it tells the
// manager on a notification socket of the test's own (readiness, reload, stop, the watchdog).
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/LogEntries.h"
#include "tests/support/NotifySocket.h"
#include "tests/support/PrivateJournal.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HasSubstr;
constexpr auto kPatience = 20000ms;

std::string Point(int item, int port, int slave) {
    return "[Item" + std::to_string(item) + "]\nEnabled=1\nCOMPort=" + std::to_string(port) +
           "\nModbusID=" + std::to_string(slave) +
           "\nBaudRate=115200\nDataBits=8\nStopBits=1\nRegisterType=4\nAddress=1\n";
}

test::Environment NoBusNoDisplay(const test::TempDir& dir) {
    return {{"XDG_DATA_HOME", (dir / "data").string()},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"JOURNAL_STREAM", std::nullopt},
            {"NOTIFY_SOCKET", std::nullopt},
            {"WATCHDOG_USEC", std::nullopt},
            {"WATCHDOG_PID", std::nullopt}};
}

std::string Field(const json& entry, const char* name) {
    return entry.contains(name) ? entry[name].get<std::string>() : "";
}

class InTheJournal : public testing::Test {
  protected:
    InTheJournal() : slave(pty.masterFd(), 1) {}
    void SetUp() override {
        if (const std::string why = journal.Unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    // COM1: slave 1, the libmodbus slave; COM2: slave 3, behind a line nobody answers on.
    void Configure() {
        dir.Write("readdata.ini", "[common]\ncount=2\nLogFile=" + log.string() +
                                      "\n[ports]\nCOM1=" + pty.slavePath() + "\nCOM2=" +
                                      silent.slavePath() + "\n" + Point(1, 1, 1) + Point(2, 2, 3));
    }
    std::unique_ptr<test::ChildProcess> Start(const std::vector<std::string>& switches,
                                              test::Environment env) {
        std::vector<std::string> argv{VELKARO_EXECUTABLE, "--headless",
                                      "--config-dir=" + dir.path().string()};
        argv.insert(argv.end(), switches.begin(), switches.end());
        return std::make_unique<test::ChildProcess>(journal.Wrap(argv), env, dir / "out",
                                                    dir / "err");
    }
    // SIGTERM to the server inside; its status once the journal has everything.
    std::optional<int> Stop(test::ChildProcess& wrapper) {
        std::optional<pid_t> server;
        test::PollUntil(
            [&] {
                return (server = test::PrivateJournal::Inside(wrapper.pid(), "velkaro"))
                    .has_value();
            },
            kPatience);
        if (!server) {
            return std::nullopt;
        }
        ::kill(*server, SIGTERM);
        return wrapper.Wait(kPatience);
    }
    std::vector<json> Velkaro(const std::vector<std::string>& arguments = {}) {
        return journal.Entries("velkaro", arguments);
    }

    test::TempDir dir;
    test::PrivateJournal journal{dir.path()};
    test::PtyPair pty;
    test::PtyPair silent;  // nobody answers behind it
    test::LibmodbusSlave slave;
    std::filesystem::path log = dir / "modbus.log";
};

// Every entry of the file, in its order, is one entry of the journal: the same text without the
// date and time, with its priority and what it is about.
TEST_F(InTheJournal, EveryEntryGoesThereWithItsPriorityPortSlaveAndCode) {
    Configure();
    slave.AnswerWithException(2);
    auto server = Start({"--journal"}, NoBusNoDisplay(dir));
    ASSERT_TRUE(test::PollUntil(
        [&] { return test::Logged(log, "Port: COM2, slave 3 does not answer: offline"); },
        kPatience));
    ASSERT_EQ(Stop(*server), 0) << server->Err();

    const std::vector<std::string> file = test::Entries(log);
    const std::vector<json> all = Velkaro();
    ASSERT_EQ(all.size(), file.size());
    for (std::size_t i = 0; i < file.size(); ++i) {
        const std::string message = Field(all[i], "MESSAGE");
        EXPECT_FALSE(message.empty()) << i;
        EXPECT_THAT(file[i], testing::EndsWith(message)) << i;
        EXPECT_NE(message.front(), ' ') << i;
    }
    EXPECT_EQ(Field(all.front(), "MESSAGE"), "Starting Velkaro Session ...");
    EXPECT_EQ(Field(all.front(), "PRIORITY"), "6");
    EXPECT_THAT(Field(all.back(), "MESSAGE"), HasSubstr("Working Time : 0 Days"));
    EXPECT_EQ(Field(all.back(), "PRIORITY"), "6");

    // journalctl VELKARO_SLAVE=3: the slave's error pair, then its going offline.
    const std::vector<json> three = Velkaro({"VELKARO_SLAVE=3"});
    ASSERT_GE(three.size(), 3u);
    for (const json& entry : three) {
        EXPECT_EQ(Field(entry, "VELKARO_PORT"), "COM2") << entry.dump();
    }
    EXPECT_EQ(Field(three[0], "MESSAGE"), "Error Detected");
    EXPECT_EQ(Field(three[0], "PRIORITY"), "3");
    EXPECT_EQ(Field(three[0], "VELKARO_CODE"), "1");  // TIMEOUT_ERROR
    EXPECT_THAT(Field(three[1], "MESSAGE"), HasSubstr("Description : TIMEOUT_ERROR"));
    const json& offline = three.back();
    EXPECT_THAT(Field(offline, "MESSAGE"), HasSubstr("slave 3 does not answer: offline"));
    EXPECT_EQ(Field(offline, "PRIORITY"), "4");
    EXPECT_EQ(Field(offline, "VELKARO_CODE"), "");

    // journalctl -p warning: the errors and the offline slave, no start or stop.
    const std::vector<json> warnings = Velkaro({"--priority=warning"});
    ASSERT_FALSE(warnings.empty());
    bool exceptionSeen = false;
    for (const json& entry : warnings) {
        EXPECT_LE(std::stoi(Field(entry, "PRIORITY")), 4) << entry.dump();
        exceptionSeen = exceptionSeen || (Field(entry, "VELKARO_CODE") == "4" &&
                                          Field(entry, "VELKARO_SLAVE") == "1");
    }
    EXPECT_TRUE(exceptionSeen) << "slave 1's PLC_EXCEPTION";
    EXPECT_EQ(warnings.size(), all.size() - Velkaro({"--priority=5..6"}).size());
}

struct StreamCase {
    const char* what;
    bool streamIsStderr;   // JOURNAL_STREAM names the server's standard error
    bool streamOfAnother;  // JOURNAL_STREAM names a file that is not its output
    bool toTheJournal;
};

class JournalStream : public InTheJournal, public testing::WithParamInterface<StreamCase> {};

// Under systemd the output is the journal's stream, and JOURNAL_STREAM says which: the server
// then sends its entries there. A variable inherited by a server whose output goes elsewhere
// does not count.
TEST_P(JournalStream, DecidesWhetherTheEntriesGoToTheJournal) {
    const StreamCase& c = GetParam();
    Configure();
    test::Environment env = NoBusNoDisplay(dir);
    const std::filesystem::path named = c.streamIsStderr ? dir / "err" : dir / "another";
    dir.Write(named.filename().string(), "");
    struct stat st {};
    ASSERT_EQ(::stat(named.c_str(), &st), 0);
    if (c.streamIsStderr || c.streamOfAnother) {
        env["JOURNAL_STREAM"] = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    auto server = Start({}, env);
    ASSERT_TRUE(
        test::PollUntil([&] { return test::Logged(log, "Total controlled points"); }, kPatience));
    ASSERT_EQ(Stop(*server), 0) << server->Err();
    const std::size_t sent = Velkaro().size();
    EXPECT_EQ(sent, c.toTheJournal ? test::Entries(log).size() : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalStream,
                         testing::Values(StreamCase{"its standard error", true, false, true},
                                         StreamCase{"another file", false, true, false},
                                         StreamCase{"none", false, false, false}),
                         test::CaseName());

class UnderAServiceManager : public testing::Test {
  protected:
    UnderAServiceManager() : slave(pty.masterFd(), 1) {}
    std::unique_ptr<test::ChildProcess> Start(const std::string& device,
                                              std::optional<std::string> watchdogUsec) {
        dir.Write("readdata.ini", "[common]\ncount=1\nLogFile=" + log.string() +
                                      "\n[ports]\nCOM1=" + device + "\n" + Point(1, 1, 1));
        test::Environment env = NoBusNoDisplay(dir);
        env["NOTIFY_SOCKET"] = notify.path().string();
        env["WATCHDOG_USEC"] = watchdogUsec;
        return std::make_unique<test::ChildProcess>(
            std::vector<std::string>{VELKARO_EXECUTABLE, "--headless",
                                     "--config-dir=" + dir.path().string()},
            env, dir / "out", dir / "err");
    }

    test::TempDir dir;
    test::NotifySocket notify{dir / "notify"};
    test::PtyPair pty;
    test::LibmodbusSlave slave;
    std::filesystem::path log = dir / "modbus.log";
};

// Type=notify: ready once the port has made its first request, which the slave has taken in;
// a reload is said and ends ready again; a stop is said; the main loop pings the watchdog.
TEST_F(UnderAServiceManager, IsReadyOnceItsPortsPollAndPingsTheWatchdog) {
    auto server = Start(pty.slavePath(), "400000");  // WatchdogSec=0.4: a ping every 0.2 s
    std::string seen;
    ASSERT_TRUE(notify.Until("READY=1", kPatience, seen)) << seen;
    EXPECT_GE(slave.Received(), 1) << "ready before the first request reached the slave";
    EXPECT_THAT(seen, HasSubstr("STATUS=Polling 1 port, 1 point\n"));
    for (int pings = 0; pings < 2; ++pings) {
        ASSERT_TRUE(notify.Until("WATCHDOG=1", kPatience, seen)) << seen;
    }

    server->Signal(SIGHUP);
    ASSERT_TRUE(notify.Until("RELOADING=1", kPatience, seen)) << seen;
    const int before = slave.Received();
    ASSERT_TRUE(notify.Until("READY=1", kPatience, seen)) << seen;
    EXPECT_GT(slave.Received(), before) << "ready again before the new session's first request";

    server->Signal(SIGTERM);
    EXPECT_TRUE(notify.Until("STOPPING=1", kPatience, seen)) << seen;
    EXPECT_EQ(server->Wait(kPatience), 0);
}

// A line that is not there yet is tried again every 2 s; the server is as ready as it will be
// once it has found so. Without WatchdogSec= nothing pings.
TEST_F(UnderAServiceManager, WithoutItsDeviceIsReadyAllTheSameAndWithoutAWatchdogNeverPings) {
    auto server = Start((dir / "no-such-device").string(), std::nullopt);
    std::string seen;
    ASSERT_TRUE(notify.Until("READY=1", kPatience, seen)) << seen;
    EXPECT_TRUE(test::Logged(log, "OPEN_ERROR"));
    server->Signal(SIGTERM);
    EXPECT_TRUE(notify.Until("STOPPING=1", kPatience, seen)) << seen;
    EXPECT_EQ(server->Wait(kPatience), 0);
    while (const auto rest = notify.Next(0ms)) {
        seen += *rest + "\n";
    }
    EXPECT_THAT(seen, testing::Not(HasSubstr("WATCHDOG=1"))) << seen;
}

}  // namespace
}  // namespace velkaro
