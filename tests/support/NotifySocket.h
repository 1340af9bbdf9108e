// The service manager's side of sd_notify, for a test: a datagram socket of the test's own,
// bound at a path that the program under test is given as NOTIFY_SOCKET. The test reads what
// the program told it, one message a datagram.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace velkaro::test {

class NotifySocket {
  public:
    explicit NotifySocket(const std::filesystem::path& path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The next message, waiting at most timeout for it; nothing when none came.
    std::optional<std::string> Next(std::chrono::milliseconds timeout);
    // Reads messages until one holds line ("READY=1") as a line of its own; every message read
    // meanwhile, that one last, is appended to seen. False when none came within timeout.
    bool Until(const std::string& line, std::chrono::milliseconds timeout, std::string& seen);

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace velkaro::test
