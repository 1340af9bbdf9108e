/*
 * Forks and executes a program with its output sent to files, then follows it through waitpid
 * without blocking. Running() is the one place that collects the exit status, and it stores it in
 * status_. WaitExit and the destructor rely on that, so the end of the process is noticed only
 * when one of them is called.
 */
#include "tests/support/ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace velkaro::test {

namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tells apart the output files of several servers started by one test process; the pid in the tag
// does so between test processes.
int counter = 0;

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so even a timeout of zero tests it once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

ServerProcess::ServerProcess(const std::string& executable, const std::vector<std::string>& args,
                             const std::filesystem::path& outputDir,
                             const std::map<std::string, std::string>& env) {
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
    stdout_ = outputDir / ("stdout-" + tag);
    stderr_ = outputDir / ("stderr-" + tag);
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
        // Removed before env is applied, so an entry of env for either variable still takes
        // effect.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        for (const auto& [name, value] : env) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        const int out = open(stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        dup2(out, 1);
        dup2(err, 2);
        dup2(in, 0);
        std::vector<char*> raw;
        for (std::string& a : argv) {
            raw.push_back(a.data());
        }
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        // _exit leaves the child without running the exit handlers and stream flushes copied from
        // the test process. A failed execv shows up as exit status 127.
        _exit(127);
    }
}

ServerProcess::~ServerProcess() {
    // Running() is false when fork failed, which keeps pid -1 away from kill, where it would mean
    // every process that may be signalled.
    if (Running()) {
        kill(pid_, SIGKILL);
        WaitExit(std::chrono::seconds(10));
    }
}

void ServerProcess::Signal(int signal) const {
    kill(pid_, signal);
}

bool ServerProcess::Running() {
    // A child can be reaped once only; asking waitpid again would fail and look like a process
    // still running.
    if (status_ || pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

std::optional<int> ServerProcess::WaitExit(std::chrono::milliseconds timeout) {
    WaitUntil([&] { return !Running(); }, timeout);
    // Still empty when the time ran out first.
    return status_;
}

std::string ServerProcess::Stdout() const {
    return ReadFile(stdout_);
}
std::string ServerProcess::Stderr() const {
    return ReadFile(stderr_);
}

}  // namespace velkaro::test
