// Which processes hold a serial device open, read from /proc/*/fd: what a port names when it
// cannot have its device because another process has it, and how it tells a mark of exclusive
// use (TIOCEXCL) that someone still means from one left behind by a process that has ended.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velkaro {

struct DeviceHolder {
    pid_t pid = 0;
    std::string name;  // the command name (/proc/PID/comm)
};

struct DeviceHolders {
    std::vector<DeviceHolder> holders;  // ascending process ID
    // Processes whose descriptors this user may not look at: any of them may hold it as well.
    int hidden = 0;

    bool Nobody() const { return holders.empty() && hidden == 0; }
};

// The processes with a descriptor open on the character device number device, leaving out the
// descriptor ownFd of this process (the one just opened; -1: none). A pseudo-terminal's other
// side is another device and does not count.
DeviceHolders FindDeviceHolders(dev_t device, int ownFd = -1);

// What a failed open says of them: "the device is in use by PID 812 (ModemManager)", or who
// could not be seen.
std::string InUseText(const DeviceHolders& found);

}  // namespace velkaro
