// Port threads on RS-485 lines, against our simulator on pseudo-terminals: an adapter that
// echoes every request (sound, damaged, or in one read with the answer), the direction
// switched by RTS around each frame, and a driver without an RS-485 mode, as [ports] asks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/OnDemandQueue.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RecordingLineCalls.h"
#include "tests/support/TempDir.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using test::Ini;
using test::Item;
using test::PortBench;
using testing::HasSubstr;

// The text may hold several keys separated by line breaks, or be empty, which leaves a section
// without keys.
std::string WithPorts(const std::string& ini, const std::string& ports) {
    return ini + "[ports]\n" + ports + "\n";
}

// Two holding registers and a point written on demand, on slave 1 of COM1.
std::string Plant(const std::string& ports) {
    // Points 1 and 2 are polled in cycles; RequestToRead=N keeps point 3 out of them, so it gets a
    // value through the queue.
    return WithPorts(
        Ini(3, Item(1, "RegisterType=4\nAddress=1") + Item(2, "RegisterType=4\nAddress=5") +
                   Item(3, "RegisterType=4\nAddress=9\nRequestToRead=N")),
        ports);
}

sim::SimulatorOptions Echoing() {
    sim::SimulatorOptions options;
    options.echo = true;
    return options;
}

// Counts the entries that contain the text; an entry with the text in it twice counts once.
int Count(const std::vector<std::string>& entries, const std::string& part) {
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
        return e.find(part) != std::string::npos;
    }));
}

TEST(AnEchoingLine, IsPolledAndWrittenWhenThePortKnowsOfTheEcho) {
    test::PtyPair pty;
    sim::SlaveSimulator slave(pty.masterFd(), Echoing());
    // The arguments are the slave, the register type, the register and the value. Registers count
    // from 0 here and from 1 in the ini file: Address=5 is register 4, and Address=9 is register
    // 8.
    slave.Set(1, 4, 0, 111);
    slave.Set(1, 4, 4, 555);
    PortBench bench(Plant("COM1Echo=1"), {{1, pty.slavePath()}});
    OnDemandQueues queues(bench.db, bench.queueBusy);
    bench.Start();
    // The answer to a write repeats the request, as its echo does: only the second is taken.
    queues.QueueRegisterWrite(3, 999);
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(1).RealValue == 111 && bench.Point(2).RealValue == 555 &&
               bench.Point(3).Quality == kQualityGood;
    }));
    EXPECT_EQ(slave.Get(1, 4, 8), 999);
    const PortStatistics stats = bench.threads.at(0)->Statistics();
    bench.Stop();
    EXPECT_EQ(stats.Counts.LineErrors, 0u);
    // Zero shows that the echo is taken as a part of its request and not thrown away as stray
    // bytes.
    EXPECT_EQ(stats.Counts.DroppedFrames, 0u);
    EXPECT_EQ(bench.Errors(kFramingError), 0);
    EXPECT_EQ(bench.Errors(kCrcError), 0);
    EXPECT_EQ(bench.Errors(kTimeoutError), 0);
    EXPECT_TRUE(bench.logged.empty());
}

TEST(AnEchoingLine, WithoutTheKeyGivesNoValue) {
    test::PtyPair pty;
    sim::SlaveSimulator slave(pty.masterFd(), Echoing());
    slave.Set(1, 4, 0, 111);
    PortBench bench(Plant(""), {{1, pty.slavePath()}});
    bench.Start();
    // Waits for requests and not for a point, as no point is expected to turn good. Four of them
    // give the port several chances to take a wrong value.
    ASSERT_TRUE(slave.WaitForRequests(4, 5000ms));
    bench.Stop();
    EXPECT_NE(bench.Read(1).Quality, kQualityGood);
}

TEST(AnEchoingLine, ThatGarblesARequestIsALineErrorSaidOnceAndPollingGoesOn) {
    test::PtyPair pty;
    sim::SlaveSimulator slave(pty.masterFd(), Echoing());
    sim::Fault garbled;
    // The echo comes back with one byte changed: the log text below has 40 where 00 was sent.
    garbled.garbledEcho = true;
    // The first two requests get the damaged echo; the third has a sound one and brings the value
    // 7.
    slave.Plan(garbled);
    slave.Plan(garbled);
    slave.Set(1, 4, 0, 7);
    PortBench bench(Plant("COM1Echo=1"), {{1, pty.slavePath()}});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] {
        // One framing error for each damaged echo, so exactly two. The good values beside them
        // show that polling went on.
        return bench.Errors(kFramingError) == 2 && bench.Point(1).RealValue == 7 &&
               bench.Point(2).Quality == kQualityGood;
    }));
    const PortStatistics stats = bench.threads.at(0)->Statistics();
    EXPECT_EQ(stats.Counts.LineErrors, 2u);
    EXPECT_EQ(stats.Slave(1)->Counts.LineErrors, 2u);
    bench.Stop();
    // The first difference is named with its bytes; the second is only reported.
    EXPECT_EQ(Count(bench.logged, "the echo of a request differs from it"), 1);
    // The plan reads registers 1 to 5 in one block.
    EXPECT_THAT(bench.logged.at(0), HasSubstr("COM1: the echo of a request differs from it (sent "
                                              "01 03 00 00 00 05 85 C9, heard 01 03 40 00 00 05 "
                                              "85 C9)"));
    EXPECT_THAT(bench.logged.at(0), HasSubstr("reported as FRAMING_ERROR"));
}

