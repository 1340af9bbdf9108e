/*
 * Plays a serial port from memory: calls are logged as text, settings are stored, and bytes move
 * through two buffers, one for frames sent and one for bytes waiting to be read. A test drives the
 * far end with Arrive and InjectError, or from the send hook, which runs inside SendBytes. One
 * mutex guards the state, and since it isn't recursive, handlers and hooks are copied under it and
 * called after it is released, so they can call back into the port. Events are counted, so a wait
 * that begins after an event still notices it.
 */
#include "tests/support/FakeSerialPort.h"

#include <algorithm>
#include <array>

namespace velkaro::test {

namespace {

// The enumerator's value is the index, so a table must list its names in enumerator order,
// starting at 0: in the baud rate table, value 6 gives "br9600". A value past the end gives "?",
// and so does a negative one, which the cast turns into a huge index.
template <class E, std::size_t N>
const char* Name(const std::array<const char*, N>& names, E value) {
    const auto i = static_cast<std::size_t>(value);
    return i < N ? names[i] : "?";
}

}  // namespace

const char* NameOf(TBaudRate rate) {
    static constexpr std::array<const char*, 11> kNames{"br110",   "br300",   "br600",   "br1200",
                                                        "br2400",  "br4800",  "br9600",  "br19200",
                                                        "br38400", "br57600", "br115200"};
    return Name(kNames, rate);
}

const char* NameOf(TParity parity) {
    static constexpr std::array<const char*, 5> kNames{"paNone", "paOdd", "paEven", "paMark",
                                                       "paSpace"};
    return Name(kNames, parity);
}

const char* NameOf(TStopbits stopbits) {
    static constexpr std::array<const char*, 2> kNames{"sb10", "sb20"};
    return Name(kNames, stopbits);
}

const char* NameOf(TDatabits databits) {
    static constexpr std::array<const char*, 4> kNames{"da5", "da6", "da7", "da8"};
    return Name(kNames, databits);
}

const char* NameOf(TFlowControl flow) {
    static constexpr std::array<const char*, 3> kNames{"fcNone", "fcSoftware", "fcCTS"};
    return Name(kNames, flow);
}

// Takes no lock itself: the caller must already hold lock_, and locking here again would deadlock.
// The setter flag is what SetterCalls filters by.
void FakeSerialPort::Record(std::string call, bool setter) {
    calls_.emplace_back(std::move(call), setter);
}

void FakeSerialPort::SetDeviceName(const std::string& name) {
    std::lock_guard lock(lock_);
    deviceName_ = name;
    Record("DeviceName=" + name, true);
}

std::string FakeSerialPort::DeviceName() const {
    std::lock_guard lock(lock_);
    return deviceName_;
}

void FakeSerialPort::SetBaudRate(TBaudRate rate) {
    std::lock_guard lock(lock_);
    baudRate_ = rate;
    Record(std::string("BaudRate=") + NameOf(rate), true);
}

void FakeSerialPort::SetParity(TParity parity) {
    std::lock_guard lock(lock_);
    parity_ = parity;
    Record(std::string("Parity=") + NameOf(parity), true);
}

void FakeSerialPort::SetStopbits(TStopbits stopbits) {
    std::lock_guard lock(lock_);
    stopbits_ = stopbits;
    Record(std::string("Stopbits=") + NameOf(stopbits), true);
}

void FakeSerialPort::SetDatabits(TDatabits databits) {
    std::lock_guard lock(lock_);
    databits_ = databits;
    Record(std::string("Databits=") + NameOf(databits), true);
}

// The two handshakes are separate flags, and only fcNone clears them. Setting fcSoftware and then
// fcCTS therefore leaves both on, while fcNone followed by fcCTS leaves hardware flow alone.
void FakeSerialPort::SetFlowControl(TFlowControl flow) {
    std::lock_guard lock(lock_);
    switch (flow) {
        case TFlowControl::fcNone:
            softwareFlow_ = false;
            hardwareFlow_ = false;
            break;
        case TFlowControl::fcSoftware:
            softwareFlow_ = true;
            break;
        case TFlowControl::fcCTS:
            hardwareFlow_ = true;
            break;
    }
    Record(std::string("FlowControl=") + NameOf(flow), true);
}

void FakeSerialPort::SetOptions(uint32_t options) {
    std::lock_guard lock(lock_);
    options_ = options;
    Record("Options=" + std::to_string(options), true);
}

void FakeSerialPort::OpenPort() {
    std::lock_guard lock(lock_);
    // Logged before the failure is tested, so a failed attempt shows up in Calls() too.
    Record("OpenPort");
    if (openFailure_) {
        // Throws a copy and keeps the stored error, so later calls fail as well; open_ stays as it
        // was.
        throw *openFailure_;
    }
    open_ = true;
}

bool FakeSerialPort::IsPortOpen() const {
    std::lock_guard lock(lock_);
    return open_;
}

// Returns the number of bytes taken, or -1 on a closed port. In that case the call is logged, but
// no frame is kept and the hook doesn't run.
int FakeSerialPort::SendBytes(const uint8_t* bytes, std::size_t count) {
    Bytes frame;
    SendHook hook;
    {
        std::lock_guard lock(lock_);
        Record("SendBytes(" + std::to_string(count) + ")");
        if (!open_) {
            return -1;
        }
        // With count 8 and a limit of 3, the frame kept, the hook's argument and the result all
        // cover the first 3 bytes. A limit of 0 still records an empty frame and runs the hook.
        frame.assign(bytes, bytes + std::min(count, sendLimit_.value_or(count)));
        sent_.push_back(frame);
        hook = onSend_;
    }
    // Runs without the lock because a hook that answers through Arrive takes it again. Such an
    // answer is already waiting when SendBytes returns.
    if (hook) {
        hook(*this, frame);
    }
    return static_cast<int>(frame.size());
}

// Takes bytes from the front and leaves the rest for the next call: with 5 waiting and count 3, it
// returns 3 and leaves 2. It returns 0 when nothing waits, without blocking. A closed port or a
// set failure gives -1 and leaves the waiting bytes in place.
int FakeSerialPort::ReceiveBytes(uint8_t* buffer, std::size_t count) {
    std::lock_guard lock(lock_);
    Record("ReceiveBytes(" + std::to_string(count) + ")");
    if (!open_ || failReceive_) {
        return -1;
    }
    const std::size_t n = std::min(count, waiting_.size());
    std::copy_n(waiting_.begin(), n, buffer);
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
}

void FakeSerialPort::ClearInput() {
    std::lock_guard lock(lock_);
    Record("ClearInput");
    ++clearInputs_;
    waiting_.clear();
}

// Only logs and counts: frames are recorded as sent at once, so SentFrames() keeps them.
void FakeSerialPort::ClearOutput() {
    std::lock_guard lock(lock_);
    Record("ClearOutput");
    ++clearOutputs_;
}

void FakeSerialPort::SetOnRxChar(RxCharHandler handler) {
    std::lock_guard lock(lock_);
    onRxChar_ = std::move(handler);
}

void FakeSerialPort::SetOnError(ErrorHandler handler) {
    std::lock_guard lock(lock_);
    onError_ = std::move(handler);
}

std::vector<std::string> FakeSerialPort::Calls() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> calls;
    for (const auto& [call, setter] : calls_) {
        calls.push_back(call);
    }
    return calls;
}

