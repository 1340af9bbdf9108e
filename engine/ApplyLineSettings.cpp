/*
 * Finds the changed fields by XOR of the new word with the last applied one, and translates their
 * codes through the tables here. The applied word is the only record of the port's state, so the
 * caller must pass the one that belongs to this port: a field whose bits match is not sent.
 */
#include "engine/ApplyLineSettings.h"

#include <array>
#include <optional>

#include "core/LineSettings.h"

namespace velkaro {

namespace {

struct RateValue {
    int32_t rate;
    TBaudRate value;
};

constexpr std::array<RateValue, 11> kRateValues{{
    {110, TBaudRate::br110},
    {300, TBaudRate::br300},
    {600, TBaudRate::br600},
    {1200, TBaudRate::br1200},
    {2400, TBaudRate::br2400},
    {4800, TBaudRate::br4800},
    {9600, TBaudRate::br9600},
    {19200, TBaudRate::br19200},
    {38400, TBaudRate::br38400},
    {57600, TBaudRate::br57600},
    {115200, TBaudRate::br115200},
}};

// By the word's data bits code and parity code.
constexpr std::array<TDatabits, 4> kDatabits{TDatabits::da5, TDatabits::da6, TDatabits::da7,
                                             TDatabits::da8};
constexpr std::array<TParity, 5> kParities{TParity::paNone, TParity::paEven, TParity::paOdd,
                                           TParity::paMark, TParity::paSpace};

std::optional<TBaudRate> BaudRateOfCode(uint16_t code) {
    const int32_t rate = RateOfBaudCode(code);
    for (const RateValue& entry : kRateValues) {
        if (entry.rate == rate) {
            return entry.value;
        }
    }
    // A rate missing from the table gives none, and the baud rate is left alone.
    return std::nullopt;
}

}  // namespace

void ApplyLineSettings(SerialPort& port, uint16_t& AppliedLineSettings, uint16_t word) {
    if (word == AppliedLineSettings) {
        return;
    }
    const uint16_t differs = word ^ AppliedLineSettings;
    if ((differs & kBaudCodeMask) != 0) {
        if (const auto rate = BaudRateOfCode(word & kBaudCodeMask)) {
            port.SetBaudRate(*rate);
        }
    }
    if ((differs & kTwoStopBitsMask) != 0) {
        port.SetStopbits((word & kTwoStopBitsMask) != 0 ? TStopbits::sb20 : TStopbits::sb10);
    }
    if ((differs & kDataBitsMask) != 0) {
        port.SetDatabits(kDatabits[(word & kDataBitsMask) >> kDataBitsShift]);
    }
    if ((differs & kParityMask) != 0) {
        const unsigned parity = (word & kParityMask) >> kParityShift;
        // The table ends at code 4; code 5 would read past it.
        if (parity < kParities.size()) {
            port.SetParity(kParities[parity]);
        }
    }
    // Not compared with the old word: a change of baud rate alone also resets the flow control.
    // With both flags set the port gets three calls: none, software, CTS.
    port.SetFlowControl(TFlowControl::fcNone);
    if ((word & kSoftwareFlowMask) != 0) {
        port.SetFlowControl(TFlowControl::fcSoftware);
    }
    if ((word & kHardwareFlowMask) != 0) {
        port.SetFlowControl(TFlowControl::fcCTS);
    }
    // Stored even when a code was skipped, so that field is not tried again until its bits change.
    AppliedLineSettings = word;
}

}  // namespace velkaro
