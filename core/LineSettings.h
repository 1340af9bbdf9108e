// The line settings word: a point's six serial settings packed into 16 bits. Points with
// equal words share block reads, and a port is re-configured only where the word of the next
// request differs from the one last applied.
#pragma once

#include <array>
#include <cstdint>

namespace velkaro {

inline constexpr uint16_t kBaudCodeMask = 0x000F;
inline constexpr uint16_t kTwoStopBitsMask = 0x0010;
inline constexpr uint16_t kDataBitsMask = 0x0060;
inline constexpr uint16_t kParityMask = 0x0380;
inline constexpr uint16_t kSoftwareFlowMask = 0x0C00;
inline constexpr uint16_t kHardwareFlowMask = 0xF000;

inline constexpr int kDataBitsShift = 5;
inline constexpr int kParityShift = 7;
inline constexpr int kHardwareFlowShift = 12;

// The configured BaudRate, its code in the word, and the rate the port then runs at. The
// serial line offers no 150 baud, so a configured 150 runs at 110.
struct BaudCode {
    int32_t configured;
    uint16_t code;
    int32_t rate;
};

inline constexpr std::array<BaudCode, 11> kBaudCodes{{
    {150, 1, 110},
    {300, 2, 300},
    {600, 3, 600},
    {1200, 4, 1200},
    {2400, 5, 2400},
    {4800, 6, 4800},
    {9600, 7, 9600},
    {19200, 8, 19200},
    {38400, 9, 38400},
    {57600, 10, 57600},
    {115200, 11, 115200},
}};

// Every rate missing from the table takes this code (and so runs at 110 baud).
inline constexpr uint16_t kFallbackBaudCode = 1;

// The word the serial line has when a port thread has just opened it: 9600 baud, one stop
// bit, 8 data bits, even parity, no flow control.
inline constexpr uint16_t kInitialLineSettings = 0x00E7;

uint16_t EncodeLineSettings(int32_t BaudRate, uint16_t StopBits, uint16_t DataBits, uint16_t Parity,
                            uint16_t SWControl, uint16_t HWControl);

// The rate in bit/s that a baud code stands for, or 0 for the codes that are never produced.
int32_t RateOfBaudCode(uint16_t code);

}  // namespace velkaro