TEST(AnEchoingLine, GivesTheAnswerBehindAnEchoThatCameInTheSameRead) {
    test::PtyPair pty;
    sim::SlaveSimulator slave(pty.masterFd(), Echoing());
    sim::Fault together;
    together.echoWithAnswer = true;
    // Both polled points are read in one block, so the first four requests all get echo and answer
    // together. The port has to split off the echo and keep the rest of the same read as the
    // answer.
    for (int i = 0; i < 4; ++i) {
        slave.Plan(together);
    }
    slave.Set(1, 4, 0, 31);
    slave.Set(1, 4, 4, 35);
    PortBench bench(Plant("COM1Echo=1"), {{1, pty.slavePath()}});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor(
        [&] { return bench.Point(1).RealValue == 31 && bench.Point(2).RealValue == 35; }));
    bench.Stop();
    EXPECT_EQ(bench.Errors(kFramingError), 0);
    EXPECT_EQ(bench.Errors(kCrcError), 0);
}

// The calls of each frame, from the first "RTS on" to the "RTS off" after it.
std::vector<std::vector<std::string>> Frames(const std::vector<std::string>& calls) {
    std::vector<std::vector<std::string>> frames;
    for (const std::string& call : calls) {
        if (call == "RTS on") {
            frames.emplace_back();
        }
        // Calls before the first "RTS on" belong to the open and are left out. So "GetRs485", "RTS
        // off", "RTS on", "Write(8)", "Drain", "RTS off" gives one frame of the last four.
        // Anything between two frames is added to the earlier one, where the exact comparison
        // finds it.
        if (!frames.empty()) {
            frames.back().push_back(call);
        }
    }
    return frames;
}

TEST(TheRtsToggle, SwitchesRtsAroundEveryRequestThatThePortSends) {
    test::PtyPair pty;
    sim::SlaveSimulator slave(pty.masterFd(), {});
    slave.Set(1, 4, 0, 5);
    slave.Set(1, 4, 4, 6);
    // Declared before the bench, which keeps a pointer to it, so that it is destroyed after the
    // bench.
    test::RecordingLineCalls calls;  // no RS-485 mode, as a pty
    PortBench bench(Plant("COM1RtsToggle=1\nCOM1DelayAfterSend=1"), {{1, pty.slavePath()}});
    // Given before Start, so that the calls of the open are recorded too.
    bench.lineCalls = &calls;
    bench.Start();
    ASSERT_TRUE(bench.WaitFor(
        [&] { return bench.Point(1).RealValue == 5 && bench.Point(2).RealValue == 6; }));
    // The record is read after the stop, so that the last frame is complete.
    bench.Stop();
    const std::vector<std::string> all = calls.Calls();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], "GetRs485");
    EXPECT_EQ(all[1], "RTS off");  // the bus is the slaves' until the first request
    const auto frames = Frames(all);
    ASSERT_GE(frames.size(), 2u);
    for (const auto& frame : frames) {
        // A read request has 8 bytes: slave, function, two each for the first register and the
        // count, and two for the CRC. The 1 ms pause comes from COM1DelayAfterSend.
        EXPECT_THAT(frame,
                    testing::ElementsAre("RTS on", "Write(8)", "Drain", "Pause(1 ms)", "RTS off"));
    }
    // Every request went out between two switches, and was answered.
    EXPECT_EQ(static_cast<std::size_t>(std::count(all.begin(), all.end(), "Write(8)")),
              frames.size());
    EXPECT_GE(slave.Stats().answers, 2u);
    EXPECT_THAT(bench.logged, testing::IsEmpty());
}

TEST(ADriverWithoutAnRs485Mode, IsLoggedOnceAlsoWhenTheLineIsOpenedAgain) {
    test::TempDir dir;
    // The port is given the path of a link, so that the same configured name can lead to another
    // pty later.
    const auto link = dir / "COM1";
    auto first = std::make_unique<test::PtyPair>();
    // Held by pointers, because the test takes the first line away while the port is running.
    auto firstSlave =
        std::make_unique<sim::SlaveSimulator>(first->masterFd(), sim::SimulatorOptions{});
    firstSlave->Set(1, 4, 0, 1);
    std::filesystem::create_symlink(first->slavePath(), link);
    PortBench bench(Plant("COM1RS485=1\nCOM1RtsOnSend=1"), {{1, link.string()}});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Point(1).RealValue == 1; }));

    // The simulator goes first, as it works on the descriptor of the pty.
    firstSlave.reset();
    first.reset();
    std::filesystem::remove(link);
    // The loss must have been noticed before a new line appears under the name; the value awaited
    // below then comes from a port that was opened again.
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Errors(kIoError) == 1; }));
    test::PtyPair back;
    sim::SlaveSimulator backSlave(back.masterFd(), {});
    backSlave.Set(1, 4, 0, 2);
    std::filesystem::create_symlink(back.slavePath(), link);
    // The second simulator alone holds a 2, so the value proves that the new line is being polled.
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Point(1).RealValue == 2; }));
    bench.Stop();
    // The line was opened twice with the same driver answer, but the note is logged a single time.
    EXPECT_EQ(Count(bench.logged, "the driver has no RS-485 mode"), 1);
    EXPECT_THAT(bench.logged.at(0), HasSubstr(" - Port: COM1 (" + link.string() +
                                              "): the driver has no RS-485 mode (TIOCGRS485: "));
}

}  // namespace
}  // namespace velkaro
