// The server as users run it: the real executables, the headless velkaro and velkaro-desktop,
// polling the libmodbus slave on a pseudo-terminal, with the event log read back entry by entry.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/LogEntries.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
constexpr auto kPatience = 20000ms;

using test::CountLogged;
using test::Entries;
using test::Logged;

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

    // The server on no bus at all unless one is given: "velkaro --headless" unless another
    // command is given, such as velkaro-desktop's, which shows windows where env has a display.
    std::unique_ptr<test::ChildProcess> Start(const std::filesystem::path& configDir,
                                              test::Environment env = {},
                                              std::vector<std::string> command = {
                                                  VELKARO_EXECUTABLE, "--headless"}) {
        if (env.empty()) {
            env = {{"XDG_DATA_HOME", (dir / "data").string()},
                   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt}};
        }
        command.push_back("--config-dir=" + configDir.string());
        const std::string tag = std::to_string(++started);
        return std::make_unique<test::ChildProcess>(command, env, dir / ("out-" + tag),
                                                    dir / ("err-" + tag));
    }
    // A display for the server, on no bus; Qt draws off screen.
    test::Environment OnADisplay() const {
        return {{"XDG_DATA_HOME", (dir / "data").string()},
                {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                {"DISPLAY", ":velkaro-test"},
                {"QT_QPA_PLATFORM", "offscreen"}};
    }
    int started = 0;

    test::TempDir dir;
    test::PtyPair pty;
    test::LibmodbusSlave slave;
    std::filesystem::path log = dir / "modbus.log";
};

TEST_F(TheServer, LogsItsStartAndPointsThenPollsAndShutsDownOnSigterm) {
    dir.Write("readdata.ini", Config(pty, log, 2));
    auto server = Start(dir.path());
    ASSERT_TRUE(test::PollUntil([&] { return slave.Answered() > 2; }, kPatience));
    const auto started = Entries(log);
    ASSERT_GE(started.size(), 2u);
    EXPECT_THAT(started[0], testing::EndsWith(" - Starting Velkaro Session ..."));
    EXPECT_EQ(started[1], "  Total controlled points : 2");

    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(kPatience), 0);
    const auto ended = Entries(log);
    ASSERT_GE(ended.size(), 4u);
    EXPECT_THAT(ended[ended.size() - 2], testing::EndsWith(" - Closing Velkaro Session ..."));
    EXPECT_EQ(ended.back(), "  Working Time : 0 Days, 0 Hours, 0 Minutes.");
}

TEST_F(TheServer, SecondStartEndsAtOnceAndWritesNothing) {
    dir.Write("readdata.ini", Config(pty, log, 1));
    auto first = Start(dir.path());
    ASSERT_TRUE(test::PollUntil([&] { return slave.Answered() > 0; }, kPatience));
    const std::string before = test::TempDir::ReadAll(log);
    auto second = Start(dir.path());
    EXPECT_EQ(second->Wait(kPatience), 0);
    EXPECT_EQ(test::TempDir::ReadAll(log), before);
    EXPECT_TRUE(first->Running());

    first->Signal(SIGINT);
    EXPECT_EQ(first->Wait(kPatience), 0);
    // The guard died with the first process: a new start runs.
    auto third = Start(dir.path());
    ASSERT_TRUE(test::PollUntil([&] { return CountLogged(log, "Starting Velkaro Session") == 2; },
                                kPatience));
    EXPECT_TRUE(third->Running());
}