std::vector<std::string> FakeSerialPort::SetterCalls() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> calls;
    for (const auto& [call, setter] : calls_) {
        if (setter) {
            calls.push_back(call);
        }
    }
    return calls;
}

// Empties the call log only; sent frames, clear counts, settings and waiting bytes stay.
void FakeSerialPort::ForgetCalls() {
    std::lock_guard lock(lock_);
    calls_.clear();
}

TBaudRate FakeSerialPort::BaudRate() const {
    std::lock_guard lock(lock_);
    return baudRate_;
}

TParity FakeSerialPort::Parity() const {
    std::lock_guard lock(lock_);
    return parity_;
}

TStopbits FakeSerialPort::Stopbits() const {
    std::lock_guard lock(lock_);
    return stopbits_;
}

TDatabits FakeSerialPort::Databits() const {
    std::lock_guard lock(lock_);
    return databits_;
}

bool FakeSerialPort::SoftwareFlow() const {
    std::lock_guard lock(lock_);
    return softwareFlow_;
}

bool FakeSerialPort::HardwareFlow() const {
    std::lock_guard lock(lock_);
    return hardwareFlow_;
}

uint32_t FakeSerialPort::Options() const {
    std::lock_guard lock(lock_);
    return options_;
}

std::vector<FakeSerialPort::Bytes> FakeSerialPort::SentFrames() const {
    std::lock_guard lock(lock_);
    return sent_;
}

int FakeSerialPort::ClearInputCount() const {
    std::lock_guard lock(lock_);
    return clearInputs_;
}

int FakeSerialPort::ClearOutputCount() const {
    std::lock_guard lock(lock_);
    return clearOutputs_;
}

std::size_t FakeSerialPort::Waiting() const {
    std::lock_guard lock(lock_);
    return waiting_.size();
}

// Puts the bytes behind those still unread, whether or not the port is open, and runs the handler
// on the calling thread before it wakes a waiter.
void FakeSerialPort::Arrive(const Bytes& bytes) {
    RxCharHandler handler;
    int count = 0;
    {
        std::lock_guard lock(lock_);
        waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
        // The total waiting, not just the new bytes: 2 left unread plus 3 arriving calls the
        // handler with 5.
        count = static_cast<int>(waiting_.size());
        handler = onRxChar_;
    }
    if (handler && count > 0) {
        handler(count);
    }
    // Comes after the handler, so a thread that wakes from WaitForEvents finds the handler's work
    // done. It also runs when no handler is set or no bytes wait.
    Raised();
}

void FakeSerialPort::InjectError(uint32_t errors) {
    ErrorHandler handler;
    {
        std::lock_guard lock(lock_);
        handler = onError_;
    }
    if (handler) {
        handler(errors);
    }
    Raised();
}

// The counter changes under the lock that the waiter holds while it tests its condition, so a
// wake-up can't slip between that test and its sleep.
void FakeSerialPort::Raised() {
    {
        std::lock_guard lock(lock_);
        ++raised_;
    }
    raisedChanged_.notify_all();
}

// Compares counters instead of relying on the notification, so an event raised before the call
// ends the wait at once. Several events fold into one return: with raised_ at 3 and raisedSeen_ at
// 0, the first wait returns immediately and the next one blocks until a fourth event or the
// deadline.
void FakeSerialPort::WaitForEvents(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(lock_);
    raisedChanged_.wait_until(lock, deadline, [&] { return raised_ != raisedSeen_; });
    raisedSeen_ = raised_;
}

void FakeSerialPort::SetOnSend(SendHook hook) {
    std::lock_guard lock(lock_);
    onSend_ = std::move(hook);
}

void FakeSerialPort::FailOpen(std::string text, int code) {
    std::lock_guard lock(lock_);
    openFailure_.emplace(text, code);
}

void FakeSerialPort::FailReceive(bool fail) {
    std::lock_guard lock(lock_);
    failReceive_ = fail;
}

void FakeSerialPort::LimitSend(std::optional<std::size_t> limit) {
    std::lock_guard lock(lock_);
    sendLimit_ = limit;
}

}  // namespace velkaro::test
