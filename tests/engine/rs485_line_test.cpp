// RS-485 on the serial port component: how the keys become the kernel's settings, what the
// component asks the driver on a pseudo-terminal (through a stand-in for the driver, since a
// pty has no RS-485 mode), what it says when the driver has none, and the direction switched
// by RTS around each frame, in the order of the calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "engine/Rs485Mode.h"
#include "engine/TermiosSerialPort.h"
#include "tests/support/CaseName.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RecordingLineCalls.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;
using test::RecordingLineCalls;
using testing::ElementsAre;
using testing::HasSubstr;
using Calls = std::vector<std::string>;

constexpr auto kPatience = 5000ms;  // generous: only a broken line takes this long

// The braces zero the whole structure first, so the fields that are not set here do not hold stray
// values.
serial_rs485 Settings(uint32_t flags, uint32_t before = 0, uint32_t after = 0) {
    serial_rs485 s{};
    s.flags = flags;
    s.delay_rts_before_send = before;
    s.delay_rts_after_send = after;
    return s;
}

constexpr uint32_t kOn = SER_RS485_ENABLED;
constexpr uint32_t kRtsOnSend = SER_RS485_RTS_ON_SEND;
constexpr uint32_t kRtsAfterSend = SER_RS485_RTS_AFTER_SEND;
constexpr uint32_t kRxDuringTx = SER_RS485_RX_DURING_TX;
constexpr uint32_t kTerminate = SER_RS485_TERMINATE_BUS;

// --- the keys and the kernel's settings -----------------------------------------------------

struct MergeCase {
    // The label of the case; the test body does not read it.
    const char* what;
    // What the driver reports before the keys are applied.
    serial_rs485 driver;
    PortRs485 keys;
    // What must be handed back to the driver.
    serial_rs485 asked;
};

class TheKeysOnTheDriversSettings : public testing::TestWithParam<MergeCase> {};

TEST_P(TheKeysOnTheDriversSettings, ChangeWhatTheyNameAndKeepTheRest) {
    const MergeCase& c = GetParam();
    // The keys are laid over the settings read from the driver. A key that is not given is an
    // empty optional and leaves the driver's value, which is why false and 0 count as given.
    const serial_rs485 asked = WithKeys(c.driver, c.keys);
    // Compared field by field, since the kernel's C structure has no equality operator.
    EXPECT_EQ(asked.flags, c.asked.flags);
    EXPECT_EQ(asked.delay_rts_before_send, c.asked.delay_rts_before_send);
    EXPECT_EQ(asked.delay_rts_after_send, c.asked.delay_rts_after_send);
}

// The RTS levels depend on which keys are given. With RtsOnSend = false alone, the on-send flag is
// cleared and the after-send flag is set as its opposite; with both keys given, neither is derived
// from the other. In the delays case a key of 0 replaces the driver's 9, as 0 is a value and not a
// missing key. RtsToggle and Echo concern the server alone and leave the structure untouched.
INSTANTIATE_TEST_SUITE_P(
    Keys, TheKeysOnTheDriversSettings,
    testing::Values(
        MergeCase{"mode on, the rest the driver's",
                  Settings(kRtsOnSend | kTerminate, 3, 4),
                  {.Enabled = true},
                  Settings(kOn | kRtsOnSend | kTerminate, 3, 4)},
        MergeCase{"mode off", Settings(kOn | kRtsOnSend), {.Enabled = false}, Settings(kRtsOnSend)},
        MergeCase{"RTS on send alone gives RTS after send the other level",
                  Settings(kOn | kRtsOnSend),
                  {.RtsOnSend = false},
                  Settings(kOn | kRtsAfterSend)},
        MergeCase{"RTS after send alone gives RTS on send the other level",
                  Settings(kOn | kRtsOnSend),
                  {.RtsAfterSend = true},
                  Settings(kOn | kRtsAfterSend)},
        MergeCase{"both RTS levels as given, even equal",
                  Settings(kOn | kRtsOnSend),
                  {.RtsOnSend = true, .RtsAfterSend = true},
                  Settings(kOn | kRtsOnSend | kRtsAfterSend)},
        MergeCase{"delays",
                  Settings(kOn, 9, 9),
                  {.DelayBeforeSend = 0, .DelayAfterSend = 2},
                  Settings(kOn, 0, 2)},
        MergeCase{"receive during send on and off",
                  Settings(kOn | kRxDuringTx),
                  {.RxDuringTx = false},
                  Settings(kOn)},
        MergeCase{"no kernel key changes nothing",
                  Settings(kOn | kRxDuringTx | kTerminate, 1, 2),
                  {.RtsToggle = true, .Echo = true},
                  Settings(kOn | kRxDuringTx | kTerminate, 1, 2)}),
    test::CaseName());

