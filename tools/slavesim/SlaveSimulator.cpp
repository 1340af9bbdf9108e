#include "tools/slavesim/SlaveSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/Crc16.h"

namespace velkaro::sim {

namespace {

constexpr std::size_t kRequestLength = 8;
constexpr std::size_t kRequestsKept = 1000;
// A frame ends after 3.5 quiet characters; a pseudo-terminal needs a floor above the jitter
// of the processes that move the bytes.
constexpr Micros kMinSilence{20000};
constexpr Micros kHangupRetry{50000};
// A thread woken by a timer runs some 10 to 50 us after it: a paced answer's wait ends that
// much early and the rest is spent looking at the clock, as a UART sends on time.
constexpr Micros kWakeUpMargin{60};

bool IsSoundRequest(const uint8_t* frame) {
    const uint16_t crc = Crc16(frame, kRequestLength - 2);
    return frame[6] == CrcLow(crc) && frame[7] == CrcHigh(crc);
}

timespec ToTimespec(Micros time) {
    return {static_cast<time_t>(time.count() / 1'000'000),
            static_cast<long>(time.count() % 1'000'000 * 1000)};
}

}  // namespace

SlaveSimulator::SlaveSimulator(int fd, SimulatorOptions options)
    : fd_(fd), options_(std::move(options)), random_(options_.seed) {
    stop_ = eventfd(0, EFD_CLOEXEC);
    const int flags = fcntl(fd_, F_GETFL);
    if (stop_ < 0 || flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
        const int error = errno;
        if (stop_ >= 0) {
            close(stop_);
        }
        throw std::runtime_error(std::string("slave simulator: ") + std::strerror(error));
    }
    for (const uint8_t address : options_.addresses) {
        slaves_.try_emplace(address);
    }
    thread_ = std::thread([this] { Run(); });
}

SlaveSimulator::~SlaveSimulator() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_, &one, sizeof one);
    thread_.join();
    close(stop_);
}

void SlaveSimulator::Set(uint8_t slave, int32_t kind, uint16_t address, uint16_t value) {
    Update(slave, [&](SlaveTables& tables) {
        if (auto* table = tables.Table(kind)) {
            (*table)[address] = value;
        }
    });
}

uint16_t SlaveSimulator::Get(uint8_t slave, int32_t kind, uint16_t address) const {
    std::lock_guard lock(lock_);
    const auto found = slaves_.find(slave);
    if (found == slaves_.end()) {
        return 0;
    }
    const auto* table = found->second.Table(kind);
    return table != nullptr ? (*table)[address] : 0;
}

void SlaveSimulator::Update(uint8_t slave, const std::function<void(SlaveTables&)>& change) {
    std::lock_guard lock(lock_);
    const auto found = slaves_.find(slave);
    if (found != slaves_.end()) {
        change(found->second);
    }
}

void SlaveSimulator::Plan(Fault fault) {
    std::lock_guard lock(lock_);
    planned_.push_back(fault);
}

SimulatorStats SlaveSimulator::Stats() const {
    std::lock_guard lock(lock_);
    return stats_;
}

std::vector<Bytes> SlaveSimulator::Requests() const {
    std::lock_guard lock(lock_);
    return {requests_.begin(), requests_.end()};
}

bool SlaveSimulator::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(lock_);
    return requestSeen_.wait_for(lock, timeout, [&] { return requestsSeen_ >= count; });
}

bool SlaveSimulator::Sleep(Micros time) {
    pollfd stop{stop_, POLLIN, 0};
    const timespec t = ToTimespec(time);
    return ppoll(&stop, 1, &t, nullptr) == 0;
}