// An unregister start beside a running server would otherwise end with 0 and have done nothing.
TEST_F(TheServer, RefusesToRegisterOrUnregisterWhileAServerRuns) {
    dir.Write("readdata.ini", Config(pty, log, 1));
    const test::Environment env = {{"XDG_DATA_HOME", (dir / "data").string()},
                                   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    const std::filesystem::path file =
        dir / "data" / "dbus-1" / "services" / "Velkaro2.LinkServer.service";
    auto server = Start(dir.path());
    ASSERT_TRUE(test::PollUntil([&] { return slave.Answered() > 0; }, kPatience));
    // The running server's own registration, made once its ports poll.
    ASSERT_TRUE(test::PollUntil([&] { return std::filesystem::exists(file); }, kPatience));
    for (const char* mode : {"-UnregServer", "/RegServer"}) {
        const test::RunResult run = test::Run({VELKARO_EXECUTABLE, mode}, env, dir.path());
        EXPECT_EQ(run.status, 1) << mode;
        EXPECT_THAT(run.err, HasSubstr("a server runs already")) << mode;
        EXPECT_TRUE(std::filesystem::exists(file)) << mode;
    }
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(kPatience), 0);
    EXPECT_EQ(test::Run({VELKARO_EXECUTABLE, "-UnregServer"}, env, dir.path()).status, 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(TheServer, RestartOnSighupPicksUpTheEditedFileAndItsNewLog) {
    dir.Write("readdata.ini", Config(pty, log, 1));
    auto server = Start(dir.path());
    ASSERT_TRUE(test::PollUntil([&] { return slave.Answered() > 0; }, kPatience));
    const std::filesystem::path newLog = dir / "new.log";
    dir.Write("readdata.ini", Config(pty, newLog, 3));
    server->Signal(SIGHUP);
    ASSERT_TRUE(test::PollUntil([&] { return Logged(newLog, "  Total controlled points : 3"); },
                                kPatience));
    const auto old = Entries(log);
    ASSERT_GE(old.size(), 4u);
    EXPECT_THAT(old[old.size() - 2], testing::EndsWith(" - Restarting Velkaro ..."));
    EXPECT_EQ(old.back(), "  Previous Working Time : 0 Days, 0 Hours, 0 Minutes.");
    const auto fresh = Entries(newLog);
    EXPECT_THAT(fresh[0], testing::EndsWith(" - Starting Velkaro Session ..."));
    const int answered = slave.Answered();
    EXPECT_TRUE(test::PollUntil([&] { return slave.Answered() > answered; }, kPatience));
}

// Without windows nobody would see the error: the start ends with EX_CONFIG, which a service
// manager shows with the service, and the log says where the mistake is.
TEST_F(TheServer, WithoutWindowsABadMultEndsTheStartWithStatus78AndItsPlace) {
    dir.Write("readdata.ini", Config(pty, log, 1, "1,234.5"));
    const std::string place = "readdata.ini: [Item1] Mult: \"1,234.5\" is not a number";
    auto server = Start(dir.path());
    EXPECT_EQ(server->Wait(kPatience), 78);
    EXPECT_THAT(server->Err(), HasSubstr(place + "\n"));
    EXPECT_THAT(server->Err(), HasSubstr("velkaro: readdata.ini in " + dir.path().string() +
                                         " cannot be loaded: the server ends\n"));
    const auto entries = Entries(log);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_THAT(entries[0], testing::EndsWith(" - Starting Velkaro Session ..."));
    EXPECT_THAT(entries[1], testing::EndsWith(" : Error Detected"));
    EXPECT_EQ(entries[2], "   Code : 11, Description : UNKNOWN_ERROR, Total Errors: 1");
    EXPECT_EQ(entries[3], place);  // as a reload logs it
    EXPECT_EQ(slave.Answered(), 0);
}

// A user at the windows sees the error there: the server stays, and a mended file starts.
TEST_F(TheServer, WithWindowsABadMultIsReportedWithItsPlaceAndAMendedFileStartsPolling) {
    dir.Write("readdata.ini", Config(pty, log, 1, "1,234.5"));
    const std::string place = "readdata.ini: [Item1] Mult: \"1,234.5\" is not a number";
    auto server = Start(dir.path(), OnADisplay(), {VELKARO_DESKTOP_EXECUTABLE});
    ASSERT_TRUE(test::PollUntil([&] { return Logged(log, place); }, kPatience));
    EXPECT_TRUE(Logged(log, "Code : 11, Description : UNKNOWN_ERROR, Total Errors: 1"));
    EXPECT_THAT(server->Err(), HasSubstr(place));
    EXPECT_FALSE(Logged(log, "Total controlled points"));
    EXPECT_TRUE(server->Running());
    EXPECT_EQ(slave.Answered(), 0);

    dir.Write("readdata.ini", Config(pty, log, 1, "0,5"));
    server->Signal(SIGHUP);
    EXPECT_TRUE(test::PollUntil([&] { return slave.Answered() > 0; }, kPatience));
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(kPatience), 0);
}

// A reload and a stop that come at once, as soon as the failed start is logged: the windows
// may take them while the splash is first shown, before the main loop runs, and the end must
// not be lost there.
TEST_F(TheServer, WithWindowsAReloadAndAStopAtTheStartEndIt) {
    for (int round = 0; round < 5; ++round) {
        dir.Write("readdata.ini", Config(pty, log, 1, "1,234.5"));
        auto server = Start(dir.path(), OnADisplay(), {VELKARO_DESKTOP_EXECUTABLE});
        ASSERT_TRUE(test::PollUntil([&] { return Logged(log, "is not a number"); }, kPatience));
        dir.Write("readdata.ini", Config(pty, log, 1, "0,5"));
        server->Signal(SIGHUP);
        server->Signal(SIGTERM);
        ASSERT_EQ(server->Wait(kPatience), 0) << round;
        std::filesystem::remove(log);
    }
}

// velkaro has no windows to show: on a display it ends such a start as the service needs it
// to, where velkaro-desktop stays with its windows (above).
TEST_F(TheServer, HeadlessOnADisplayABadMultEndsTheStartWithStatus78) {
    dir.Write("readdata.ini", Config(pty, log, 1, "1,234.5"));
    auto server = Start(dir.path(), OnADisplay(), {VELKARO_EXECUTABLE});
    EXPECT_EQ(server->Wait(kPatience), 78);
    EXPECT_THAT(server->Err(), HasSubstr(" cannot be loaded: the server ends\n"));
}

// Without a readable file the log is the default one, /var/log/modbus.log: these servers run
// in a mount namespace of their own in which a directory of the test is /var/log.
class TheServerWithoutAFile : public TheServer {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(varLog);
        std::filesystem::create_directory(configDir);
        std::vector<std::string> probe = OwnVarLog();
        probe.push_back("/bin/true");
        if (test::Run(probe, {}, dir.path()).status != 0) {
            GTEST_SKIP() << "no mount namespace of our own here";
        }
    }
    std::vector<std::string> OwnVarLog() const {
        return {"/usr/bin/unshare",
                "--mount",
                "/bin/sh",
                "-c",
                "mount --bind \"$0\" /var/log && exec \"$@\"",
                varLog.string()};
    }
    std::unique_ptr<test::ChildProcess> StartHeadless() {
        std::vector<std::string> argv = OwnVarLog();
        argv.insert(argv.end(),
                    {VELKARO_EXECUTABLE, "--headless", "--config-dir=" + configDir.string()});
        return std::make_unique<test::ChildProcess>(
            argv,
            test::Environment{{"XDG_DATA_HOME", (dir / "data").string()},
                              {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                              {"DISPLAY", std::nullopt},
                              {"WAYLAND_DISPLAY", std::nullopt}},
            dir / "out", dir / "err");
    }

    std::filesystem::path varLog = dir / "var-log";
    std::filesystem::path configDir = dir / "config";
    std::filesystem::path defaultLog = varLog / "modbus.log";
};

TEST_F(TheServerWithoutAFile, SaysSoOnceInTheLogAndOnStandardErrorAndRunsWithoutPoints) {
    auto server = StartHeadless();
    ASSERT_TRUE(
        test::PollUntil([&] { return Logged(defaultLog, "Total controlled points"); }, kPatience));
    const std::string missing =
        (configDir / "readdata.ini").string() + ": does not exist: no points";
    const auto entries = Entries(defaultLog);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_THAT(entries[0], testing::EndsWith(" - Starting Velkaro Session ..."));
    EXPECT_EQ(entries[1], missing);
    EXPECT_EQ(entries[2], "  Total controlled points : 0");
    EXPECT_TRUE(server->Running());  // no points is no error
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(kPatience), 0);
    const std::string err = server->Err();
    EXPECT_THAT(err, HasSubstr("velkaro: " + missing + "\n"));
    EXPECT_EQ(err.find(missing), err.rfind(missing));
}

