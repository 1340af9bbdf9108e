// The serial port component over termios, on a serial device or a pseudo-terminal.
//
// OpenPort opens the device without becoming its controlling terminal and without waiting for
// the carrier, takes it exclusively (an advisory lock, then TIOCEXCL: a mark that outlived its
// maker, with nobody else on the device, is taken over), asks for the driver's
// low-latency mode where the driver offers it (USB adapters otherwise hold bytes back for their
// latency timer), and sets raw mode with the stored settings. Reads and writes never block.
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
#include <string>

#include "engine/LineErrors.h"
#include "engine/LineHandlers.h"
#include "engine/LineInbox.h"
#include "engine/LineWatcher.h"
#include "engine/SerialPort.h"
#include "engine/TermiosLine.h"

namespace velkaro {

class TermiosSerialPort final : public SerialPort {
  public:
    explicit TermiosSerialPort(PortDeviceMap devices);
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

    // The termios that the component last set on the open device. A pseudo-terminal keeps
    // only part of it (it always reads back 8 data bits and no parity).
    termios RequestedTermios() const;

  private:
    template <class Change>
    void ChangeConfig(Change change);
    void SetOnDevice();  // with lock_ held
    void Close();

    bool LineReadable();
    // Appends what the driver holds to the inbox; false when the line failed. With lock_.
    bool ReadIntoInbox();
    void LineGone();

    const PortDeviceMap devices_;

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

    LineHandlers handlers_;
};

}  // namespace velkaro