TEST(WhatTheDriverTookOtherwise, NamesEachSettingWithWhatWasAsked) {
    // The first argument is what was asked, the second what the driver reports afterwards. Equal
    // settings give an empty text, which means that there is nothing to note.
    EXPECT_EQ(Rs485Changes(Settings(kOn, 500, 5), Settings(kOn, 500, 5)), "");
    // RTS on send is the same on both sides and so is left out; the three settings that differ are
    // listed with both values.
    EXPECT_EQ(Rs485Changes(Settings(kOn | kRtsOnSend | kRtsAfterSend, 500, 5),
                           Settings(kOn | kRtsOnSend, 100, 0)),
              "RTS after send off (asked on), delay before send 100 ms (asked 500 ms), delay "
              "after send 0 ms (asked 5 ms)");
    EXPECT_EQ(Rs485Changes(Settings(kOn), Settings(0)), "RS-485 mode off (asked on)");
}

TEST(TheDirectionByRts, IsOnWhileSendingUnlessTheKeysTurnItRound) {
    // With no keys at all, RTS is on during a frame and off after it.
    const RtsDirection plain = RtsDirectionOf({});
    EXPECT_TRUE(plain.onSend);
    EXPECT_FALSE(plain.afterSend);
    // One level given fixes the other as its opposite, in either direction: on send off makes
    // after send on, and after send on makes on send off.
    const RtsDirection inverted = RtsDirectionOf({.RtsOnSend = false});
    EXPECT_FALSE(inverted.onSend);
    EXPECT_TRUE(inverted.afterSend);
    EXPECT_FALSE(RtsDirectionOf({.RtsAfterSend = true}).onSend);
    // Equal levels would never change: taken as the kernel takes them.
    const RtsDirection same = RtsDirectionOf({.RtsOnSend = false, .RtsAfterSend = false});
    EXPECT_TRUE(same.onSend);
    EXPECT_FALSE(same.afterSend);
    // The plain numbers of the delay keys are milliseconds.
    const RtsDirection delayed = RtsDirectionOf({.DelayBeforeSend = 3, .DelayAfterSend = 1});
    EXPECT_EQ(delayed.before, 3ms);
    EXPECT_EQ(delayed.after, 1ms);
}

// --- the component on a pseudo-terminal ---------------------------------------------------------

struct Rs485Line {
    explicit Rs485Line(std::optional<serial_rs485> driver = std::nullopt) : calls(driver) {}
    // The name and the keys have to be set before OpenPort, because the open is where the driver
    // is asked and set. A failing ASSERT here leaves just this helper, not the test that called
    // it.
    void Open(const PortRs485& keys) {
        port->SetDeviceName("COM1");
        port->SetRs485(keys);
        port->OpenPort();
        ASSERT_TRUE(port->IsPortOpen());
    }
    // Reading the other end of the pty shows that the bytes really went out, and not merely that a
    // call was recorded.
    void Send(std::vector<uint8_t> bytes) {
        ASSERT_EQ(port->SendBytes(bytes.data(), bytes.size()), static_cast<int>(bytes.size()));
        EXPECT_EQ(pty.readMaster(bytes.size(), kPatience), bytes);
    }
    // The order of the members matters. The port is built from the path of the pty and a reference
    // to the calls, so it comes last; it is then destroyed first, while both are still there for
    // what the close does.
    PtyPair pty;
    RecordingLineCalls calls;
    // Held by pointer so that a test can close the port with reset() and still look at the
    // recorded calls.
    std::unique_ptr<TermiosSerialPort> port =
        std::make_unique<TermiosSerialPort>(PortDeviceMap{{1, pty.slavePath()}}, calls);
};

TEST(ALineWithoutRs485Keys, AsksTheDriverNothingAndOnlyWrites) {
    // The driver's mode is on already, and still the open must not even read it when no key is
    // given.
    Rs485Line line(Settings(kOn));
    line.Open({});
    line.Send({1, 2, 3});
    EXPECT_THAT(line.calls.Calls(), ElementsAre("Write(3)"));
    EXPECT_TRUE(line.port->TakeNotes().empty());
}

