// A recording stand-in for the serial port component: it keeps every call in order, holds the
// settings a real port would hold, keeps the frames sent, and lets a test play the line: bytes
// that arrive, line errors, an answer to each frame sent, a failing open or read.
//
// Arrive and InjectError raise OnRxChar and OnError on the calling thread (a real port raises
// them in WaitForEvents) and then end a WaitForEvents under way; the fake's own lock is never
// held while a handler runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/SerialPort.h"

namespace velkaro::test {

const char* NameOf(TBaudRate rate);
const char* NameOf(TParity parity);
const char* NameOf(TStopbits stopbits);
const char* NameOf(TDatabits databits);
const char* NameOf(TFlowControl flow);

class FakeSerialPort : public SerialPort {
  public:
    using Bytes = std::vector<uint8_t>;
    // Called after a frame is recorded, on the sending thread; may call Arrive.
    using SendHook = std::function<void(FakeSerialPort& port, const Bytes& frame)>;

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

    // Returns once Arrive or InjectError has run since the last wait ended, or at the deadline.
    void WaitForEvents(std::chrono::steady_clock::time_point deadline) override;
    void SetOnRxChar(RxCharHandler handler) override;
    void SetOnError(ErrorHandler handler) override;

    // Every call in order, as "BaudRate=br9600", "FlowControl=fcCTS", "Options=1",
    // "DeviceName=COM2", "OpenPort", "SendBytes(8)", "ReceiveBytes(5)", "ClearInput", ...
    std::vector<std::string> Calls() const;
    // Only the settings: device name, line settings, flow control, options.
    std::vector<std::string> SetterCalls() const;
    void ForgetCalls();

    // The settings as the port holds them now; flow control as the handshakes in force.
    TBaudRate BaudRate() const;
    TParity Parity() const;
    TStopbits Stopbits() const;
    TDatabits Databits() const;
    bool SoftwareFlow() const;
    bool HardwareFlow() const;
    uint32_t Options() const;

    std::vector<Bytes> SentFrames() const;
    int ClearInputCount() const;
    int ClearOutputCount() const;
    std::size_t Waiting() const;  // bytes that have arrived and are not yet read or cleared

    // Bytes arrive on the line: they wait for ReceiveBytes, and OnRxChar(count waiting) runs.
    void Arrive(const Bytes& bytes);
    // The driver reports a line error: OnError(errors) runs.
    void InjectError(uint32_t errors);
    void SetOnSend(SendHook hook);
    // OpenPort raises ECommError(text, code) instead of opening.
    void FailOpen(std::string text, int code);
    // ReceiveBytes returns -1 while set.
    void FailReceive(bool fail);
    // SendBytes takes at most this many bytes of each call (a line held off); nullopt: all.
    void LimitSend(std::optional<std::size_t> limit);

  private:
    void Record(std::string call, bool setter = false);
    void Raised();

    mutable std::mutex lock_;
    std::vector<std::pair<std::string, bool>> calls_;  // call, is a setting
    std::string deviceName_;
    TBaudRate baudRate_ = TBaudRate::br9600;
    TParity parity_ = TParity::paNone;
    TStopbits stopbits_ = TStopbits::sb10;
    TDatabits databits_ = TDatabits::da8;
    bool softwareFlow_ = false;
    bool hardwareFlow_ = false;
    uint32_t options_ = 0;
    bool open_ = false;
    std::vector<Bytes> sent_;
    std::deque<uint8_t> waiting_;
    int clearInputs_ = 0;
    int clearOutputs_ = 0;
    std::optional<ECommError> openFailure_;
    bool failReceive_ = false;
    std::optional<std::size_t> sendLimit_;
    RxCharHandler onRxChar_;
    ErrorHandler onError_;
    SendHook onSend_;
    std::condition_variable raisedChanged_;
    uint64_t raised_ = 0;      // handlers run by Arrive and InjectError
    uint64_t raisedSeen_ = 0;  // as many as the last wait had seen
};

}  // namespace velkaro::test
