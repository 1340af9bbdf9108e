// Lifecycle requests that meet, on the real executable: a stop or a restart that arrives while
// another one waits, the end after the last client, a reload of a bad file, and the start
// switches under a locale with its own case rules. One port's slave never answers at 50 baud,
// so its port thread always waits out a long response time and a stop takes most of a second:
// the second request of a sequence lands inside the first one's wait.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <locale.h>
#include <chrono>
#include <clocale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/LogEntries.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using test::CountLogged;
using test::Entries;
using test::Logged;
using testing::EndsWith;
using testing::HasSubstr;
// Generous: a loaded machine runs the sanitized server many times slower.
constexpr auto kPatience = 60000ms;
// Each sequence runs this often in a row.
constexpr int kRounds = 2;

enum class Request { Kill, Restart, Term, Int, Hup, Release };

struct Sequence {
    const char* what;
    Request first;
    std::chrono::milliseconds gap;
    Request second;
    bool automation = false;  // started with -Embedding, as the bus starts it for a client
};

class Lifecycle : public testing::Test {
  protected:
    Lifecycle() : slave(pty.masterFd(), 1) {}

    // Two points on COM1, whose slave answers at once, and, with a slow stop, one on COM2.
    std::string Config(const std::string& mult = "1", bool slowStop = true) const {
        std::string ini = "[common]\ncount=" + std::string(slowStop ? "3" : "2") +
                          "\nLogFile=" + log.string() + "\n[ports]\nCOM1=" + pty.slavePath() +
                          "\nCOM2=" + silent.slavePath() + "\n";
        for (int i = 1; i <= 2; ++i) {
            ini += "[Item" + std::to_string(i) + "]\nEnabled=1\nKT=Hold" + std::to_string(i) +
                   "\nCOMPort=1\nBaudRate=115200\nDataBits=8\nStopBits=1\nRegisterType=4\n"
                   "Address=" +
                   std::to_string(i) + "\nMult=" + mult + "\n";
        }
        if (!slowStop) {
            return ini;
        }
        return ini +
               "[Item3]\nEnabled=1\nKT=Slow\nCOMPort=2\nBaudRate=50\nDataBits=8\nStopBits=1\n"
               "RegisterType=4\nAddress=1\n";
    }