bool SlaveSimulator::SleepUntil(Clock::time_point deadline) {
    // The wait is taken afresh from the deadline each time, so that a wake-up too early (a
    // signal) or the work before it never adds up.
    const Clock::time_point wakeUp = deadline - kWakeUpMargin;
    for (Clock::time_point now = Clock::now(); now < wakeUp; now = Clock::now()) {
        pollfd stop{stop_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wakeUp - now);
        const timespec t{static_cast<time_t>(left.count() / 1'000'000'000),
                         static_cast<long>(left.count() % 1'000'000'000)};
        if (ppoll(&stop, 1, &t, nullptr) > 0) {
            return false;
        }
    }
    while (Clock::now() < deadline) {
    }
    return true;
}

bool SlaveSimulator::Write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        // A full line: wait until it takes more, or for the stop.
        pollfd fds[2] = {{stop_, POLLIN, 0}, {fd_, POLLOUT, 0}};
        if (poll(fds, 2, -1) > 0 && fds[0].revents != 0) {
            return false;
        }
    }
    return true;
}

void SlaveSimulator::Run() {
    // A paced answer is due at a microsecond; the default slack of 50 us would make every one
    // late by up to that.
    prctl(PR_SET_TIMERSLACK, 1000UL);
    const Micros silence =
        std::max(kMinSilence, WireTime(4, options_.pacing));  // 3.5 characters, rounded up
    Bytes buffer;
    while (true) {
        pollfd fds[2] = {{stop_, POLLIN, 0}, {fd_, POLLIN, 0}};
        const timespec quiet = ToTimespec(silence);
        const int n = ppoll(fds, 2, buffer.empty() ? nullptr : &quiet, nullptr);
        if (n < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (n == 0) {  // the line went quiet inside a frame: what came is no request
            std::lock_guard lock(lock_);
            stats_.garbage += buffer.size();
            buffer.clear();
            continue;
        }
        if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            // Nobody holds the other end: wait for someone, without spinning.
            if (!Sleep(kHangupRetry)) {
                return;
            }
            continue;
        }
        // On a pseudo-terminal the request's bytes come at once, as soon as the master has
        // written them: its wire time is counted from here.
        Clock::time_point arrived = Clock::now();
        uint8_t chunk[512];
        const ssize_t got = read(fd_, chunk, sizeof chunk);
        if (got > 0) {
            buffer.insert(buffer.end(), chunk, chunk + got);
        }
        std::size_t at = 0;
        while (buffer.size() - at >= kRequestLength) {
            if (IsSoundRequest(buffer.data() + at)) {
                Handle(buffer.data() + at, arrived);
                // A request behind it waited for this answer: its time starts now.
                arrived = Clock::now();
                at += kRequestLength;
            } else {
                std::lock_guard lock(lock_);
                ++stats_.garbage;
                ++at;
            }
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

Fault SlaveSimulator::NextFault(uint8_t address) {
    if (!planned_.empty()) {
        const Fault fault = planned_.front();
        planned_.pop_front();
        return fault;
    }
    const FaultRates& r = options_.rates;
    double u = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    Fault fault;
    if ((u -= r.noAnswer) < 0) {
        fault.noAnswer = true;
    } else if ((u -= r.wrongCrc) < 0) {
        fault.wrongCrc = true;
    } else if ((u -= r.exception) < 0) {
        fault.exception = kSlaveDeviceFailure;
    } else if ((u -= r.split) < 0) {
        fault.pieces = 3;
        fault.pause = options_.splitPause;
    } else if ((u -= r.otherAddress) < 0) {
        fault.fromAddress = static_cast<uint8_t>(address % 247 + 1);
    } else if ((u -= r.extraBytes) < 0) {
        fault.extraBytes = 3;
    } else if ((u -= r.garbledEcho) < 0) {
        fault.garbledEcho = true;
    }
    return fault;
}

void SlaveSimulator::Handle(const uint8_t* request, Clock::time_point arrived) {
    Bytes body;
    Fault fault;
    bool answers = false;
    {
        std::lock_guard lock(lock_);
        requests_.emplace_back(request, request + kRequestLength);
        if (requests_.size() > kRequestsKept) {
            requests_.pop_front();
        }
        ++requestsSeen_;
        requestSeen_.notify_all();
        const auto slave = slaves_.find(request[0]);
        if (slave == slaves_.end()) {
            if (request[0] == 0) {  // a broadcast write: everybody writes, nobody answers
                for (auto& [address, tables] : slaves_) {
                    ApplyWrite(tables, request);
                }
            }
            ++stats_.ignored;
        } else {
            ++stats_.requests;
            fault = NextFault(request[0]);
            const bool faulty = fault.noAnswer || fault.wrongCrc || fault.exception ||
                                fault.fromAddress || fault.extraBytes > 0 || fault.pieces > 1 ||
                                fault.delay.count() > 0 || (options_.echo && fault.garbledEcho);
            stats_.faults += faulty ? 1 : 0;
            answers = !fault.noAnswer;
            if (answers) {
                body = fault.exception ? ExceptionAnswer(request, *fault.exception)
                                       : AnswerRequest(slave->second, request);
            }
        }
    }
    // The master hears its whole request, whoever it was for.
    Bytes echo;
    if (options_.echo) {
        echo.assign(request, request + kRequestLength);
        if (fault.garbledEcho) {
            echo[2] ^= 0x40;
        }
        if (!(answers && fault.echoWithAnswer) && !Write(echo)) {
            return;
        }
    }
    if (!answers) {
        return;
    }
    std::vector<Piece> pieces = ShapeAnswer(std::move(body), fault, options_.pacing);
    if (options_.echo && fault.echoWithAnswer) {
        pieces.front().bytes.insert(pieces.front().bytes.begin(), echo.begin(), echo.end());
    }
    // Each piece is due at its own time counted from the request's arrival, not from the
    // end of the work before it.
    Clock::time_point due = arrived;
    Micros late{0};
    for (const Piece& piece : pieces) {
        due += piece.wait;
        if (!SleepUntil(due)) {
            return;
        }
        late = std::chrono::duration_cast<Micros>(Clock::now() - due);
        if (!Write(piece.bytes)) {
            return;
        }
    }
    std::lock_guard lock(lock_);
    ++stats_.answers;
    if (options_.pacing.baud > 0) {
        ++stats_.pacedAnswers;
        stats_.lateTotal += late;
        stats_.lateMax = std::max(stats_.lateMax, late);
    }
}

}  // namespace velkaro::sim
