// The system calls through which the serial port component sets a line's RS-485 mode, switches
// its RTS and sends its frames. The component makes them through this seam so that a test can
// stand in for the driver and see them in order: a pseudo-terminal has neither an RS-485 mode
// nor an RTS line.
#pragma once

#include <linux/serial.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velkaro {

class LineCalls {
  public:
    virtual ~LineCalls() = default;
    // TIOCGRS485 and TIOCSRS485: 0, or -1 with errno (ENOTTY: the driver has no RS-485 mode).
    // The driver writes what it took back into rs485.
    virtual int GetRs485(int fd, serial_rs485& rs485) = 0;
    virtual int SetRs485(int fd, serial_rs485& rs485) = 0;
    // TIOCMBIS (on) or TIOCMBIC (off) of TIOCM_RTS: 0, or -1 with errno.
    virtual int SetRts(int fd, bool on) = 0;
    // write(2) and tcdrain(3).
    virtual ssize_t Write(int fd, const uint8_t* bytes, std::size_t count) = 0;
    virtual int Drain(int fd) = 0;
    // A wait of the port thread between two of the calls above.
    virtual void Pause(std::chrono::milliseconds time) = 0;
};

// The system's own calls.
LineCalls& SystemLineCalls();

}  // namespace velkaro
