/*
 * Walks /proc and looks through each process's descriptors for an open character device with the
 * wanted number. Each process ends up as a holder, as no holder, or as one whose descriptors could
 * not be listed. FindDeviceHolders drives the walk and collects the result, which InUseText turns
 * into a message that prefers named holders to hidden ones.
 */
#include "engine/DeviceHolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace velkaro {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The number an entry of /proc or of a fd folder names; -1 for any other entry.
long NumberOf(const char* name) {
    // strtol reports overflow through errno, so errno is cleared first. "12" gives 12; "12a" stops
    // before its end and "." has no digits, so both give -1.
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(name, &end, 10);
    return end != name && *end == '\0' && errno == 0 && n >= 0 ? n : -1;
}

// The name is read up to 63 bytes and loses its trailing newline; "?" stands in when the file
// cannot be opened or gives nothing.
std::string CommandName(const std::string& process) {
    const int fd = open((process + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "?";
    }
    char name[64] = {};
    const ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    std::string text(name, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text.empty() ? "?" : text;
}

enum class Holds { No, Yes, Hidden };

Holds ProcessHolds(const std::string& process, dev_t device, int skipFd) {
    const std::string fds = process + "/fd";
    const Dir dir(opendir(fds.c_str()));
    if (!dir) {
        // A process that has just ended is no holder; one we may not look into may be.
        return errno == ENOENT || errno == ESRCH ? Holds::No : Holds::Hidden;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const long fd = NumberOf(entry->d_name);
        // "." and ".." come out as -1 and are dropped here, so a skipFd of -1 leaves out no real
        // descriptor.
        if (fd < 0 || fd == skipFd) {
            continue;
        }
        struct stat st {};
        // stat follows the link to what is open, and st_rdev is the number of the device itself,
        // so the path it was opened by does not matter. A descriptor closed in the meantime fails
        // here and is passed over.
        if (stat((fds + "/" + entry->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == device) {
            return Holds::Yes;
        }
    }
    return Holds::No;
}

}  // namespace

DeviceHolders FindDeviceHolders(dev_t device, int ownFd) {
    DeviceHolders found;
    const Dir proc(opendir("/proc"));
    if (!proc) {
        found.hidden = 1;  // nothing can be seen
        return found;
    }
    const pid_t self = getpid();
    while (const dirent* entry = readdir(proc.get())) {
        const long pid = NumberOf(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        const std::string process = std::string("/proc/") + entry->d_name;
        // A descriptor number means something only within its own process, so ownFd is left out
        // for this process alone.
        switch (ProcessHolds(process, device, pid == self ? ownFd : -1)) {
            case Holds::Yes:
                found.holders.push_back({static_cast<pid_t>(pid), CommandName(process)});
                break;
            case Holds::Hidden:
                ++found.hidden;
                break;
            case Holds::No:
                break;
        }
    }
    // readdir promises no order, and the header promises ascending process IDs.
    std::sort(found.holders.begin(), found.holders.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    return found;
}

std::string InUseText(const DeviceHolders& found) {
    if (!found.holders.empty()) {
        std::string text = "the device is in use by";
        for (std::size_t i = 0; i < found.holders.size(); ++i) {
            text += (i == 0 ? " PID " : ", PID ") + std::to_string(found.holders[i].pid) + " (" +
                    found.holders[i].name + ")";
        }
        return text;
    }
    if (found.hidden > 0) {
        return "the device is in use by a process that this user may not see (as root, "
               "fuser -v names it)";
    }
    // Only the mark is left: the kernel keeps it while anyone has the terminal open, a
    // pseudo-terminal's other side included, and lets only privileged users past it.
    return "the device is marked for exclusive use by a process that has ended (the mark stays "
           "while the other side of a pseudo-terminal is open)";
}

}  // namespace velkaro
