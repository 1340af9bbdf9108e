// The server as users run it: the real executable, headless, polling the libmodbus slave on a
// pseudo-terminal, with its event log read back entry by entry.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/LibmodbusSlave.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
// Upper limit handed to every wait in these tests.
// LogsItsStartAndPointsThenPollsAndShutsDownOnSigterm also leans on its size: its two waits allow
// about 40 seconds, so the working time it expects still reads 0 minutes.
constexpr auto kPatience = 20000ms;

// The entries of a log file: every entry is CR LF and its text.
std::vector<std::string> Entries(const std::filesystem::path& log) {
    const std::string text = test::TempDir::ReadAll(log);
    std::vector<std::string> entries;
    std::size_t at = 0;
    // The separator comes before its entry, so text ahead of the first CR LF is dropped and a
    // trailing CR LF yields an empty last entry. For "\r\nab\r\nc", at moves from 0 to 2, next is
    // 4 and "ab" is stored; the search then finds 4, moves to 6 and stores "c".
    while ((at = text.find("\r\n", at)) != std::string::npos) {
        at += 2;
        const std::size_t next = text.find("\r\n", at);
        // With no further CR LF, npos goes in as the length and substr takes the rest of the text,
        // so an entry still being written can come back cut short.
        entries.push_back(text.substr(at, next == std::string::npos ? next : next - at));
    }
    return entries;
}

// Reads the file afresh on each call, so it can be polled while the server writes. The piece has
// to lie within one entry; one that spans a CR LF never matches.
bool Logged(const std::filesystem::path& log, const std::string& piece) {
    const auto entries = Entries(log);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& e) { return e.find(piece) != std::string::npos; });
}

// Counts entries, not occurrences: a piece found twice in one entry adds 1.
int CountLogged(const std::filesystem::path& log, const std::string& piece) {
    const auto entries = Entries(log);
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
        return e.find(piece) != std::string::npos;
    }));
}

// Builds an ini with items 1 to points, all on COM1, which is the slave side of the
// pseudo-terminal. Item i gets Address=i. The mult text goes in unchanged, so a test can pass one
// the server must refuse.
std::string Config(const test::PtyPair& pty, const std::filesystem::path& log, int points,
                   const std::string& mult = "1") {
    std::string ini = "[common]\ncount=" + std::to_string(points) + "\nLogFile=" + log.string() +
                      "\n[ports]\nCOM1=" + pty.slavePath() + "\n";
    for (int i = 1; i <= points; ++i) {
        ini += "[Item" + std::to_string(i) +
               "]\nEnabled=1\nCOMPort=1\nBaudRate=115200\n"
               "DataBits=8\nStopBits=1\nRegisterType=4\nAddress=" +
               std::to_string(i) + "\nMult=" + mult + "\n";
    }
    return ini;
}

class TheServer : public testing::Test {
  protected:
    TheServer() : slave(pty.masterFd(), 1) {}

    // Every start in a test shares the data directory under dir, so a second server meets the
    // state of the first.
    std::unique_ptr<test::ServerProcess> Start(const std::filesystem::path& configDir) {
        return std::make_unique<test::ServerProcess>(
            VELKARO_EXECUTABLE,
            std::vector<std::string>{"--headless", "--config-dir=" + configDir.string()},
            dir.path(),
            std::map<std::string, std::string>{{"XDG_DATA_HOME", (dir / "data").string()}});
    }

    // Members are built in this order: slave needs the descriptor of pty, and log needs dir. Keep
    // dir and pty ahead of their users.
    test::TempDir dir;
    test::PtyPair pty;
    test::LibmodbusSlave slave;
    std::filesystem::path log = dir / "modbus.log";
};

TEST_F(TheServer, LogsItsStartAndPointsThenPollsAndShutsDownOnSigterm) {
    dir.Write("readdata.ini", Config(pty, log, 2));
    auto server = Start(dir.path());
    ASSERT_TRUE(test::WaitUntil([&] { return slave.Answered() > 2; }, kPatience));
    const auto started = Entries(log);
    ASSERT_GE(started.size(), 2u);
    EXPECT_THAT(started[0], testing::EndsWith(" - Starting Velkaro Session ..."));
    EXPECT_EQ(started[1], "  Total controlled points : 2");

    server->Signal(SIGTERM);
    EXPECT_EQ(server->WaitExit(kPatience), 0);
    const auto ended = Entries(log);
    // Two entries from the start and two from the end; this also keeps the index size() - 2 below
    // in range.
    ASSERT_GE(ended.size(), 4u);
    EXPECT_THAT(ended[ended.size() - 2], testing::EndsWith(" - Closing Velkaro Session ..."));
    EXPECT_EQ(ended.back(), "  Working Time : 0 Days, 0 Hours, 0 Minutes.");
}

