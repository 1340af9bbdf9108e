/*
 * Moves the process into a network namespace of its own and remembers why when that fails. The
 * direct way is tried first, then the way through a user namespace, which needs its id maps
 * written. Both bring the loopback up and clear the shared reason, which WhyServersCannotRun()
 * later weighs together with the guard's existence.
 */
#include "tests/support/OwnNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "server/InstanceGuard.h"

namespace velkaro::test {

namespace {

// Set once by EnterOwnNetworkNamespace: why the process still shares the machine's namespace.
std::string& SharedNamespaceReason() {
    // Starts non-empty, so a process that never tried to move counts as sharing the machine's
    // namespace; empty means it has its own.
    static std::string reason = "no network namespace of its own was asked for";
    return reason;
}

bool WriteProcFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // The stream buffers the text, so a refusal by the kernel may show only once close() has
    // flushed it.
    out.close();
    return static_cast<bool>(out);
}

// A new namespace's loopback is down; tests that talk over 127.0.0.1 need it up.
void LoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first because SIOCSIFFLAGS sets them as a whole.
    if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags |= IFF_UP;
        ioctl(fd, SIOCSIFFLAGS, &request);
    }
    close(fd);
}

}  // namespace

std::string EnterOwnNetworkNamespace() {
    if (unshare(CLONE_NEWNET) == 0) {
        LoopbackUp();
        SharedNamespaceReason().clear();
        return "";
    }
    // Kept now, since the second unshare overwrites errno and the message quotes both failures.
    const std::string asRoot = std::strerror(errno);
    // Read before the user namespace is entered: until its maps are written, these calls there
    // give the overflow ids.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        SharedNamespaceReason() = "no network namespace of its own (" + asRoot +
                                  "; in a user namespace: " + std::strerror(errno) + ")";
        return SharedNamespaceReason();
    }
    // The user and group stay what they were; setgroups must be denied before a group map.
    if (!WriteProcFile("/proc/self/uid_map",
                       std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !WriteProcFile("/proc/self/setgroups", "deny\n") ||
        !WriteProcFile("/proc/self/gid_map",
                       std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
        SharedNamespaceReason() = "a user namespace without its user map";
        return SharedNamespaceReason();
    }
    LoopbackUp();
    SharedNamespaceReason().clear();
    return "";
}

std::string WhyServersCannotRun() {
    if (SharedNamespaceReason().empty() || !GuardExists()) {
        return "";
    }
    return "a Velkaro server runs on this machine (its single-instance guard exists) and this "
           "test has " +
           SharedNamespaceReason() +
           ", so every server it started would end at once; run it as root or where user "
           "namespaces are allowed, or end the other server";
}

}  // namespace velkaro::test
