/*
 * Creates system accounts by running the machine's own tools and keeps the names of those it made,
 * so that the destructor can delete them. AddGroup and AddUser build the command lines and Make
 * runs them, leaving the reason of a failure in error_. Groups have to exist before a user that
 * names them.
 */
#include "tests/support/TestAccounts.h"

#include <unistd.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace velkaro::test {

namespace {

RunResult RunTool(const std::vector<std::string>& argv) {
    const TempDir scratch;
    return Run(argv, {}, scratch.path());
}

}  // namespace

// The process ID sets the names apart: in process 4711, AddGroup("probe") makes "vkt4711-probe".
TestAccounts::TestAccounts() : prefix_("vkt" + std::to_string(getpid()) + "-") {}

TestAccounts::~TestAccounts() {
    // Users go first, since groupdel refuses a group that is still some user's primary group.
    for (const std::string& user : users_) {
        RunTool({"/usr/sbin/userdel", user});
    }
    for (const std::string& group : groups_) {
        RunTool({"/usr/sbin/groupdel", group});
    }
}

std::string TestAccounts::Unavailable() {
    if (geteuid() != 0) {
        return "making users and groups needs root";
    }
    // The group stays until the destructor, so a second call on the same object would fail on the
    // name already taken.
    const std::string probe = AddGroup("probe");
    return probe.empty() ? "groupadd: " + error_ : "";
}

bool TestAccounts::Make(const std::vector<std::string>& argv) {
    // Another test may hold the lock of /etc/passwd or /etc/group a moment.
    RunResult result;
    const bool made = PollUntil([&] {
        result = RunTool(argv);
        // Only an error that mentions a lock is tried again; success or another error ends the
        // polling at once, and the status below tells them apart.
        return result.status == 0 || result.err.find("lock") == std::string::npos;
    });
    if (!made || result.status != 0) {
        error_ = result.err.empty() ? "exit status " + std::to_string(result.status) : result.err;
        return false;
    }
    return true;
}

std::string TestAccounts::AddGroup(const std::string& suffix) {
    const std::string name = prefix_ + suffix;
    if (!Make({"/usr/sbin/groupadd", "--system", name})) {
        return "";
    }
    // Noted only once made, so the destructor leaves alone a group that was there before.
    groups_.push_back(name);
    return name;
}

std::string TestAccounts::AddUser(const std::string& suffix, const std::string& primaryGroup,
                                  const std::vector<std::string>& groups) {
    const std::string name = prefix_ + suffix;
    std::vector<std::string> argv = {
        "/usr/sbin/useradd", "--system",          "--no-create-home", "--home-dir", "/nonexistent",
        "--shell",           "/usr/sbin/nologin", "--no-user-group",  "--gid",      primaryGroup};
    if (!groups.empty()) {
        std::string list;
        for (const std::string& group : groups) {
            list += (list.empty() ? "" : ",") + group;
        }
        argv.insert(argv.end(), {"--groups", list});
    }
    argv.push_back(name);
    if (!Make(argv)) {
        return "";
    }
    users_.insert(users_.begin(), name);
    return name;
}

std::vector<std::string> TestAccounts::As(const std::string& user, const std::string& primaryGroup,
                                          std::vector<std::string> argv) {
    // The "--" ends setpriv's own options, so that those in argv reach the program.
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + primaryGroup,
                               "--init-groups", "--"});
    return argv;
}

}  // namespace velkaro::test
