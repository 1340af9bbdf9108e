// The serial port component on a network line: a TCP connection to a serial device server in
// transparent mode (RTU frames as they are) or to Modbus TCP slaves (MBAP frames, turned into
// RTU frames both ways by MbapStream): one request in flight, or several where the port sends
// reads ahead (SendAhead).
//
// OpenPort connects (ConnectTcp); the line settings are the device server's and are not sent.
// A connection closed or reset by the peer, or an answer stream that breaks the framing, is
// the line gone: OnError(CE_IOE), once, as a pulled adapter. Threads as TermiosSerialPort.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/NetworkEndpoint.h"
#include "engine/LineHandlers.h"
#include "engine/LineInbox.h"
#include "engine/LineWatcher.h"
#include "engine/MbapStream.h"
#include "engine/SerialPort.h"
#include "engine/StopFlag.h"

namespace velkaro {

class TcpSerialPort final : public SerialPort {
  public:
    // device is the [ports] value of a network line; stop (may be null) cuts a connect short.
    TcpSerialPort(std::string device, const StopFlag* stop);
    ~TcpSerialPort() override;
    TcpSerialPort(const TcpSerialPort&) = delete;
    TcpSerialPort& operator=(const TcpSerialPort&) = delete;

    void SetDeviceName(const std::string& name) override;
    std::string DeviceName() const override;
    void SetBaudRate(TBaudRate) override {}
    void SetParity(TParity) override {}
    void SetStopbits(TStopbits) override {}
    void SetDatabits(TDatabits) override {}
    void SetFlowControl(TFlowControl) override {}
    void SetOptions(uint32_t) override {}

    void OpenPort() override;
    bool IsPortOpen() const override;
    int SendBytes(const uint8_t* bytes, std::size_t count) override;
    int ReceiveBytes(uint8_t* buffer, std::size_t count) override;
    void ClearInput() override;
    void ClearOutput() override {}  // what the connection took is on its way

    void WaitForEvents(std::chrono::steady_clock::time_point deadline) override;
    void SetOnRxChar(RxCharHandler handler) override;
    void SetOnError(ErrorHandler handler) override;
    uint64_t TakeDroppedFrames() override;
    bool SendAhead(const uint8_t* bytes, std::size_t count) override;
    std::size_t Ahead() const override;
    void DropAhead() override;
    std::optional<std::chrono::steady_clock::time_point> TakeSentAhead() override;

  private:
    bool Mbap() const { return endpoint_.Framing == NetworkFraming::ModbusTcp; }
    // The RTU frame is one that the MBAP framing carries.
    static bool Framable(std::size_t count) {
        return count >= kTxFrameLength && count <= kMaxRtuFromMbap;
    }
    void Deliver(const uint8_t* rtu, std::size_t length) { inbox_.Append(rtu, length); }
    void Close();
    // Sends what is left of an MBAP frame; false when the connection failed. With lock_.
    bool Flush();
    // Sends bytes now; the number taken, or -1 when the connection failed. With lock_.
    ssize_t SendNow(const uint8_t* bytes, std::size_t count);
    // Reads what the connection holds into the inbox; false when it is closed, failed or
    // broke the framing. With lock_.
    bool ReadConnection();
    // One read of what has come: n bytes (0 when nothing has); false when the connection has
    // ended or failed. With lock_.
    bool ReadOnce(uint8_t* into, std::size_t room, ssize_t& n);
    bool LineReadable();
    void Gone();

    const std::string device_;
    const NetworkEndpoint endpoint_;
    const StopFlag* const stop_;

    mutable std::mutex lock_;  // everything below but the handlers
    std::string deviceName_;
    int fd_ = -1;
    std::atomic<bool> lineGone_{false};
    std::unique_ptr<LineWatcher> watcher_;
    LineInbox inbox_;
    MbapStream mbap_;
    std::vector<uint8_t> outbox_;  // the rest of MBAP frames that the connection has not taken
    // Of the frame that SendBytes took last, when it had gone out ahead.
    std::optional<std::chrono::steady_clock::time_point> sentAhead_;
    bool unannounced_ = false;  // the inbox holds an answer held for its turn, not raised yet

    LineHandlers handlers_;
};

// The component for a [ports] value that IsNetworkDevice.
std::unique_ptr<SerialPort> MakeNetworkLine(const std::string& device, const StopFlag* stop);

}  // namespace velkaro
