// How the line settings of the serial port component become termios flags. Pure functions, so
// that every combination is checked without a device (pseudo-terminals keep only some flags).
#pragma once

#include <termios.h>

#include <cstdint>

#include "engine/SerialPort.h"

namespace velkaro {

// The settings that the component keeps, while closed and while open.
struct LineConfig {
    TBaudRate BaudRate = TBaudRate::br9600;
    TParity Parity = TParity::paNone;
    TStopbits Stopbits = TStopbits::sb10;
    TDatabits Databits = TDatabits::da8;
    bool SoftwareFlow = false;  // XON/XOFF
    bool HardwareFlow = false;  // RTS/CTS
    uint32_t Options = 0;
};

// fcNone removes both handshakes; the other two each add their own.
void ApplyFlowControl(LineConfig& config, TFlowControl flow);

speed_t SpeedOf(TBaudRate rate);

// Raw mode (no echo, no translation of bytes, no signals), reads that never wait, the receiver
// on, modem lines ignored, and the settings of config; t starts as the device's own termios.
void ConfigureTermios(const LineConfig& config, termios& t);

}  // namespace velkaro
