#include "server/InstanceGuard.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace velkaro {

namespace {

// The address of an abstract socket: a leading NUL byte, then the name (no terminator).
socklen_t AbstractAddress(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace

bool GuardExists(const std::string& name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    const socklen_t length = AbstractAddress(name, address);
    const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    // A full backlog (EAGAIN) still means that somebody listens.
    const bool exists = rc == 0 || errno == EAGAIN;
    close(fd);
    return exists;
}

InstanceGuard::~InstanceGuard() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool InstanceGuard::Create(const std::string& name) {
    // Close-on-exec: a child process (a slave simulator, say) must not keep the guard alive.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    const socklen_t length = AbstractAddress(name, address);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void InstanceGuard::DropProbes() {
    if (fd_ < 0) {
        return;
    }
    for (;;) {
        const int probe = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (probe < 0) {
            return;
        }
        close(probe);
    }
}

}  // namespace velkaro
