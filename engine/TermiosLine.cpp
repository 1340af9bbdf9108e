/*
 * Translates line settings into termios values by table lookup and edits only the structures it is
 * given, so the caller still has to apply the result to the device. ConfigureTermios does the main
 * work: it makes the structure raw, clears the fields it owns, then sets what the config asks for.
 */
#include "engine/TermiosLine.h"

#include <array>
#include <utility>

namespace velkaro {

namespace {

constexpr std::array<std::pair<TBaudRate, speed_t>, 11> kSpeeds{{
    {TBaudRate::br110, B110},
    {TBaudRate::br300, B300},
    {TBaudRate::br600, B600},
    {TBaudRate::br1200, B1200},
    {TBaudRate::br2400, B2400},
    {TBaudRate::br4800, B4800},
    {TBaudRate::br9600, B9600},
    {TBaudRate::br19200, B19200},
    {TBaudRate::br38400, B38400},
    {TBaudRate::br57600, B57600},
    {TBaudRate::br115200, B115200},
}};

constexpr std::array<std::pair<TDatabits, tcflag_t>, 4> kCharSizes{{
    {TDatabits::da5, CS5},
    {TDatabits::da6, CS6},
    {TDatabits::da7, CS7},
    {TDatabits::da8, CS8},
}};

// Mark and space parity are a fixed parity bit (CMSPAR): PARODD then selects mark.
constexpr std::array<std::pair<TParity, tcflag_t>, 5> kParities{{
    {TParity::paNone, 0},
    {TParity::paOdd, PARENB | PARODD},
    {TParity::paEven, PARENB},
    {TParity::paMark, PARENB | CMSPAR | PARODD},
    {TParity::paSpace, PARENB | CMSPAR},
}};

// A key without a row gets the first row's value (B110, CS5 or no parity), so the order of the
// rows matters.
template <class Table, class Key>
auto Lookup(const Table& table, Key key) {
    for (const auto& [k, v] : table) {
        if (k == key) {
            return v;
        }
    }
    return table.front().second;
}

// The control characters that XON/XOFF uses.
constexpr cc_t kXon = 0x11;
constexpr cc_t kXoff = 0x13;

}  // namespace

// fcSoftware followed by fcCTS leaves both handshakes on; going from one to the other takes fcNone
// in between.
void ApplyFlowControl(LineConfig& config, TFlowControl flow) {
    switch (flow) {
        case TFlowControl::fcNone:
            config.SoftwareFlow = false;
            config.HardwareFlow = false;
            break;
        case TFlowControl::fcSoftware:
            config.SoftwareFlow = true;
            break;
        case TFlowControl::fcCTS:
            config.HardwareFlow = true;
            break;
    }
}

speed_t SpeedOf(TBaudRate rate) {
    return Lookup(kSpeeds, rate);
}

void ConfigureTermios(const LineConfig& config, termios& t) {
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
    // Cleared before anything is set, because t still carries the device's old flags: CS7 merged
    // into a leftover CS8 would remain CS8.
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    t.c_cflag |=
        CLOCAL | CREAD | Lookup(kCharSizes, config.Databits) | Lookup(kParities, config.Parity);
    if (config.Stopbits == TStopbits::sb20) {
        t.c_cflag |= CSTOPB;
    }
    if (config.HardwareFlow) {
        t.c_cflag |= CRTSCTS;
    }
    if (config.SoftwareFlow) {
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = kXon;
        t.c_cc[VSTOP] = kXoff;
    }
    // A byte whose parity fails is checked and then read as 0; the driver counts the failure.
    if ((config.Options & coParityCheck) != 0 && config.Parity != TParity::paNone) {
        t.c_iflag |= INPCK;
    }
    // With VMIN at 1, an empty queue gives EAGAIN on a non-blocking descriptor; with 0 it would
    // read as 0 bytes, just like a hung-up line.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, SpeedOf(config.BaudRate));
    cfsetospeed(&t, SpeedOf(config.BaudRate));
}

}  // namespace velkaro
