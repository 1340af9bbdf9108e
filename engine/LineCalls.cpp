/*
 * Forwards each line call straight to the system and returns its result unchanged, leaving errno
 * for the caller to read.
 */
#include "engine/LineCalls.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace velkaro {

namespace {

class SystemCalls final : public LineCalls {
  public:
    int GetRs485(int fd, serial_rs485& rs485) override { return ioctl(fd, TIOCGRS485, &rs485); }
    int SetRs485(int fd, serial_rs485& rs485) override { return ioctl(fd, TIOCSRS485, &rs485); }
    int SetRts(int fd, bool on) override {
        // The request takes a pointer to a mask of the modem lines to change, so the others, such
        // as DTR, stay as they are.
        const int rts = TIOCM_RTS;
        return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &rts);
    }
    ssize_t Write(int fd, const uint8_t* bytes, std::size_t count) override {
        return write(fd, bytes, count);
    }
    int Drain(int fd) override { return tcdrain(fd); }
    void Pause(std::chrono::milliseconds time) override { std::this_thread::sleep_for(time); }
};

}  // namespace

LineCalls& SystemLineCalls() {
    static SystemCalls calls;
    return calls;
}

}  // namespace velkaro