// A file that cannot be read is no file without points: a reload refuses it, and so does a
// first start.
TEST_F(TheServerWithoutAFile, ThatCannotBeReadEndsAHeadlessStartWithStatus78) {
    std::filesystem::create_directory(configDir / "readdata.ini");
    auto server = StartHeadless();
    EXPECT_EQ(server->Wait(kPatience), 78);
    const std::string place =
        "readdata.ini: cannot read " + (configDir / "readdata.ini").string() + ": Is a directory";
    EXPECT_THAT(server->Err(), HasSubstr(place + "\n"));
    const auto entries = Entries(defaultLog);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), place);
    EXPECT_TRUE(Logged(defaultLog, "Code : 11, Description : UNKNOWN_ERROR"));
}

// The real server on a bus of the test's own, with velkaroctl and dbus-send as clients.
class TheServerOnABus : public TheServer {
  protected:
    test::RunResult Run(std::vector<std::string> argv) {
        return test::Run(argv, bus.environment(), bus.dir().path());
    }
    test::RunResult Velkaroctl(std::vector<std::string> args) {
        args.insert(args.begin(), VELKAROCTL);
        return Run(args);
    }
    bool NameTaken() { return bus.NameHasOwner("Velkaro2.LinkServer"); }

    test::PrivateBus bus;
};

