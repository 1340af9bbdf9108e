/*
 * Opens a TCP connection within a time limit and hands the bare descriptor to the caller, who then
 * owns it. ConnectTcp resolves the host, then lets ConnectTo try the addresses one after another
 * against a shared deadline. An attempt that does not finish at once is watched by AwaitConnect,
 * which also looks at the stop flag. Failures travel as errno values up to ConnectTcp, which turns
 * them into an ECommError.
 */
#include "engine/TcpConnect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/SerialPort.h"

namespace velkaro {

namespace {

using Clock = std::chrono::steady_clock;

struct AddressesFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using Addresses = std::unique_ptr<addrinfo, AddressesFree>;

// Closes the descriptor on each early return of ConnectTo; release leaves -1 behind, so a
// descriptor handed out stays open.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) {
            close(fd);
        }
    }
    int release() { return std::exchange(fd, -1); }
};

// Called before connect, so the options hold from the start. Keepalive probes an idle connection
// after 10 s and then every 5 s, which finds a dead peer even when nothing is being sent.
void SetOptions(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    const int idle = 10;
    const int interval = 5;
    const int probes = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    // The option counts in milliseconds: a kUnackedLimit of 10 s is passed as 10000. Once set, it
    // overrides the keepalive probe count in deciding when the connection ends.
    const unsigned unacked =
        static_cast<unsigned>(std::chrono::milliseconds(kUnackedLimit).count());
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacked, sizeof unacked);
}

// 0 once connected, else the error; ETIMEDOUT at the deadline, ECANCELED once stopped.
int AwaitConnect(int fd, Clock::time_point deadline, const StopFlag* stop) {
    constexpr auto kStopCheck = std::chrono::milliseconds(100);
    while (true) {
        if (stop != nullptr && stop->IsSet()) {
            return ECANCELED;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return ETIMEDOUT;
        }
        // The wait is cut into slices so that a stop is noticed within about 100 ms: 250 ms left
        // become waits of 100, 100 and 50. Rounding up keeps a remainder under 1 ms from becoming
        // a poll of 0 that spins.
        const auto slice = std::min<Clock::duration>(left, kStopCheck);
        pollfd p{fd, POLLOUT, 0};
        const int n = poll(
            &p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        if (n < 0 && errno != EINTR) {
            return errno;
        }
        // A failed connect wakes poll as well, so only SO_ERROR tells success (0) from refusal.
        if (n > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            return error;
        }
    }
}

// A connected socket to address, or -1 with error set.
int ConnectTo(const addrinfo& address, Clock::time_point deadline, const StopFlag* stop,
              int& error) {
    Socket s{socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) {
        error = errno;
        return -1;
    }
    SetOptions(s.fd);
    if (connect(s.fd, address.ai_addr, address.ai_addrlen) == 0) {
        return s.release();
    }
    error = errno == EINPROGRESS ? AwaitConnect(s.fd, deadline, stop) : errno;
    return error == 0 ? s.release() : -1;
}

std::string Where(const NetworkEndpoint& endpoint) {
    return endpoint.Host + ":" + std::to_string(endpoint.Port);
}

}  // namespace

int ConnectTcp(const NetworkEndpoint& endpoint, const std::string& shownAs,
               std::chrono::milliseconds timeout, const StopFlag* stop) {
    if (!endpoint.Problem.empty()) {
        throw ECommError(shownAs + ": " + endpoint.Problem, EINVAL);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(endpoint.Port);
    const int resolved = getaddrinfo(endpoint.Host.c_str(), port.c_str(), &hints, &found);
    const Addresses addresses(found);
    if (resolved != 0) {
        throw ECommError(
            shownAs + ": cannot resolve " + endpoint.Host + ": " + gai_strerror(resolved),
            resolved == EAI_SYSTEM ? errno : EHOSTUNREACH);
    }
    // One deadline for all the addresses: the bound holds for a name with many of them.
    const auto deadline = Clock::now() + timeout;
    // Holds the latest failure, so the last address tried decides the message; a stop ends the
    // loop, since further addresses would only be cancelled too.
    int error = EHOSTUNREACH;
    for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
        const int fd = ConnectTo(*a, deadline, stop, error);
        if (fd >= 0) {
            return fd;
        }
        if (error == ECANCELED) {
            break;
        }
    }
    const std::string what = error == ETIMEDOUT
                                 ? "no answer within " + std::to_string(timeout.count()) + " ms"
                                 : std::strerror(error);
    throw ECommError(shownAs + ": cannot connect to " + Where(endpoint) + ": " + what, error);
}

}  // namespace velkaro
