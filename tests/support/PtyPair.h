// A pseudo-terminal pair for tests: one end for the server side, one for a peer. Both ends are
// raw, so binary frames pass unchanged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velkaro::test {

class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int masterFd() const { return master_; }
    int slaveFd() const { return slave_; }
    // The device path of the slave end (/dev/pts/N), for a peer that opens it by name.
    const std::string& slavePath() const { return slavePath_; }

    // Closes the master end: the slave end hangs up, as a line whose device went away.
    void closeMaster();
    // Closes the test's own descriptor of the slave end, so that only those who open it by
    // name hold it (the master end keeps the terminal, and what is marked on it).
    void closeSlave();

    void writeMaster(const std::vector<uint8_t>& bytes);
    // Reads from the master end until count bytes have come or the time is up.
    std::vector<uint8_t> readMaster(std::size_t count, std::chrono::milliseconds timeout);

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace velkaro::test
