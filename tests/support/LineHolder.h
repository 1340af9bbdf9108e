// Another process that holds a serial device, as a second server, a terminal program or a
// modem manager would: it opens the device, locks it (flock) and marks it for exclusive use
// (TIOCEXCL) as told, and keeps it until it is killed. Killed with SIGKILL it ends as a crashed
// server does: whatever it marked stays marked.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace velkaro::test {

// A user to run as: its user and group IDs.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The user "nobody", if the machine has one.
std::optional<Account> Nobody();

class LineHolder {
  public:
    struct How {
        bool lock = false;            // flock(LOCK_EX), as our servers do
        bool exclusive = false;       // TIOCEXCL
        std::optional<Account> user;  // the user it runs as; the test's own by default
    };

    // Returns once the device is held; raises std::runtime_error when the child could not
    // take it. The child's command name is "holder".
    LineHolder(const std::string& path, How how);
    ~LineHolder();  // kills it, if it still runs
    LineHolder(const LineHolder&) = delete;
    LineHolder& operator=(const LineHolder&) = delete;

    pid_t pid() const { return pid_; }
    // SIGKILL, and waits until it is gone.
    void Kill();

  private:
    pid_t pid_ = -1;
};

// Runs body in a child process as user (without supplementary groups) and returns what body
// wrote to the descriptor it was given; empty when the child could not become the user. Body
// may allocate: call this only while the test process has no other threads.
std::string RunAs(Account user, void (*body)(int out, const std::string& argument),
                  const std::string& argument);

}  // namespace velkaro::test
