#include "engine/TermiosSerialPort.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "core/ConfigKeys.h"
#include "engine/DeviceHolders.h"

namespace velkaro {

namespace {

// Ends exclusive use before closing: the flag stays on the terminal as long as anyone else
// (a pseudo-terminal's other users) keeps it open, and would lock us out of our own reopen.
void CloseLine(int fd) {
    ioctl(fd, TIOCNXCL);
    close(fd);
}

struct LineGuard {
    int fd;
    ~LineGuard() {
        if (fd >= 0) {
            CloseLine(fd);
        }
    }
    int release() { return std::exchange(fd, -1); }
};

[[noreturn]] void Fail(const std::string& deviceName, const std::string& path,
                       const std::string& what, int error) {
    throw ECommError(deviceName + " (" + path + "): " + what + ": " + std::strerror(error), error);
}

// Takes the device for this port alone, or raises ECommError naming who has it.
void TakeExclusively(LineGuard& line, const std::string& deviceName, const std::string& path) {
    struct stat st {};
    fstat(line.fd, &st);
    // The lock keeps out every other user that locks (another server among them), and dies
    // with its holder.
    if (flock(line.fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(line.release());  // without ending an exclusive use, which is not ours
        if (error != EWOULDBLOCK) {
            Fail(deviceName, path, "cannot lock the device", error);
        }
        Fail(deviceName, path, InUseText(FindDeviceHolders(st.st_rdev)), EBUSY);
    }
    // TIOCEXCL keeps out later opens by programs that do not lock. A mark found here stands
    // for its maker only while someone else has the device open: a server that was killed
    // leaves it behind on a pseudo-terminal whose other side stays open, and with the lock
    // ours no other server claims the device.
    int exclusive = 0;
    if (ioctl(line.fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        const DeviceHolders found = FindDeviceHolders(st.st_rdev, line.fd);
        if (!found.Nobody()) {
            close(line.release());
            Fail(deviceName, path, InUseText(found), EBUSY);
        }
    }
    if (ioctl(line.fd, TIOCEXCL) != 0) {
        Fail(deviceName, path, "cannot take the device exclusively", errno);
    }
}

// Where the driver allows it, bytes are handed on at once instead of after the latency timer
// of a USB adapter; drivers without the setting (pseudo-terminals among them) refuse quietly.
void SetLowLatency(int fd) {
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0) {
        return;
    }
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
}

bool ReadCounters(int fd, LineCounters& counters) {
    serial_icounter_struct icount{};
    if (ioctl(fd, TIOCGICOUNT, &icount) != 0) {
        return false;
    }
    counters = {icount.frame, icount.overrun, icount.parity, icount.brk, icount.buf_overrun};
    return true;
}

// Errors of a descriptor whose device has gone (unplugged, hung up).
bool IsGoneError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == ENOTTY;
}

bool ParityChecked(const LineConfig& config) {
    return (config.Options & coParityCheck) != 0 && config.Parity != TParity::paNone;
}

}  // namespace

TermiosSerialPort::TermiosSerialPort(PortDeviceMap devices, LineCalls& calls)
    : devices_(std::move(devices)), calls_(calls) {}

TermiosSerialPort::~TermiosSerialPort() {
    Close();
}

void TermiosSerialPort::SetDeviceName(const std::string& name) {
    std::lock_guard lock(lock_);
    deviceName_ = name;
}

std::string TermiosSerialPort::DeviceName() const {
    std::lock_guard lock(lock_);
    return deviceName_;
}

void TermiosSerialPort::SetBaudRate(TBaudRate rate) {
    ChangeConfig([rate](LineConfig& c) { c.BaudRate = rate; });
}

void TermiosSerialPort::SetParity(TParity parity) {
    ChangeConfig([parity](LineConfig& c) { c.Parity = parity; });
}

void TermiosSerialPort::SetStopbits(TStopbits stopbits) {
    ChangeConfig([stopbits](LineConfig& c) { c.Stopbits = stopbits; });
}

void TermiosSerialPort::SetDatabits(TDatabits databits) {
    ChangeConfig([databits](LineConfig& c) { c.Databits = databits; });
}

void TermiosSerialPort::SetFlowControl(TFlowControl flow) {
    ChangeConfig([flow](LineConfig& c) { ApplyFlowControl(c, flow); });
}

void TermiosSerialPort::SetOptions(uint32_t options) {
    ChangeConfig([options](LineConfig& c) { c.Options = options; });
}

template <class Change>
void TermiosSerialPort::ChangeConfig(Change change) {
    std::lock_guard lock(lock_);
    change(config_);
    if (fd_ >= 0) {
        SetOnDevice();
    }
}

void TermiosSerialPort::SetOnDevice() {
    termios t{};
    if (tcgetattr(fd_, &t) == 0) {
        ConfigureTermios(config_, t);
        if (tcsetattr(fd_, TCSANOW, &t) == 0) {
            requested_ = t;
            return;
        }
    }
    // Settings are changed on the port thread in the middle of its work; the failure reaches
    // the engine as a line error, like every other fault of the line.
    if (!IsGoneError(errno)) {
        watcher_->Post(CE_MODE);
    } else if (!lineGone_.exchange(true)) {
        watcher_->Post(CE_IOE);
    }
}

void TermiosSerialPort::OpenPort() {
    std::lock_guard lock(lock_);
    if (fd_ >= 0) {
        return;
    }
    const std::string path = DevicePathOf(deviceName_, devices_);
    if (path.empty()) {
        throw ECommError(deviceName_ + ": no device for this port name", ENODEV);
    }
    LineGuard line{open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    if (line.fd < 0) {
        const int error = errno;
        struct stat st {};
        // Refused by a mark of exclusive use: the kernel lets only privileged users past it.
        if (error == EBUSY && stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
            Fail(deviceName_, path, InUseText(FindDeviceHolders(st.st_rdev)), error);
        }
        Fail(deviceName_, path, "cannot open the device", error);
    }
    termios t{};
    if (tcgetattr(line.fd, &t) != 0) {
        Fail(deviceName_, path, "not a serial device", errno);
    }
    TakeExclusively(line, deviceName_, path);
    SetLowLatency(line.fd);
    ConfigureTermios(config_, t);
    if (tcsetattr(line.fd, TCSANOW, &t) != 0) {
        Fail(deviceName_, path, "the device refuses the line settings", errno);
    }
    SetDirection(line.fd, path);
    tcflush(line.fd, TCIOFLUSH);
    countersSupported_ = ReadCounters(line.fd, counters_);
    lineGone_.store(false);
    watcher_ = std::make_unique<LineWatcher>(
        line.fd, LineWatcher::Events{[this] { return LineReadable(); }, [this] { LineGone(); },
                                     [this](uint32_t errors) { handlers_.RaiseError(errors); }});
    requested_ = t;
    fd_ = line.release();
}

void TermiosSerialPort::Close() {
    std::lock_guard lock(lock_);
    inbox_.Clear();
    watcher_.reset();
    if (fd_ >= 0) {
        if (driverRs485_) {  // the driver's own settings, for whoever opens the device next
            calls_.SetRs485(fd_, *driverRs485_);
            driverRs485_.reset();
        }
        CloseLine(fd_);
        fd_ = -1;
    }
}

void TermiosSerialPort::WaitForEvents(std::chrono::steady_clock::time_point deadline) {
    LineWatcher* watcher = nullptr;
    {
        std::lock_guard lock(lock_);
        watcher = watcher_.get();
    }
    if (watcher == nullptr) {
        std::this_thread::sleep_until(deadline);  // a closed port has no news, ever
        return;
    }
    // Outside the lock: the handlers call the component. The watcher lives until Close, which
    // is not called while this thread waits.
    watcher->Wait(deadline);
}

bool TermiosSerialPort::IsPortOpen() const {
    std::lock_guard lock(lock_);
    return fd_ >= 0;
}

int TermiosSerialPort::SendBytes(const uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(lock_);
    if (fd_ < 0) {
        return -1;
    }
    return rtsToggle_ ? SendSwitched(bytes, count) : WriteNow(bytes, count);
}

int TermiosSerialPort::WriteNow(const uint8_t* bytes, std::size_t count) {
    // What the line does not take now (a full queue, a line held off by flow control) is not
    // waited for: the caller's response timer bounds the transaction.
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = calls_.Write(fd_, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN && done == 0) {
            return -1;
        } else {
            break;
        }
    }
    return static_cast<int>(done);
}

int TermiosSerialPort::ReceiveBytes(uint8_t* buffer, std::size_t count) {
    std::lock_guard lock(lock_);
    if (fd_ < 0) {
        return -1;
    }
    // What the wait has read and announced comes first, in the order it arrived.
    const std::size_t held = inbox_.Take(buffer, count);
    if (held == count) {
        return static_cast<int>(held);
    }
    while (true) {
        const ssize_t n = read(fd_, buffer + held, count - held);
        if (n >= 0) {
            return static_cast<int>(held + static_cast<std::size_t>(n));
        }
        if (errno == EAGAIN) {
            return static_cast<int>(held);
        }
        if (errno != EINTR) {
            return held > 0 ? static_cast<int>(held) : -1;
        }
    }
}

void TermiosSerialPort::ClearInput() {
    std::lock_guard lock(lock_);
    inbox_.Clear();
    if (fd_ >= 0) {
        tcflush(fd_, TCIFLUSH);
    }
}

void TermiosSerialPort::ClearOutput() {
    std::lock_guard lock(lock_);
    if (fd_ >= 0) {
        tcflush(fd_, TCOFLUSH);
    }
}

int TermiosSerialPort::SendSwitched(const uint8_t* bytes, std::size_t count) {
    // RTS goes back only once the frame has left: tcdrain waits for the driver's queue.
    const RtsDirection& direction = *rtsToggle_;
    calls_.SetRts(fd_, direction.onSend);
    if (direction.before.count() > 0) {
        calls_.Pause(direction.before);
    }
    const int sent = WriteNow(bytes, count);
    while (calls_.Drain(fd_) != 0 && errno == EINTR) {
    }
    if (direction.after.count() > 0) {
        calls_.Pause(direction.after);
    }
    calls_.SetRts(fd_, direction.afterSend);
    return sent;
}

void TermiosSerialPort::SetRs485(const PortRs485& keys) {
    std::lock_guard lock(lock_);
    rs485_ = keys;
}

std::vector<std::string> TermiosSerialPort::TakeNotes() {
    std::lock_guard lock(lock_);
    return std::exchange(notes_, {});
}

void TermiosSerialPort::SetDirection(int fd, const std::string& path) {
    kernelMode_ = false;
    driverRs485_.reset();
    rtsToggle_.reset();
    if (!rs485_.SetsKernelMode() && !rs485_.RtsToggle) {
        return;  // the line stays as the driver has it
    }
    const std::string where = deviceName_ + " (" + path + ")";
    serial_rs485 driver{};
    if (calls_.GetRs485(fd, driver) != 0) {
        // With the toggle, the levels and delays are its own; the kernel's mode itself is
        // missed only where it was asked for.
        if (rs485_.Enabled == true || !rs485_.RtsToggle) {
            notes_.push_back(NoKernelMode(where, errno));
        }
    } else if (rs485_.SetsKernelMode()) {
        SetKernelMode(fd, driver, where);
    } else {
        kernelMode_ = (driver.flags & SER_RS485_ENABLED) != 0;
    }
    if (!rs485_.RtsToggle) {
        return;
    }
    if (kernelMode_) {
        notes_.push_back(where + ": the driver's RS-485 mode sets the direction: " + deviceName_ +
                         std::string(kRtsToggleSuffix) + " is not used");
        return;
    }
    const RtsDirection direction = RtsDirectionOf(rs485_);
    // Until the first frame, and between frames, the bus is the slaves'.
    if (calls_.SetRts(fd, direction.afterSend) != 0) {
        const int error = errno;
        notes_.push_back(where + ": RTS cannot be switched (" + std::strerror(error) +
                         "): the server sets no direction");
        return;
    }
    rtsToggle_ = direction;
}

std::string TermiosSerialPort::NoKernelMode(const std::string& where, int error) const {
    const std::string toggle = deviceName_ + std::string(kRtsToggleSuffix);
    return where + ": the driver has no RS-485 mode (TIOCGRS485: " + std::strerror(error) + "): " +
           (rs485_.RtsToggle ? deviceName_ + std::string(kRs485Suffix) +
                                   " is not applied; the server switches RTS around each frame (" +
                                   toggle + "=1), with the levels and delays of the keys"
                             : deviceName_ + std::string(kRs485Suffix) +
                                   " and the keys with it are not applied; " + toggle +
                                   "=1 would switch RTS around each frame");
}

void TermiosSerialPort::SetKernelMode(int fd, const serial_rs485& driver,
                                      const std::string& where) {
    const serial_rs485 asked = WithKeys(driver, rs485_);
    serial_rs485 took = asked;
    if (calls_.SetRs485(fd, took) != 0) {
        const int error = errno;
        notes_.push_back(where + ": the driver refuses the RS-485 settings (TIOCSRS485: " +
                         std::strerror(error) + "): it keeps its own");
        kernelMode_ = (driver.flags & SER_RS485_ENABLED) != 0;
        return;
    }
    driverRs485_ = driver;
    if (const std::string changes = Rs485Changes(asked, took); !changes.empty()) {
        notes_.push_back(where + ": the driver took the RS-485 settings otherwise: " + changes);
    }
    kernelMode_ = (took.flags & SER_RS485_ENABLED) != 0;
}

void TermiosSerialPort::SetOnRxChar(RxCharHandler handler) {
    handlers_.SetOnRxChar(std::move(handler));
}

void TermiosSerialPort::SetOnError(ErrorHandler handler) {
    handlers_.SetOnError(std::move(handler));
}

termios TermiosSerialPort::RequestedTermios() const {
    std::lock_guard lock(lock_);
    return requested_;
}

bool TermiosSerialPort::ReadIntoInbox() {
    // One read takes what the driver holds (its queue is no longer than LineInbox::kRead);
    // what comes after it is a new arrival, announced by the next wait.
    const std::span<uint8_t> room = inbox_.Room();
    if (room.empty()) {
        return true;  // the handlers take nothing: the rest waits in the driver
    }
    ssize_t n = 0;
    do {
        n = read(fd_, room.data(), room.size());
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        inbox_.Added(static_cast<std::size_t>(n));
    }
    return n >= 0 || errno == EAGAIN;
}

bool TermiosSerialPort::LineReadable() {
    uint32_t errors = 0;
    int waiting = 0;
    {
        std::lock_guard lock(lock_);
        LineCounters now;
        if (countersSupported_ && ReadCounters(fd_, now)) {
            errors = LineErrorMask(counters_, now, ParityChecked(config_));
            counters_ = now;
        }
        // The bytes are read at once rather than counted first (a system call less an
        // arrival); ReceiveBytes hands them out.
        if (!ReadIntoInbox()) {
            return false;
        }
        waiting = static_cast<int>(inbox_.Waiting());
    }
    if (errors != 0) {
        handlers_.RaiseError(errors);
    }
    if (waiting > 0) {
        handlers_.RaiseRxChar(waiting);
    }
    return true;
}

void TermiosSerialPort::LineGone() {
    if (!lineGone_.exchange(true)) {
        handlers_.RaiseError(CE_IOE);
    }
}

}  // namespace velkaro
