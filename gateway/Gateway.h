// The Modbus TCP gateway: a server on its own thread that answers reads of polled points from
// the server's values while they are good and fresh, and passes every other request to the
// line of its unit as an on-demand request, answering with what the slave answered. It follows
// the sessions: configured anew by each one's [gateway], it serves nothing between them.
//
// The port threads never wait for it: a request passed through ends by a note in a mailbox and
// a wake of the gateway's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/GatewaySection.h"
#include "gateway/CachedReads.h"
#include "session/PortsListener.h"

namespace velkaro {

class Gateway : public PortsListener {
  public:
    Gateway();
    ~Gateway() override;
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    void PortsStarted(const SessionPorts& ports) override;
    void PortsStopping() override;

    // The TCP port listened on; 0 while off.
    uint16_t ListeningPort() const { return listening_.load(); }

    // What the gateway's thread knows of a session: all it reads of it, under attachLock_.
    struct Attached;
    struct Mailbox;
    class Loop;

  private:
    void Stop();
    // Opens the listener of the settings and starts the thread; false, with the reason in
    // the log, when it cannot listen.
    bool Listen(const GatewaySettings& settings, const SessionPorts& ports);

    std::mutex attachLock_;
    std::shared_ptr<Attached> attached_;  // nullptr between sessions
    std::shared_ptr<Mailbox> mailbox_;
    std::optional<GatewaySettings> running_;  // the settings that the thread listens by
    std::atomic<uint16_t> listening_{0};
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
};

}  // namespace velkaro