TEST_F(TheServer, SecondStartEndsAtOnceAndWritesNothing) {
    dir.Write("readdata.ini", Config(pty, log, 1));
    auto first = Start(dir.path());
    ASSERT_TRUE(test::WaitUntil([&] { return slave.Answered() > 0; }, kPatience));
    const std::string before = test::TempDir::ReadAll(log);
    auto second = Start(dir.path());
    EXPECT_EQ(second->WaitExit(kPatience), 0);
    // Byte for byte equality also needs the first server, still polling, to log nothing in
    // between.
    EXPECT_EQ(test::TempDir::ReadAll(log), before);
    EXPECT_TRUE(first->Running());

    first->Signal(SIGINT);
    EXPECT_EQ(first->WaitExit(kPatience), 0);
    // The guard died with the first process: a new start runs.
    auto third = Start(dir.path());
    // One start entry from the first server and one from the third: the log is appended to, and
    // the second start added none.
    ASSERT_TRUE(test::WaitUntil([&] { return CountLogged(log, "Starting Velkaro Session") == 2; },
                                kPatience));
    EXPECT_TRUE(third->Running());
}

TEST_F(TheServer, RestartOnSighupPicksUpTheEditedFileAndItsNewLog) {
    dir.Write("readdata.ini", Config(pty, log, 1));
    auto server = Start(dir.path());
    ASSERT_TRUE(test::WaitUntil([&] { return slave.Answered() > 0; }, kPatience));
    const std::filesystem::path newLog = dir / "new.log";
    // The edited file must be in place before the signal, since the restart reads it.
    dir.Write("readdata.ini", Config(pty, newLog, 3));
    server->Signal(SIGHUP);
    ASSERT_TRUE(test::WaitUntil([&] { return Logged(newLog, "  Total controlled points : 3"); },
                                kPatience));
    const auto old = Entries(log);
    ASSERT_GE(old.size(), 4u);
    EXPECT_THAT(old[old.size() - 2], testing::EndsWith(" - Restarting Velkaro ..."));
    EXPECT_EQ(old.back(), "  Previous Working Time : 0 Days, 0 Hours, 0 Minutes.");
    const auto fresh = Entries(newLog);
    EXPECT_THAT(fresh[0], testing::EndsWith(" - Starting Velkaro Session ..."));
    // Answers from before the restart are already in this count, so only a rise shows that polling
    // goes on.
    const int answered = slave.Answered();
    EXPECT_TRUE(test::WaitUntil([&] { return slave.Answered() > answered; }, kPatience));
}

TEST_F(TheServer, RestartRequestedDuringARestartDoesNothing) {
    dir.Write("readdata.ini", Config(pty, log, 1));
    auto server = Start(dir.path());
    ASSERT_TRUE(test::WaitUntil([&] { return slave.Answered() > 0; }, kPatience));
    server->Signal(SIGHUP);
    std::this_thread::sleep_for(200ms);  // inside the one-second pause of that restart
    server->Signal(SIGHUP);
    // The first start logs one such entry and the restart the second.
    ASSERT_TRUE(test::WaitUntil([&] { return CountLogged(log, "Total controlled points") == 2; },
                                kPatience));
    std::this_thread::sleep_for(1500ms);  // long enough for a second restart to show
    EXPECT_EQ(CountLogged(log, "Restarting Velkaro"), 1);
}

TEST_F(TheServer, BadMultIsReportedAsCode11AndAMendedFileStartsPolling) {
    dir.Write("readdata.ini", Config(pty, log, 1, "1,234.5"));
    auto server = Start(dir.path());
    ASSERT_TRUE(test::WaitUntil(
        [&] { return Logged(log, "Code : 11, Description : UNKNOWN_ERROR, Total Errors: 1"); },
        kPatience));
    EXPECT_THAT(server->Stderr(), HasSubstr("readdata.ini: [Item1] Mult: \"1,234.5\" is not a "
                                            "number"));
    EXPECT_FALSE(Logged(log, "Total controlled points"));
    EXPECT_EQ(slave.Answered(), 0);

    // The comma here is a decimal separator and is accepted, while "1,234.5", with both comma and
    // point, is refused. The same process takes the SIGHUP, so it must have outlived the failed
    // load.
    dir.Write("readdata.ini", Config(pty, log, 1, "0,5"));
    server->Signal(SIGHUP);
    EXPECT_TRUE(test::WaitUntil([&] { return slave.Answered() > 0; }, kPatience));
}

}  // namespace
}  // namespace velkaro
