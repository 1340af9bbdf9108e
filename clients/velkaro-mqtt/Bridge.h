// The bridge between the server's points and the broker, without either connection in it:
// the connections tell it what happened (On...), it answers through two small interfaces. It
// keeps the latest state of every point and publishes from that, so whatever waits while the
// broker is gone or slow is bounded by the plant's points, never by the changes.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clients/velkaro-mqtt/ChangeQueue.h"
#include "clients/velkaro-mqtt/Config.h"
#include "clients/velkaro-mqtt/Points.h"
#include "clients/velkaro-mqtt/Topics.h"
#include "clients/velkaro-mqtt/WriteQueue.h"

namespace velkaro::mqtt {

class BrokerLink {
  public:
    virtual ~BrokerLink() = default;
    // False when the message was not taken (the connection is gone).
    virtual bool Publish(const std::string& topic, const std::string& payload, bool retain) = 0;
    // Messages taken and not yet sent (QoS 0) or acknowledged (QoS 1 and 2).
    virtual std::size_t Unsent() const = 0;
};

class ServerLink {
  public:
    virtual ~ServerLink() = default;
    // Calls Write or WriteRaw; the answer comes back through Bridge::OnWriteAnswer.
    virtual void StartWrite(const PendingWrite& write) = 0;
};

using LogFunction = std::function<void(const std::string&)>;

// <prefix>/status, and the filter of the set topics that the broker connection subscribes to.
std::string StatusTopic(const Config& config);
std::string SetTopicFilter(const Config& config);

class Bridge {
  public:
    Bridge(const Config& config, BrokerLink& broker, ServerLink& server, LogFunction log);

    void OnBrokerConnected();
    void OnBrokerLost();
    // The server's points and their readings, at its start or after it changed its points.
    void OnServerUp(std::vector<PointInfo> points, const std::vector<PointReading>& readings);
    void OnServerGone();
    // False when a reading names a point the bridge does not know, or a point is not read yet
    // again (the server started a new session): its points may have changed, and the caller
    // lists them again.
    bool OnPointsChanged(const std::vector<PointReading>& readings);
    void OnMessage(const std::string& topic, const std::string& payload, bool retained);
    void OnWriteAnswer(const PendingWrite& write, bool ok, const std::string& reason);
    // The call could not be made or got no answer from the server (reason says why).
    void OnWriteFailed(const PendingWrite& write, const std::string& reason);

    // Publishes what waits while the broker connection has room, and passes writes on.
    // Every On... does it; the owner calls it again when messages have gone out.
    void Pump();
    // The bridge ends: the status says offline (a clean disconnect keeps the will back).
    void Shutdown();

    bool ServerUp() const { return serverUp_; }
    bool BrokerUp() const { return brokerUp_; }
    std::size_t WaitingChanges() const { return changes_.Size(); }

  private:
    struct Message {
        std::string topic;
        std::string payload;
    };

    // Queues the write of a set message, or answers it at once.
    void TakeWrite(const std::string& topic, const std::string& payload, bool retained);
    void Answer(const std::string& setTopic, const WriteOutcome& outcome,
                const std::optional<WriteRequest>& asked);
    void MarkAllPoints();
    bool PublishNext();
    void QueueRemovals(const std::vector<PointInfo>& old);
    const PointInfo* Info(uint16_t id) const;

    Config config_;
    BrokerLink& broker_;
    ServerLink& server_;
    LogFunction log_;

    bool brokerUp_ = false;
    bool serverUp_ = false;
    bool statusDue_ = false;
    bool pumping_ = false;
    bool pumpAgain_ = false;

    std::vector<PointInfo> points_;
    std::vector<int32_t> indexOf_;        // by ID: the place in points_, or -1
    std::vector<PointReading> readings_;  // beside points_
    TopicLevels levels_;

    ChangeQueue changes_;
    ChangeQueue discovery_;             // points whose discovery message waits
    std::deque<Message> urgent_;        // write outcomes, before anything else
    std::deque<std::string> removals_;  // retained topics to clear
    WriteQueue writes_;
};

}  // namespace velkaro::mqtt