    std::unique_ptr<test::ChildProcess> StartServer(std::vector<std::string> extra = {},
                                                    test::Environment env = {}) {
        std::vector<std::string> argv{VELKARO_EXECUTABLE, "--headless",
                                      "--config-dir=" + dir.path().string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        test::Environment all = bus.environment();
        for (const auto& [name, value] : env) {
            all[name] = value;
        }
        return Spawn(argv, all);
    }

    std::unique_ptr<test::ChildProcess> Spawn(const std::vector<std::string>& argv,
                                              const test::Environment& env) {
        const std::string tag = std::to_string(++spawned);
        return std::make_unique<test::ChildProcess>(argv, env, dir / ("out-" + tag),
                                                    dir / ("err-" + tag));
    }

    test::RunResult Run(const std::vector<std::string>& argv) {
        return test::Run(argv, bus.environment(), bus.dir().path());
    }
    test::RunResult Velkaroctl(const std::string& command) { return Run({VELKAROCTL, command}); }
    bool NameTaken() { return bus.NameHasOwner("Velkaro2.LinkServer"); }
    // Serves clients and polls its slave.
    bool Serving() {
        return test::PollUntil([&] { return NameTaken(); }, kPatience) &&
               test::PollUntil([&] { return slave.Answered() > 0; }, kPatience);
    }
    // ... and the slow port has sent its request: it waits for the answer far longer than any
    // sequence lasts, so that a stop takes its whole grace.
    bool ServingWithASlowStop() { return Serving() && silent.readMaster(8, kPatience).size() == 8; }

    // A client's request goes on in the background; a signal is sent at once.
    void Send(Request request, test::ChildProcess& server) {
        switch (request) {
            case Request::Kill:
                clients.push_back(Spawn({VELKAROCTL, "kill"}, bus.environment()));
                break;
            case Request::Restart:
                clients.push_back(Spawn({VELKAROCTL, "restart"}, bus.environment()));
                break;
            case Request::Term:
                server.Signal(SIGTERM);
                break;
            case Request::Int:
                server.Signal(SIGINT);
                break;
            case Request::Hup:
                server.Signal(SIGHUP);
                break;
            case Request::Release:
                // Creates an object, reads through it and releases it: the last client is gone.
                EXPECT_EQ(Velkaroctl("version").status, 0);
                break;
        }
    }

    // The process has ended well, and its log with exactly one closing pair after its one
    // session start.
    void ExpectOneCleanEnd(test::ChildProcess& server) {
        EXPECT_EQ(server.Wait(kPatience), 0) << server.Err();
        for (auto& client : clients) {
            client->Wait(kPatience);
        }
        clients.clear();
        const auto entries = Entries(log);
        SCOPED_TRACE("log:\n" + test::TempDir::ReadAll(log) + "\nstandard error:\n" + server.Err());
        ASSERT_GE(entries.size(), 2u);
        EXPECT_THAT(entries[entries.size() - 2], EndsWith(" - Closing Velkaro Session ..."));
        EXPECT_THAT(entries.back(), testing::StartsWith("  Working Time : 0 Days, 0 Hours, "));
        EXPECT_EQ(CountLogged(log, "Closing Velkaro Session"), 1);
        EXPECT_EQ(CountLogged(log, "Starting Velkaro Session"), 1);
        EXPECT_EQ(CountLogged(log, "Restarting Velkaro"), 0);
    }

    test::TempDir dir;
    test::PtyPair pty;
    test::PtyPair silent;  // nobody answers behind it
    test::LibmodbusSlave slave;
    test::PrivateBus bus;
    std::filesystem::path log = dir / "modbus.log";
    std::vector<std::unique_ptr<test::ChildProcess>> clients;
    int spawned = 0;
};

class ASequence : public Lifecycle, public testing::WithParamInterface<Sequence> {};

TEST_P(ASequence, EndsOnceWithExitStatus0) {
    const Sequence& s = GetParam();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove(log);
        dir.Write("readdata.ini", Config());
        silent.readMaster(4096, 10ms);  // what the last round's server sent
        auto server = StartServer(s.automation ? std::vector<std::string>{"-Embedding"}
                                               : std::vector<std::string>{});
        ASSERT_TRUE(ServingWithASlowStop());
        Send(s.first, *server);
        std::this_thread::sleep_for(s.gap);
        Send(s.second, *server);
        ExpectOneCleanEnd(*server);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ASequence,
    testing::Values(
        Sequence{"Kill then Restart", Request::Kill, 200ms, Request::Restart},
        Sequence{"SIGTERM then SIGHUP", Request::Term, 200ms, Request::Hup},
        Sequence{"Restart then Kill in its pause", Request::Restart, 400ms, Request::Kill},
        Sequence{"SIGHUP then SIGTERM in its pause", Request::Hup, 300ms, Request::Term},
        Sequence{"Restart then SIGINT in its pause", Request::Restart, 400ms, Request::Int},
        Sequence{"two Kills", Request::Kill, 100ms, Request::Kill},
        Sequence{"two SIGTERMs", Request::Term, 100ms, Request::Term},
        Sequence{"SIGINT then Kill", Request::Int, 100ms, Request::Kill},
        Sequence{"last Release then SIGTERM", Request::Release, 150ms, Request::Term, true},
        Sequence{"last Release then SIGHUP", Request::Release, 150ms, Request::Hup, true},
        Sequence{"last Release then Kill", Request::Release, 150ms, Request::Kill, true}),
    test::CaseName());

// Signals that keep coming until the process has gone, even while it destroys what handles them.
TEST_F(Lifecycle, SignalsWhileTheProcessEndsAreDropped) {
    dir.Write("readdata.ini", Config("1", false));
    for (const bool automation : {false, true}) {
        SCOPED_TRACE(automation ? "after the last release" : "a stream of SIGTERMs");
        std::filesystem::remove(log);
        auto server = StartServer(automation ? std::vector<std::string>{"-Embedding"}
                                             : std::vector<std::string>{});
        ASSERT_TRUE(Serving());
        if (automation) {
            Send(Request::Release, *server);
        }
        std::optional<int> status;
        for (int sent = 0; !(status = server->Wait(0ms)) && sent < 2000; ++sent) {
            server->Signal(sent % 2 == 0 ? SIGTERM : SIGHUP);
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(CountLogged(log, "Closing Velkaro Session"), 1);
        EXPECT_EQ(CountLogged(log, "Restarting Velkaro"), 0);
    }
}

TEST_F(Lifecycle, ReloadOfAMistypedFileKeepsThePlantPolling) {
    dir.Write("readdata.ini", Config());
    auto server = StartServer();
    ASSERT_TRUE(Serving());
    const std::string place = "readdata.ini: [Item1] Mult: \"1,234.5\" is not a number";
    dir.Write("readdata.ini", Config("1,234.5"));
    server->Signal(SIGHUP);
    ASSERT_TRUE(test::PollUntil([&] { return Logged(log, place); }, kPatience));
    const auto entries = Entries(log);
    EXPECT_EQ(entries.back(), place);
    EXPECT_THAT(entries[entries.size() - 2],
                EndsWith("Code : 11, Description : UNKNOWN_ERROR, Total Errors: 1"));
    EXPECT_THAT(server->Err(), HasSubstr(place));

    // The client's restart fails the same way, and the session goes on serving.
    EXPECT_NE(Velkaroctl("restart").status, 0);
    EXPECT_EQ(CountLogged(log, place), 2);
    slave.SetHoldingRegister(0, 777);
    EXPECT_TRUE(test::PollUntil(
        [&] {
            return Run({VELKAROCTL, "read", "1"}).out.find("777") != std::string::npos;
        },
        kPatience));
    EXPECT_EQ(CountLogged(log, "Restarting Velkaro"), 0);
    EXPECT_EQ(CountLogged(log, "Closing Velkaro Session"), 0);

    // Mended, the file starts a new session.
    dir.Write("readdata.ini", Config("0,5"));
    EXPECT_EQ(Velkaroctl("restart").status, 0);
    EXPECT_EQ(CountLogged(log, "Restarting Velkaro"), 1);
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(kPatience), 0);
}

TEST_F(Lifecycle, WritesQueuedByTheLastClientAreSentBeforeTheEnd) {
    dir.Write("readdata.ini", Config());
    const test::RunResult registered =
        Run({VELKARO_EXECUTABLE, "-RegServer", "--config-dir=" + dir.path().string()});
    ASSERT_EQ(registered.status, 0) << registered.err;
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE("write " + std::to_string(round));
        std::filesystem::remove(log);
        // The bus starts the server; the client queues its write and leaves at once.
        const test::RunResult wrote = Run({"/usr/bin/python3", VELKARO_PYTHON_CLIENT,
                                           "--write-and-go", "2", std::to_string(round * 11)});
        ASSERT_EQ(wrote.status, 0) << wrote.err;
        EXPECT_THAT(wrote.out, HasSubstr("\"ASyncWriteRealValue\": true"));
        ASSERT_TRUE(test::PollUntil([&] { return !NameTaken(); }, kPatience));
        SCOPED_TRACE("log:\n" + test::TempDir::ReadAll(log));
        EXPECT_EQ(slave.HoldingRegister(1), round * 11);
        EXPECT_EQ(CountLogged(log, "Write not sent"), 0);
        ASSERT_TRUE(test::PollUntil([&] { return Logged(log, "Working Time"); }, kPatience));
        EXPECT_EQ(CountLogged(log, "Closing Velkaro Session"), 1);
    }
}

