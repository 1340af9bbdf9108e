/*
 * Starts a program with posix_spawn, follows it to its end and reads back what it wrote. The
 * constructor merges the environment and redirects the three standard streams; Wait then polls for
 * the end and stores the status, which the destructor and Signal consult before they use the
 * process id. Run joins these steps for a program that is expected to finish, while PollUntil and
 * ResidentKb help tests that watch a running one.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/TempDir.h"

extern char** environ;

namespace velkaro::test {

namespace {

// Merges the changes into the inherited variables. The map keeps one entry for a name, so a
// changed variable replaces the inherited one instead of appearing twice.
std::vector<std::string> ChildEnvironment(const Environment& changes) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            merged[name] = *value;
        } else {
            merged.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : merged) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers lead into the strings' own buffers, so the vector must outlive them and stay
// unmodified. The closing null is how posix_spawn finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Follows the shell's convention: exit(3) gives 3, and an end by SIGKILL, signal 9, gives 128 + 9
// = 137.
int StatusOf(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& environment,
                           const std::filesystem::path& outFile,
                           const std::filesystem::path& errFile)
    : outFile_(outFile), errFile_(errFile) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = ChildEnvironment(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The path is used as given, without a search through PATH. Both temporary pointer vectors
    // live until the end of this statement, which is long enough for the call.
    const int error = posix_spawn(&pid_, args.at(0).c_str(), &actions, nullptr,
                                  Pointers(args).data(), Pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report through errno. Throwing here
    // also means that the destructor does not run, so no signal goes to an invalid process id.
    if (error != 0) {
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
    }
}

ChildProcess::~ChildProcess() {
    // A stored status means that the child has been reaped, after which the system may give its id
    // to another process.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        // Waiting after the kill keeps a zombie from staying behind; a wait interrupted by a
        // signal is repeated.
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int raw = 0;
        // WNOHANG returns 0 while the child runs, so a timeout of 0 makes exactly one check. That
        // is what Running() relies on.
        const pid_t ended = ::waitpid(pid_, &raw, WNOHANG);
        if (ended == pid_) {
            status_ = StatusOf(raw);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return status_;
}

void ChildProcess::Signal(int signal) const {
    if (!status_) {
        ::kill(pid_, signal);
    }
}

std::string ChildProcess::Out() const {
    return TempDir::ReadAll(outFile_);
}

std::string ChildProcess::Err() const {
    return TempDir::ReadAll(errFile_);
}

RunResult Run(const std::vector<std::string>& argv, const Environment& environment,
              const std::filesystem::path& scratchDir, std::chrono::milliseconds timeout) {
    ChildProcess child(argv, environment, scratchDir / "run.out", scratchDir / "run.err");
    const std::optional<int> status = child.Wait(timeout);
    // After a timeout the output so far is read first; the child is killed only when it goes out
    // of scope.
    return {status.value_or(-1), child.Out(), child.Err()};
}

bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Looks once more, since the condition may have come true between the last check and
            // the deadline.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::optional<long> ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            // stol skips the blanks after the six characters of the label and stops at the unit:
            // "VmRSS:   5120 kB" gives 5120.
            return std::stol(line.substr(6));
        }
    }
    return std::nullopt;
}

}  // namespace velkaro::test
