// A peer on a loopback TCP port of its own (bound to port 0): it accepts connections on a
// thread of its own and hands each to the test's behaviour, one at a time, until destroyed.
// Behaviours make the faults of the field: a peer that never answers, one that answers with
// another transaction ID, one that breaks the framing, one that resets the connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace velkaro::test {

class TcpPeer {
  public:
    // Serves a connection (its socket, blocking) until it returns or stopping() holds; the
    // peer closes the socket after it.
    using Behaviour = std::function<void(int fd, const std::function<bool()>& stopping)>;

    explicit TcpPeer(Behaviour behaviour);
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    uint16_t Port() const { return port_; }
    int Connections() const { return connections_.load(); }

    // Reads exactly count bytes; false when the connection ended or the peer stops.
    static bool ReadExactly(int fd, uint8_t* into, std::size_t count,
                            const std::function<bool()>& stopping);
    // Makes the peer's close after the behaviour a reset (RST) instead of an orderly end.
    static void Reset(int fd);

  private:
    void Serve();

    Behaviour behaviour_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A free loopback port for a peer of another process (bound to 0 and let go again). Take it
// only in a network namespace of the test's own, where no one else takes it meanwhile.
uint16_t FreeLoopbackPort();

// Whether a socket listens on 127.0.0.1:port, from /proc/net/tcp: without a connection, which
// a peer such as socat would serve (and a child of its own would hold the line meanwhile).
bool ListensOn(uint16_t port);

}  // namespace velkaro::test
