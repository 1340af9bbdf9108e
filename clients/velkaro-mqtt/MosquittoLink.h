// The broker connection through libmosquitto. A thread of its own connects (blocking, so that
// a slow name lookup or a distant broker never holds up the bus), runs the library's loop and
// reconnects after a backoff; each attempt uses a fresh client, so nothing queued for a lost
// connection is sent stale into the next one. What happens is queued for the main thread,
// which is woken through an eventfd and takes the events with TakeEvents().
//
// The session is persistent (no clean session, under the stable client ID): set messages of
// QoS 1 and 2 that come while the bridge is away wait at the broker. It speaks MQTT 5, so that
// a set message published retained is seen as such while the bridge is connected too
// ("retain as published"), and falls back to 3.1.1 for a broker without it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "clients/velkaro-mqtt/Bridge.h"
#include "clients/velkaro-mqtt/Config.h"

struct mosquitto;
struct mosquitto_message;

namespace velkaro::mqtt {

struct BrokerEvent {
    enum Kind { kConnected, kLost, kMessage, kSent } kind = kSent;
    std::string topic;  // a message's topic, or why the connection was lost
    std::string payload;
    bool retained = false;
};

class MosquittoLink : public BrokerLink {
  public:
    // statusTopic, setFilter and sweepFilters come from the bridge: the will, the subscription
    // of the set topics, and those of the sweep at each connect.
    MosquittoLink(const Config& config, std::string password, std::string statusTopic,
                  std::string setFilter, std::vector<std::string> sweepFilters, LogFunction log);
    ~MosquittoLink() override;
    MosquittoLink(const MosquittoLink&) = delete;
    MosquittoLink& operator=(const MosquittoLink&) = delete;

    void Start();
    // Readable when events wait.
    int EventFd() const { return eventFd_; }
    std::deque<BrokerEvent> TakeEvents();

    bool Publish(const std::string& topic, const std::string& payload, bool retain) override;
    std::size_t Unsent() const override;
    void EndSweep() override;

    // Waits at most timeoutMs for what was published to go out, then disconnects cleanly (no
    // will) and ends the thread.
    void Close(int timeoutMs);

  private:
    struct Client;
    void Run();
    bool ConnectOnce(Client& client);
    void Push(BrokerEvent event);
    void WaitBackoff(std::chrono::milliseconds delay);
    void LogFailure(const std::string& why);  // on the broker thread
    void Subscribe(mosquitto* m);
    static std::string ErrorText(int rc);

    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

    Config config_;
    std::string password_;
    std::string statusTopic_;
    std::string setFilter_;
    std::vector<std::string> sweepFilters_;
    LogFunction log_;
    int eventFd_ = -1;
    std::string lastFailure_;        // the broker thread's
    std::atomic<bool> mqtt5_{true};  // false once a broker has refused MQTT 5

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closing_{false};
    std::mutex waitMutex_;
    std::condition_variable waitChange_;

    mutable std::mutex mutex_;  // guards what follows
    std::deque<BrokerEvent> events_;
    std::unordered_set<int> unsent_;  // message IDs handed over and not yet sent or acknowledged
    mosquitto* current_ = nullptr;    // the connected client, for Publish
    bool connected_ = false;
    std::condition_variable eventsTaken_;
};

}  // namespace velkaro::mqtt