TEST_F(Lifecycle, AWriteThatCannotGoOutBeforeTheEndIsLogged) {
    dir.Write("readdata.ini", Config());
    auto server = StartServer({"-Embedding"});
    ASSERT_TRUE(Serving());
    // The slow port is busy with its cyclic read for far longer than the server waits.
    const test::RunResult wrote =
        Run({"/usr/bin/python3", VELKARO_PYTHON_CLIENT, "--write-and-go", "3", "5"});
    ASSERT_EQ(wrote.status, 0) << wrote.err;
    EXPECT_EQ(server->Wait(kPatience), 0);
    EXPECT_EQ(CountLogged(log, "  Write not sent, the session ended : ID 3 (Slow), value 5"), 1);
    const auto entries = Entries(log);
    EXPECT_THAT(entries[entries.size() - 2], EndsWith(" - Closing Velkaro Session ..."));
}

TEST_F(Lifecycle, AServerStartedForClientsEndsWhenItsBusGoes) {
    dir.Write("readdata.ini", Config());
    auto ownBus = std::make_unique<test::PrivateBus>();
    auto server = Spawn(
        {VELKARO_EXECUTABLE, "--headless", "-Embedding", "--config-dir=" + dir.path().string()},
        ownBus->environment());
    ASSERT_TRUE(
        test::PollUntil([&] { return ownBus->NameHasOwner("Velkaro2.LinkServer"); }, kPatience));
    ASSERT_TRUE(test::PollUntil([&] { return slave.Answered() > 0; }, kPatience));
    ownBus.reset();
    EXPECT_EQ(server->Wait(kPatience), 0) << server->Err();
    const auto entries = Entries(log);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_THAT(entries[entries.size() - 2], EndsWith(" - Closing Velkaro Session ..."));
}

