/*
 * Opens a pseudo-terminal and moves bytes through its master end, while the slave end is for the
 * code under test or for a peer that opens it by path. The constructor makes both ends raw before
 * a byte passes. Either end can be closed early; the descriptor then becomes -1, which the
 * destructor skips.
 */
#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velkaro::test {

namespace {

void MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        throw std::runtime_error(std::string("tcgetattr: ") + std::strerror(errno));
    }
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

PtyPair::PtyPair() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
    slavePath_ = name;
    // Without raw mode the terminal would echo input, translate line ends and hold bytes back
    // until a newline.
    MakeRaw(master_);
    MakeRaw(slave_);
}

PtyPair::~PtyPair() {
    if (slave_ >= 0) {
        close(slave_);
    }
    if (master_ >= 0) {
        close(master_);
    }
}

void PtyPair::closeMaster() {
    if (master_ >= 0) {
        close(master_);
        // Forgetting the number keeps the destructor from closing it again, when it may already
        // belong to another file.
        master_ = -1;
    }
}

void PtyPair::closeSlave() {
    if (slave_ >= 0) {
        close(slave_);
        slave_ = -1;
    }
}

void PtyPair::writeMaster(const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        // An interrupted write is tried again, and a partial one goes on from done.
        if (n < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("write: ") + std::strerror(errno));
        }
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        }
    }
}

std::vector<uint8_t> PtyPair::readMaster(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<uint8_t> bytes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // On timeout the caller gets the bytes that came so far, perhaps none.
        if (left.count() <= 0) {
            break;
        }
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        uint8_t buffer[512];
        // Never takes more than is missing, so later bytes stay for the next call: for a count of
        // 600, at most 512 and then 88.
        const ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
    }
    return bytes;
}

}  // namespace velkaro::test
