/*
 * Builds a command line that runs a program beside a journald of its own, and reads back what was
 * logged. Wrap puts unshare and a shell script in front of the program's argv, and Unavailable
 * tries that same command on /bin/true. Inside walks /proc down from the unshare process while the
 * program runs. Entries reads the files under files_, which are sure to be complete only once the
 * wrapped command has ended.
 */
#include "tests/support/PrivateJournal.h"

#include <fstream>
#include <sstream>

#include "tests/support/ChildProcess.h"

namespace velkaro::test {

namespace {

constexpr const char* kJournald = "/lib/systemd/systemd-journald";

// $1 is the directory for /run/log, the rest the program. The shell stays as the namespace's
// first process, so that journald outlives the program until it has written everything.
constexpr const char* kScript =
    "mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/journal &&"
    " mount --bind \"$1\" /run/log || exit 97\n"
    "shift\n"
    "/lib/systemd/systemd-journald &\n"
    "while [ ! -S /run/systemd/journal/socket ]; do sleep 0.01; done\n"
    "\"$@\"\n"
    "status=$?\n"
    "journalctl --sync\n"
    "exit $status\n";

// Lists the children that the process's main thread started. A process that has gone gives an
// empty list, as the file does not open.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child = 0; in >> child;) {
        children.push_back(child);
    }
    return children;
}

// The kernel cuts comm to 15 characters, so Inside finds a program only by a name in that form.
std::string NameOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

PrivateJournal::PrivateJournal(const std::filesystem::path& dir)
    : dir_(dir), files_(dir / "run-log") {
    std::filesystem::create_directories(files_);
}

std::string PrivateJournal::Unavailable() const {
    if (!std::filesystem::exists(kJournald)) {
        return std::string(kJournald) + " is not installed";
    }
    const RunResult probe = Run(Wrap({"/bin/true"}), {}, dir_);
    if (probe.status != 0) {
        return "no journald in a namespace of its own here (status " +
               std::to_string(probe.status) + "): " + probe.err;
    }
    return "";
}

std::vector<std::string> PrivateJournal::Wrap(const std::vector<std::string>& argv) const {
    // After -c and the script, "sh" becomes $0 and files_ $1; the script shifts $1 away, so "$@"
    // is argv unchanged. With --kill-child the shell dies with unshare, and being PID 1 it takes
    // the namespace along.
    std::vector<std::string> wrapped{
        "/usr/bin/unshare", "--mount", "--pid", "--fork", "--kill-child", "--propagation",
        "private",          "/bin/sh", "-c",    kScript,  "sh",           files_.string()};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

std::optional<pid_t> PrivateJournal::Inside(pid_t wrapper, const std::string& name) {
    // Two levels down: unshare forks the shell, and the shell starts journald and the program side
    // by side.
    for (const pid_t shell : ChildrenOf(wrapper)) {
        for (const pid_t child : ChildrenOf(shell)) {
            if (NameOf(child) == name) {
                return child;
            }
        }
    }
    return std::nullopt;
}

std::vector<nlohmann::json> PrivateJournal::Entries(
    const std::string& identifier, const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"/usr/bin/journalctl", "--no-pager",
                                  "--directory=" + (files_ / "journal").string(), "--output=json",
                                  "SYSLOG_IDENTIFIER=" + identifier};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const RunResult run = Run(argv, {}, dir_);
    std::vector<nlohmann::json> entries;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.front() == '{') {
            entries.push_back(nlohmann::json::parse(line));
        }
    }
    return entries;
}

}  // namespace velkaro::test
