/*
 * Forks child processes that either hold a serial device until they are killed or run a function
 * as another user. A pipe links each child to the test: the holder sends one byte to say whether
 * it has the device, the other child sends its output. The parent waits with a time limit and
 * collects the child's exit, so no zombie stays.
 */
#include "tests/support/LineHolder.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velkaro::test {

namespace {

constexpr int kPatienceMs = 20000;

// In the child between fork and exit only system calls: the test process may have threads.
// As a process that the user started: one whose user changed is not dumpable, and then only
// root may look at its descriptors.
bool BecomeUser(Account user) {
    // The order matters: groups go before the user ID, because a process that has given up root
    // may no longer change them, and the dumpable flag comes last, because the change of IDs
    // clears it.
    return setgroups(0, nullptr) == 0 && setresgid(user.gid, user.gid, user.gid) == 0 &&
           setresuid(user.uid, user.uid, user.uid) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0;
}

[[noreturn]] void HoldAndWait(const std::string& path, const LineHolder::How& how, int ready) {
    prctl(PR_SET_NAME, "holder");
    int result = 0;
    if (how.user && !BecomeUser(*how.user)) {
        result = errno;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the line from becoming
    // the controlling terminal.
    const int fd = result == 0 ? open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    if (result == 0 && fd < 0) {
        result = errno;
    }
    if (result == 0 && how.lock && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = errno;
    }
    if (result == 0 && how.exclusive && ioctl(fd, TIOCEXCL) != 0) {
        result = errno;
    }
    const auto byte = static_cast<unsigned char>(result == 0 ? 0 : 1);
    (void)!write(ready, &byte, 1);
    if (result != 0) {
        _exit(1);
    }
    // The descriptor is left open on purpose: the lock lasts as long as this process.
    for (;;) {
        pause();
    }
}

// Waits for one byte on fd; -1 when none came in time.
int ReadByte(int fd) {
    pollfd p{fd, POLLIN, 0};
    unsigned char byte = 0;
    if (poll(&p, 1, kPatienceMs) != 1 || read(fd, &byte, 1) != 1) {
        return -1;
    }
    return byte;
}

}  // namespace

LineHolder::LineHolder(const std::string& path, How how) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        HoldAndWait(path, how, ready[1]);
    }
    // With the parent's copy of the write end closed, a child that dies silently gives end of file
    // at once instead of the full 20 s wait.
    close(ready[1]);
    const int answer = pid_ > 0 ? ReadByte(ready[0]) : -1;
    close(ready[0]);
    if (answer != 0) {
        // A constructor that throws gets no destructor call, so the child must be ended here.
        Kill();
        throw std::runtime_error("the holder could not take " + path);
    }
}

LineHolder::~LineHolder() {
    Kill();
}

void LineHolder::Kill() {
    // Also guards the system call: kill with -1 would signal every process the test may signal.
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::optional<Account> Nobody() {
    const passwd* entry = getpwnam("nobody");
    if (entry == nullptr) {
        return std::nullopt;
    }
    return Account{entry->pw_uid, entry->pw_gid};
}

std::string RunAs(Account user, void (*body)(int out, const std::string& argument),
                  const std::string& argument) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (BecomeUser(user)) {
            body(out[1], argument);
        }
        // _exit skips the exit handlers and stdio buffers inherited from the test process.
        _exit(0);
    }
    close(out[1]);
    std::string text;
    char buffer[512];
    pollfd p{out[0], POLLIN, 0};
    // The limit applies to each wait for data, not to the whole run; end of file ends the loop.
    while (pid > 0 && poll(&p, 1, kPatienceMs) == 1) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (pid > 0) {
        waitpid(pid, nullptr, 0);
    }
    return text;
}

}  // namespace velkaro::test
