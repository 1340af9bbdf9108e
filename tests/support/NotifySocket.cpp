/*
 * Binds a datagram socket at the path given and hands out what arrives on it. Next() takes one
 * datagram within a time limit, and Until() calls it repeatedly against a single deadline,
 * collecting the text until the wanted line turns up.
 */
#include "tests/support/NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace velkaro::test {

NotifySocket::NotifySocket(const std::filesystem::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is >= so that the terminating zero still fits: a sun_path of 108 bytes takes
    // a path of at most 107.
    if (fd_ < 0 || path.string().size() >= sizeof address.sun_path) {
        throw std::runtime_error("no notification socket at " + path.string());
    }
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind " + path.string() + ": " + std::strerror(errno));
    }
}

NotifySocket::~NotifySocket() {
    ::close(fd_);
    // Closing a bound Unix socket leaves its file behind, and a later bind on that path would
    // fail.
    std::filesystem::remove(path_);
}

std::optional<std::string> NotifySocket::Next(std::chrono::milliseconds timeout) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) <= 0) {
        return std::nullopt;
    }
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool NotifySocket::Until(const std::string& line, std::chrono::milliseconds timeout,
                         std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Recomputed for each message, so that unrelated ones do not lengthen the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const std::optional<std::string> message = Next(left);
        if (!message) {
            return false;
        }
        seen += *message + "\n";
        // The added newlines make only whole lines match: "READY=1" is found in
        // "STATUS=up\nREADY=1" but not in "NOTREADY=1".
        if (("\n" + *message + "\n").find("\n" + line + "\n") != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace velkaro::test