// A Turkish locale, made for the test: there toupper('i') is not 'I'.
class UnderATurkishLocale : public Lifecycle {
  protected:
    void SetUp() override {
        const test::RunResult made = test::Run({"/usr/bin/localedef", "-i", "tr_TR", "-f", "UTF-8",
                                                (locales / "tr_TR.UTF-8").string()},
                                               {}, dir.path());
        ASSERT_EQ(made.status, 0) << made.err;
        turkish = {{"LOCPATH", locales.path().string()},
                   {"LC_ALL", "tr_TR.UTF-8"},
                   {"LANG", "tr_TR.UTF-8"}};
        // The locale really has its own case rules, or the test would prove nothing.
        setenv("LOCPATH", locales.path().c_str(), 1);
        const locale_t tr = newlocale(LC_CTYPE_MASK, "tr_TR.UTF-8", locale_t{});
        unsetenv("LOCPATH");
        ASSERT_NE(tr, locale_t{});
        EXPECT_NE(toupper_l('i', tr), 'I');
        freelocale(tr);
    }

    test::TempDir locales;
    test::Environment turkish;
};

TEST_F(UnderATurkishLocale, TheStartSwitchesAreTakenInAnyCase) {
    dir.Write("readdata.ini", Config());
    for (const char* embedding : {"-Embedding", "-embedding", "/EMBEDDING", "-automation"}) {
        SCOPED_TRACE(embedding);
        std::filesystem::remove(log);
        auto server = StartServer({embedding}, turkish);
        ASSERT_TRUE(Serving()) << server->Err();
        // Started for clients: it ends after the last one.
        EXPECT_EQ(Velkaroctl("version").status, 0);
        EXPECT_EQ(server->Wait(kPatience), 0) << server->Err();
        EXPECT_EQ(CountLogged(log, "Closing Velkaro Session"), 1);
    }
}

}  // namespace
}  // namespace velkaro