TEST_F(TheServerOnABus, ServesClientsAndEndsOnKill) {
    slave.SetHoldingRegister(0, 4321);
    dir.Write("readdata.ini", Config(pty, log, 2));
    auto server = Start(dir.path(), bus.environment());
    ASSERT_TRUE(test::PollUntil([&] { return NameTaken(); }, kPatience));
    ASSERT_TRUE(test::PollUntil(
        [&] {
            const test::RunResult r = Velkaroctl({"read", "1"});
            return r.status == 0 && r.out.find("4321") != std::string::npos;
        },
        kPatience));
    EXPECT_EQ(Velkaroctl({"write-raw", "2", "77"}).status, 0);
    EXPECT_TRUE(test::PollUntil([&] { return slave.HoldingRegister(1) == 77; }, kPatience));

    // A client we did not write.
    const test::RunResult created =
        Run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=Velkaro2.LinkServer",
             "/Velkaro2/LinkServer", "Velkaro2.IClassFactory.CreateInstance"});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_THAT(created.out, HasSubstr("/Velkaro2/LinkServer/"));

    EXPECT_EQ(Velkaroctl({"kill"}).status, 0);
    EXPECT_EQ(server->Wait(kPatience), 0);
    const auto ended = Entries(log);
    ASSERT_GE(ended.size(), 2u);
    EXPECT_THAT(ended[ended.size() - 2], testing::EndsWith(" - Closing Velkaro Session ..."));
}

TEST_F(TheServerOnABus, StartedByTheBusForAClientEndsWhenTheClientIsDone) {
    dir.Write("readdata.ini", Config(pty, log, 1));
    const test::RunResult registered =
        Run({VELKARO_EXECUTABLE, "-RegServer", "--config-dir=" + dir.path().string()});
    ASSERT_EQ(registered.status, 0) << registered.err;
    EXPECT_FALSE(Logged(log, "Starting"));  // a register start writes no log

    const test::RunResult version = Velkaroctl({"version"});  // the bus starts the server
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_TRUE(Logged(log, "Starting Velkaro Session"));
    // velkaroctl has released its object and left: the server ends, and says so as on Exit.
    EXPECT_TRUE(test::PollUntil([&] { return !NameTaken(); }, kPatience));
    EXPECT_TRUE(test::PollUntil([&] { return Logged(log, "  Working Time : 0 Days"); }, kPatience));
    EXPECT_EQ(CountLogged(log, "Closing Velkaro Session"), 1);
}

// The activation file names the executable that registered, so that the bus starts the same
// one: velkaro for a service or gateway, velkaro-desktop for a desktop's user.
TEST_F(TheServerOnABus, RegistersTheExecutableThatRanForBusActivation) {
    const std::filesystem::path file =
        bus.dataHome() / "dbus-1" / "services" / "Velkaro2.LinkServer.service";
    for (const std::string executable : {VELKARO_EXECUTABLE, VELKARO_DESKTOP_EXECUTABLE}) {
        const test::RunResult registered =
            Run({executable, "-RegServer", "--config-dir=" + dir.path().string()});
        ASSERT_EQ(registered.status, 0) << executable << ": " << registered.err;
        std::ostringstream text;
        text << std::ifstream(file).rdbuf();
        const std::string exec =
            "\nExec=" + std::filesystem::canonical(executable).string() + " -Embedding";
        EXPECT_THAT(text.str(), HasSubstr(exec)) << executable;
    }
}

TEST_F(TheServerOnABus, WithoutWindowsEndsWithAFailureStatusWhenItsBusIsGone) {
    dir.Write("readdata.ini", Config(pty, log, 1));
    auto server = Start(dir.path(), bus.environment());
    ASSERT_TRUE(test::PollUntil([&] { return NameTaken(); }, kPatience));

    bus.Stop();
    // A service manager takes 69 (EX_UNAVAILABLE) for a failure and starts the server again.
    EXPECT_EQ(server->Wait(kPatience), 69);
    EXPECT_EQ(CountLogged(log, "The bus connection is lost"), 1);
    EXPECT_TRUE(Logged(log, "Closing Velkaro Session"));
    EXPECT_THAT(server->Err(), HasSubstr("the bus connection is lost"));
}

TEST_F(TheServerOnABus, WithWindowsServesAgainOnceTheBusIsBack) {
    slave.SetHoldingRegister(0, 2468);
    dir.Write("readdata.ini", Config(pty, log, 1));
    test::Environment env = bus.environment();
    env["DISPLAY"] = ":velkaro-test";  // a display for the server; Qt draws off screen
    env["QT_QPA_PLATFORM"] = "offscreen";
    auto server = Start(dir.path(), env, {VELKARO_DESKTOP_EXECUTABLE});
    ASSERT_TRUE(test::PollUntil([&] { return NameTaken(); }, kPatience));

    bus.Stop();
    ASSERT_TRUE(
        test::PollUntil([&] { return Logged(log, "The bus connection is lost"); }, kPatience));
    EXPECT_TRUE(server->Running());
    bus.Start();
    ASSERT_TRUE(test::PollUntil([&] { return NameTaken(); }, kPatience));
    const test::RunResult read = Velkaroctl({"read", "1"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_THAT(read.out, HasSubstr("2468"));
    EXPECT_TRUE(Logged(log, "The bus connection is back"));
    EXPECT_EQ(CountLogged(log, "The bus connection is lost"), 1);

    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(kPatience), 0);
}

}  // namespace
}  // namespace velkaro
