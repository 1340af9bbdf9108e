#include "engine/TcpSerialPort.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "engine/TcpConnect.h"

namespace velkaro {

namespace {

// The reads of one wake-up: a flood beyond it is read at its next arrival.
constexpr int kReadsPerWake = 64;

NetworkEndpoint EndpointOf(const std::string& device) {
    std::optional<NetworkEndpoint> endpoint = ParseNetworkEndpoint(device);
    if (!endpoint) {
        endpoint = NetworkEndpoint{};
        endpoint->Problem = "no network line (tcp://host:port or rtuovertcp://host:port)";
    }
    return *endpoint;
}

}  // namespace

TcpSerialPort::TcpSerialPort(std::string device, const StopFlag* stop)
    : device_(std::move(device)), endpoint_(EndpointOf(device_)), stop_(stop) {}

TcpSerialPort::~TcpSerialPort() {
    Close();
}

void TcpSerialPort::SetDeviceName(const std::string& name) {
    std::lock_guard lock(lock_);
    deviceName_ = name;
}

std::string TcpSerialPort::DeviceName() const {
    std::lock_guard lock(lock_);
    return deviceName_;
}

void TcpSerialPort::OpenPort() {
    std::lock_guard lock(lock_);
    if (fd_ >= 0) {
        return;
    }
    const int fd =
        ConnectTcp(endpoint_, deviceName_ + " (" + device_ + ")", kConnectTimeout, stop_);
    try {
        watcher_ = std::make_unique<LineWatcher>(
            fd, LineWatcher::Events{[this] { return LineReadable(); }, [this] { Gone(); },
                                    [this](uint32_t errors) { handlers_.RaiseError(errors); }});
    } catch (...) {
        close(fd);
        throw;
    }
    fd_ = fd;
    lineGone_.store(false);
    mbap_.Reset();
    inbox_.Clear();
    outbox_.clear();
    sentAhead_.reset();
    unannounced_ = false;
}

void TcpSerialPort::Close() {
    std::lock_guard lock(lock_);
    watcher_.reset();
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    inbox_.Clear();
    outbox_.clear();
}

bool TcpSerialPort::IsPortOpen() const {
    std::lock_guard lock(lock_);
    return fd_ >= 0;
}

ssize_t TcpSerialPort::SendNow(const uint8_t* bytes, std::size_t count) {
    while (true) {
        const ssize_t n = send(fd_, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            return n;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        if (errno != EINTR) {
            // Reset, or broken under us: the line is gone, said by the next wait.
            if (!lineGone_.exchange(true)) {
                watcher_->Post(CE_IOE);
            }
            return -1;
        }
    }
}

bool TcpSerialPort::Flush() {
    const ssize_t n = SendNow(outbox_.data(), outbox_.size());
    if (n < 0) {
        return false;
    }
    outbox_.erase(outbox_.begin(), outbox_.begin() + n);
    return true;
}

int TcpSerialPort::SendBytes(const uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(lock_);
    if (fd_ < 0 || !Flush()) {
        return -1;
    }
    sentAhead_.reset();
    if (Mbap() && Framable(count)) {
        sentAhead_ = mbap_.Turn(std::span<const uint8_t>(bytes, count),
                                [this](const uint8_t* rtu, std::size_t length) {
                                    Deliver(rtu, length);
                                    unannounced_ = true;
                                });
        if (sentAhead_) {
            return static_cast<int>(count);  // it is on its way, or its answer is here
        }
    }
    if (!outbox_.empty()) {
        return 0;  // the connection is held off: nothing new goes out
    }
    if (!Mbap()) {
        const ssize_t n = SendNow(bytes, count);
        return static_cast<int>(n);
    }
    // A Modbus TCP request goes out whole or not at all: the transactions send whole frames,
    // and the rest of one that the connection took in part is sent before anything else.
    if (!Framable(count)) {
        return -1;
    }
    const MbapRequest frame = mbap_.Request(std::span<const uint8_t>(bytes, count));
    const ssize_t n = SendNow(frame.data(), frame.size());
    if (n <= 0) {
        return static_cast<int>(n);
    }
    outbox_.assign(frame.begin() + n, frame.end());
    return static_cast<int>(count);
}

int TcpSerialPort::ReceiveBytes(uint8_t* buffer, std::size_t count) {
    std::lock_guard lock(lock_);
    if (fd_ < 0) {
        return -1;
    }
    return static_cast<int>(inbox_.Take(buffer, count));
}

void TcpSerialPort::ClearInput() {
    std::lock_guard lock(lock_);
    inbox_.Clear();
    if (fd_ < 0 || Mbap()) {
        return;  // an MBAP frame half read stays: the stream is read frame by frame
    }
    // As a driver's queue is flushed: what has come and not been announced yet.
    std::array<uint8_t, LineInbox::kRead> scratch{};
    for (int i = 0; i < kReadsPerWake; ++i) {
        ssize_t n = 0;
        if (!ReadOnce(scratch.data(), scratch.size(), n) || n <= 0) {
            return;
        }
    }
}

bool TcpSerialPort::ReadOnce(uint8_t* into, std::size_t room, ssize_t& n) {
    do {
        n = recv(fd_, into, room, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        n = 0;
        return true;
    }
    // 0 is the peer's end of the connection; it stays readable, so the watcher finds it too.
    return n > 0;
}

bool TcpSerialPort::ReadConnection() {
    std::array<uint8_t, LineInbox::kRead> chunk{};
    const auto deliver = [this](const uint8_t* rtu, std::size_t length) { Deliver(rtu, length); };
    for (int i = 0; i < kReadsPerWake; ++i) {
        const std::span<uint8_t> room = Mbap() ? std::span<uint8_t>(chunk) : inbox_.Room();
        if (room.empty()) {
            return true;  // the handlers take nothing: the rest waits in the connection
        }
        ssize_t n = 0;
        if (!ReadOnce(room.data(), room.size(), n)) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (Mbap() && mbap_.Ahead() > 0) {
            // A slave that holds small answers back until the one before is acknowledged
            // (Nagle's rule) would wait for the delayed ACK with each answer of the window.
            const int on = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        }
        if (!Mbap()) {
            inbox_.Added(static_cast<std::size_t>(n));
        } else if (!mbap_.Take(room.data(), static_cast<std::size_t>(n), deliver)) {
            return false;
        }
    }
    return true;
}

bool TcpSerialPort::LineReadable() {
    bool alive = true;
    int waiting = 0;
    {
        std::lock_guard lock(lock_);
        alive = ReadConnection();
        waiting = static_cast<int>(inbox_.Waiting());
    }
    // An answer that came just before the end counts.
    if (waiting > 0) {
        handlers_.RaiseRxChar(waiting);
    }
    return alive;
}

void TcpSerialPort::Gone() {
    if (!lineGone_.exchange(true)) {
        handlers_.RaiseError(CE_IOE);
    }
}

void TcpSerialPort::WaitForEvents(std::chrono::steady_clock::time_point deadline) {
    LineWatcher* watcher = nullptr;
    int held = 0;
    {
        std::lock_guard lock(lock_);
        watcher = watcher_.get();
        if (std::exchange(unannounced_, false)) {
            held = static_cast<int>(inbox_.Waiting());
        }
    }
    if (held > 0) {
        handlers_.RaiseRxChar(held);  // the answer held for the turn that has come
        return;
    }
    if (watcher == nullptr) {
        std::this_thread::sleep_until(deadline);  // no connection has no news
        return;
    }
    watcher->Wait(deadline);
}

void TcpSerialPort::SetOnRxChar(RxCharHandler handler) {
    handlers_.SetOnRxChar(std::move(handler));
}

void TcpSerialPort::SetOnError(ErrorHandler handler) {
    handlers_.SetOnError(std::move(handler));
}

uint64_t TcpSerialPort::TakeDroppedFrames() {
    std::lock_guard lock(lock_);
    return mbap_.TakeDropped();
}

bool TcpSerialPort::SendAhead(const uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(lock_);
    if (fd_ < 0 || !Mbap() || !Framable(count)) {
        return false;
    }
    const std::optional<MbapRequest> frame = mbap_.RequestAhead(
        std::span<const uint8_t>(bytes, count), std::chrono::steady_clock::now());
    if (!frame) {
        return false;
    }
    // Whole frames after one another: what the connection does not take now goes out first
    // at the next send.
    outbox_.insert(outbox_.end(), frame->begin(), frame->end());
    return Flush();
}

std::size_t TcpSerialPort::Ahead() const {
    std::lock_guard lock(lock_);
    return mbap_.Ahead();
}

void TcpSerialPort::DropAhead() {
    std::lock_guard lock(lock_);
    mbap_.DropAhead();
}

std::optional<std::chrono::steady_clock::time_point> TcpSerialPort::TakeSentAhead() {
    std::lock_guard lock(lock_);
    return std::exchange(sentAhead_, std::nullopt);
}

std::unique_ptr<SerialPort> MakeNetworkLine(const std::string& device, const StopFlag* stop) {
    return std::make_unique<TcpSerialPort>(device, stop);
}

}  // namespace velkaro