TEST(ARs485Key, ReadsTheDriversSettingsSetsThemWithTheKeysAndGivesThemBackAtTheClose) {
    // The driver starts with its mode off and a delay of 7 ms after sending. Both must be found
    // again after the close.
    const serial_rs485 driver = Settings(kRtsOnSend | kTerminate, 0, 7);
    Rs485Line line(driver);
    line.Open({.Enabled = true, .DelayBeforeSend = 2, .RxDuringTx = true});
    EXPECT_THAT(line.calls.Calls(), ElementsAre("GetRs485", "SetRs485"));
    const serial_rs485 set = line.calls.SetSettings().at(0);
    // The enabled and receive flags come from the keys, RTS on send and the bus termination from
    // the driver.
    EXPECT_EQ(set.flags, kOn | kRtsOnSend | kTerminate | kRxDuringTx);
    EXPECT_EQ(set.delay_rts_before_send, 2u);
    EXPECT_EQ(set.delay_rts_after_send, 7u);  // no key: the driver's
    EXPECT_TRUE(line.port->TakeNotes().empty());
    // The kernel switches the direction: a frame is one write.
    line.calls.ForgetCalls();
    line.Send({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_THAT(line.calls.Calls(), ElementsAre("Write(8)"));

    line.port.reset();  // the close
    // The first call was made at the open, the second at the close.
    ASSERT_EQ(line.calls.SetSettings().size(), 2u);
    // The enabled and receive flags are gone again, and the delay before sending is back from 2 to
    // 0.
    EXPECT_EQ(line.calls.SetSettings().at(1).flags, driver.flags);
    EXPECT_EQ(line.calls.Driver()->flags, driver.flags);
    EXPECT_EQ(line.calls.Driver()->delay_rts_before_send, 0u);
}

TEST(ADriverWithoutAnRs485Mode, SaysSoOnceAndTellsOfTheRtsToggle) {
    Rs485Line line;  // ENOTTY, as a pty answers
    line.Open({.Enabled = true, .RtsOnSend = true});
    // A failed read ends the attempt: there are no settings to lay the keys over, so SetRs485 is
    // not called.
    EXPECT_THAT(line.calls.Calls(), ElementsAre("GetRs485"));
    const std::vector<std::string> notes = line.port->TakeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_THAT(notes[0], HasSubstr("COM1 (" + line.pty.slavePath() +
                                    "): the driver has no "
                                    "RS-485 mode (TIOCGRS485: Inappropriate ioctl for device)"));
    // Two kernel keys were given here, so the note speaks of the others too; with COM1RS485 alone
    // it names just that one.
    EXPECT_THAT(notes[0], HasSubstr("COM1RS485 and the keys with it are not applied"));
    EXPECT_THAT(notes[0], HasSubstr("COM1RtsToggle=1 would switch RTS"));
    EXPECT_TRUE(line.port->TakeNotes().empty());  // taken once
    // Without the toggle the frame goes out as it is.
    line.calls.ForgetCalls();
    line.Send({9, 9});
    EXPECT_THAT(line.calls.Calls(), ElementsAre("Write(2)"));
}

TEST(ADriverWithoutAnRs485Mode, IsSaidOfTheRealDriverOfAPseudoTerminal) {
    PtyPair pty;
    TermiosSerialPort port({{1, pty.slavePath()}});
    port.SetDeviceName("COM1");
    // With the toggle on as well, the first note says that the server switches RTS instead of
    // advising the key.
    port.SetRs485({.Enabled = true, .RtsToggle = true});
    port.OpenPort();
    ASSERT_TRUE(port.IsPortOpen());
    const std::vector<std::string> notes = port.TakeNotes();
    // A pty has no RS-485 mode and no RTS either.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_THAT(notes[0], HasSubstr("the driver has no RS-485 mode (TIOCGRS485: Inappropriate "
                                    "ioctl for device)"));
    EXPECT_THAT(notes[0], HasSubstr("COM1RS485 is not applied; the server switches RTS around "
                                    "each frame (COM1RtsToggle=1)"));
    // The fallback fails too, and gets a note of its own.
    EXPECT_THAT(notes[1], HasSubstr("RTS cannot be switched (Inappropriate ioctl for device): the "
                                    "server sets no direction"));
    const std::vector<uint8_t> frame{1, 3, 0, 0, 0, 1};
    // Neither failure keeps the port from sending: the frame goes out without any switching.
    ASSERT_EQ(port.SendBytes(frame.data(), frame.size()), 6);
    EXPECT_EQ(pty.readMaster(6, kPatience), frame);
}

struct DriverCase {
    const char* what;
    int refusal;  // errno, or 0
    PortRs485 keys;
    std::string note;  // "" for none
};

class TheDriversAnswer : public testing::TestWithParam<DriverCase> {};

TEST_P(TheDriversAnswer, IsNotedWhenItDiffersFromWhatWasAsked) {
    const DriverCase& c = GetParam();
    Rs485Line line(Settings(kRtsOnSend));
    // A driver of the kernel's serial core: delays up to 100 ms, no receive during send.
    line.calls.onSet = [refusal = c.refusal](serial_rs485& s) {
        // The structure is changed in place, as the kernel writes back what it really took, and
        // the component compares that with what it asked. Asked for 500 the delay becomes 100 and
        // is noted; asked for 100 it stays and is not.
        s.delay_rts_before_send = std::min<__u32>(s.delay_rts_before_send, 100);
        s.flags &= ~SER_RS485_RX_DURING_TX;
        return refusal;
    };
    // The hook has to be in place before this, since the settings are made while the port opens.
    line.Open(c.keys);
    const std::vector<std::string> notes = line.port->TakeNotes();
    if (c.note.empty()) {
        EXPECT_TRUE(notes.empty());
    } else {
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_THAT(notes[0], HasSubstr("COM1 (" + line.pty.slavePath() + "): " + c.note));
    }
}

