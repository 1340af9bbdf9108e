// The serial port component over termios, on a serial device or a pseudo-terminal.
//
// OpenPort opens the device without becoming its controlling terminal and without waiting for
// the carrier, takes it exclusively (an advisory lock, then TIOCEXCL: a mark that outlived its
// maker, with nobody else on the device, is taken over), asks for the driver's
// low-latency mode where the driver offers it (USB adapters otherwise hold bytes back for their
// latency timer), and sets raw mode with the stored settings. Reads and writes never block.
//
// RS-485: with a key of the kernel's RS-485 mode, OpenPort reads the driver's settings
// (TIOCGRS485), puts in those of the keys and sets them (TIOCSRS485); the driver's own come
// back when the port closes. Where the driver has no RS-485 mode and COMnRtsToggle asks for it,
// each SendBytes switches RTS itself: RTS to its level for sending, the delay before, the
// frame, tcdrain, the delay after, RTS back. That direction is as good as the scheduler and the
// driver make it: the port thread may run late after tcdrain, and some drivers end tcdrain
// while the last byte is still in the UART's shift register (a delay after send covers it).
//
// Threads: OnRxChar and OnError run in WaitForEvents, on the thread that waits for the line,
// never while the component holds its own lock, so a handler may call ReceiveBytes, ClearInput
// and the rest. A setting that the open device refuses is reported as OnError(CE_MODE) by the
// next wait, and a device that goes away as OnError(CE_IOE), once. Close or destroy the
// component on the thread that waits, or while nobody waits.
#pragma once

#include <termios.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/LineCalls.h"
#include "engine/LineErrors.h"
#include "engine/LineHandlers.h"
#include "engine/LineInbox.h"
#include "engine/LineWatcher.h"
#include "engine/Rs485Mode.h"
#include "engine/SerialPort.h"
#include "engine/TermiosLine.h"

namespace velkaro {

class TermiosSerialPort final : public SerialPort {
  public:
    // The device's RS-485 mode and RTS are set, and frames sent, through calls.
    explicit TermiosSerialPort(PortDeviceMap devices, LineCalls& calls = SystemLineCalls());
    ~TermiosSerialPort() override;
    TermiosSerialPort(const TermiosSerialPort&) = delete;
    TermiosSerialPort& operator=(const TermiosSerialPort&) = delete;

    void SetDeviceName(const std::string& name) override;
    std::string DeviceName() const override;
    void SetBaudRate(TBaudRate rate) override;
    void SetParity(TParity parity) override;
    void SetStopbits(TStopbits stopbits) override;
    void SetDatabits(TDatabits databits) override;
    void SetFlowControl(TFlowControl flow) override;
    void SetOptions(uint32_t options) override;

    void OpenPort() override;
    bool IsPortOpen() const override;
    int SendBytes(const uint8_t* bytes, std::size_t count) override;
    int ReceiveBytes(uint8_t* buffer, std::size_t count) override;
    void ClearInput() override;
    void ClearOutput() override;

    void WaitForEvents(std::chrono::steady_clock::time_point deadline) override;
    void SetOnRxChar(RxCharHandler handler) override;
    void SetOnError(ErrorHandler handler) override;

    void SetRs485(const PortRs485& keys) override;
    std::vector<std::string> TakeNotes() override;

    // The termios that the component last set on the open device. A pseudo-terminal keeps
    // only part of it (it always reads back 8 data bits and no parity).
    termios RequestedTermios() const;

  private:
    template <class Change>
    void ChangeConfig(Change change);
    void SetOnDevice();  // with lock_ held
    void Close();
    // The RS-485 mode of the keys on the device just opened, or the direction by RTS; with
    // lock_ held.
    void SetDirection(int fd, const std::string& path);
    void SetKernelMode(int fd, const serial_rs485& driver, const std::string& where);
    // The note of a driver that has no RS-485 mode.
    std::string NoKernelMode(const std::string& where, int error) const;
    // Writes what the line takes now; the count, or -1. With lock_ held.
    int WriteNow(const uint8_t* bytes, std::size_t count);
    // The frame between two switches of RTS. With lock_ held.
    int SendSwitched(const uint8_t* bytes, std::size_t count);

    bool LineReadable();
    // Appends what the driver holds to the inbox; false when the line failed. With lock_.
    bool ReadIntoInbox();
    void LineGone();

    const PortDeviceMap devices_;
    LineCalls& calls_;

    mutable std::mutex lock_;  // everything below but the handlers
    std::string deviceName_;
    LineConfig config_;
    int fd_ = -1;
    termios requested_{};
    bool countersSupported_ = false;
    LineCounters counters_;
    std::atomic<bool> lineGone_{false};
    std::unique_ptr<LineWatcher> watcher_;
    LineInbox inbox_;
    PortRs485 rs485_;
    bool kernelMode_ = false;  // the open device's RS-485 mode is on: it sets the direction
    std::optional<serial_rs485> driverRs485_;  // set back when the port closes
    std::optional<RtsDirection> rtsToggle_;    // RTS switched by SendBytes
    std::vector<std::string> notes_;

    LineHandlers handlers_;
};

}  // namespace velkaro
