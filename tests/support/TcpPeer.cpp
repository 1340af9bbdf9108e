/*
 * Runs a small loopback server on its own thread, and offers helpers for finding and checking
 * ports. The constructor listens on a port the kernel picks and starts Serve, which accepts a
 * connection, runs the behaviour on it and closes it before taking the next. The destructor sets
 * stop_, which Serve and the behaviours poll for.
 */
#include "tests/support/TcpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velkaro::test {

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// After a bind to port 0 this is how the port that the kernel chose becomes known.
uint16_t BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// Waits up to 50 ms for fd to be readable.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 50) > 0;
}

}  // namespace

TcpPeer::TcpPeer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(0);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 4) != 0) {
        throw std::runtime_error("tcp peer: cannot listen");
    }
    port_ = BoundPort(listener_);
    // Started last, because Serve uses listener_ at once.
    thread_ = std::thread([this] { Serve(); });
}

TcpPeer::~TcpPeer() {
    stop_.store(true);
    // The listener may be closed only after the join, as Serve still polls it. A behaviour that
    // ignores stopping() holds up the destructor here.
    thread_.join();
    close(listener_);
}

void TcpPeer::Serve() {
    const std::function<bool()> stopping = [this] { return stop_.load(); };
    while (!stop_.load()) {
        if (!Readable(listener_)) {
            continue;
        }
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ++connections_;
        behaviour_(fd, stopping);
        close(fd);
    }
}

bool TcpPeer::ReadExactly(int fd, uint8_t* into, std::size_t count,
                          const std::function<bool()>& stopping) {
    std::size_t done = 0;
    while (done < count) {
        if (stopping()) {
            return false;
        }
        if (!Readable(fd)) {
            continue;
        }
        const ssize_t n = read(fd, into + done, count - done);
        // 0 is the other side's end of the connection, negative an error; bytes read before it
        // stay in the buffer.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void TcpPeer::Reset(int fd) {
    // Lingering for zero seconds makes close drop unsent data and send RST.
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(0);
    bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    const uint16_t port = BoundPort(fd);
    close(fd);
    return port;
}

bool ListensOn(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") {  // TCP_LISTEN
            return true;
        }
    }
    return false;
}

}  // namespace velkaro::test