// The first case asks for exactly the limit of 100 ms, so nothing differs. In the last one the
// driver returns an error, and the note gives the refusal instead of a list of differences.
INSTANTIATE_TEST_SUITE_P(
    Answers, TheDriversAnswer,
    testing::Values(
        DriverCase{"took all", 0, {.Enabled = true, .DelayBeforeSend = 100}, ""},
        DriverCase{"cut a delay",
                   0,
                   {.Enabled = true, .DelayBeforeSend = 500},
                   "the driver took the RS-485 settings otherwise: delay before send 100 ms "
                   "(asked 500 ms)"},
        DriverCase{"would not receive during send",
                   0,
                   {.Enabled = true, .RxDuringTx = true},
                   "the driver took the RS-485 settings otherwise: receive during send off "
                   "(asked on)"},
        DriverCase{"refused",
                   EINVAL,
                   {.Enabled = true},
                   "the driver refuses the RS-485 settings (TIOCSRS485: Invalid argument): it "
                   "keeps its own"}),
    test::CaseName());

TEST(TheRtsToggle, SwitchesRtsAroundEachFrameAndDrainsBeforeDroppingIt) {
    Rs485Line line;
    // The driver is asked even though no kernel key is given: if its own mode were on, the toggle
    // would have to stay out of the way.
    line.Open({.RtsToggle = true});
    // Between frames the bus is the slaves'.
    EXPECT_THAT(line.calls.Calls(), ElementsAre("GetRs485", "RTS off"));
    EXPECT_TRUE(line.port->TakeNotes().empty());  // asked for the toggle alone: nothing to say
    line.calls.ForgetCalls();
    line.Send({1, 3, 0, 0, 0, 1, 0x84, 0x0A});
    line.Send({1, 4});
    // Drain waits until the written bytes have left. If RTS dropped right after the write, the
    // transmitter would be switched off with part of the frame still unsent.
    EXPECT_THAT(line.calls.Calls(), ElementsAre("RTS on", "Write(8)", "Drain", "RTS off", "RTS on",
                                                "Write(2)", "Drain", "RTS off"));
}

TEST(TheRtsToggle, KeepsTheDelaysAndTheLevelsOfTheKeys) {
    Rs485Line line;
    // RTS off is the sending level here, so both switches are the reverse of the usual ones.
    line.Open({.RtsOnSend = false, .DelayBeforeSend = 3, .DelayAfterSend = 1, .RtsToggle = true});
    line.calls.ForgetCalls();
    line.Send({5, 6, 7});
    // The first pause lies between the switch and the first byte, the second between the last byte
    // sent and the switch back.
    EXPECT_THAT(line.calls.Calls(), ElementsAre("RTS off", "Pause(3 ms)", "Write(3)", "Drain",
                                                "Pause(1 ms)", "RTS on"));
}

TEST(TheRtsToggle, StandsAsideWhileTheDriversRs485ModeIsOn) {
    Rs485Line line(Settings(kOn | kRtsOnSend));
    line.Open({.RtsToggle = true});
    // No RTS call follows: two parties switching the same line would work against each other.
    EXPECT_THAT(line.calls.Calls(), ElementsAre("GetRs485"));
    const std::vector<std::string> notes = line.port->TakeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_THAT(notes[0], HasSubstr("the driver's RS-485 mode sets the direction: COM1RtsToggle "
                                    "is not used"));
    line.calls.ForgetCalls();
    line.Send({1});
    EXPECT_THAT(line.calls.Calls(), ElementsAre("Write(1)"));
}

TEST(TheRtsToggle, TakesOverWhereTheKeysTurnTheKernelsModeOff) {
    Rs485Line line(Settings(kOn | kRtsOnSend));
    // Enabled = false is a kernel key, so the settings are written back without the enabled flag.
    line.Open({.Enabled = false, .RtsToggle = true});
    // The kernel's mode is turned off first and RTS is set after it, so that the two do not drive
    // the line at the same time.
    EXPECT_THAT(line.calls.Calls(), ElementsAre("GetRs485", "SetRs485", "RTS off"));
    line.calls.ForgetCalls();
    line.Send({1});
    EXPECT_THAT(line.calls.Calls(), ElementsAre("RTS on", "Write(1)", "Drain", "RTS off"));
}

}  // namespace
}  // namespace velkaro
