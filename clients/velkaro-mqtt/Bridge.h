// The bridge between the server's points and the broker, without either connection in it:
// the connections tell it what happened (On...), it answers through two small interfaces. It
// keeps the latest state of every point and publishes from that, so whatever waits while the
// broker is gone or slow is bounded by the plant's points, never by the changes.
//
// At every connect it first reads what the broker retains under its topics (the sweep): the
// states and discovery messages of points that are no longer in the plant are cleared, also
// those a bridge before it left behind. A probe published after the subscription comes back
// after the retained messages, and so ends the sweep.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <set>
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
    // Ends the sweep's subscriptions of this connection.
    virtual void EndSweep() = 0;
};

class ServerLink {
  public:
    virtual ~ServerLink() = default;
    // Calls Write or WriteRaw; the answer comes back through Bridge::OnWriteAnswer.
    virtual void StartWrite(const PendingWrite& write) = 0;
};

using LogFunction = std::function<void(const std::string&)>;
using Clock = std::chrono::steady_clock;
using ClockFunction = std::function<Clock::time_point()>;

// <prefix>/status, and the filter of the set topics that the broker connection subscribes to.
std::string StatusTopic(const Config& config);
std::string SetTopicFilter(const Config& config);
// The subscriptions of the sweep: the points' states, and their discovery messages.
std::vector<std::string> SweepFilters(const Config& config);

// How long the sweep may take before the bridge publishes without it (a broker that drops the
// probe, say, for want of a right to publish it).
inline constexpr std::chrono::seconds kSweepTimeout{10};

class Bridge {
  public:
    Bridge(const Config& config, BrokerLink& broker, ServerLink& server, LogFunction log,
           ClockFunction now = &Clock::now);

    // The broker connection stands, with its subscriptions (the sweep's too) made.
    void OnBrokerConnected();
    void OnBrokerLost();
    // The server's points and their readings, at its start or after it changed its points.
    void OnServerUp(std::vector<PointInfo> points, const std::vector<PointReading>& readings);
    // The server is gone, or found not to be there.
    void OnServerGone();
    // False when a reading names a point the bridge does not know, or a point is not read yet
    // again (the server started a new session): its points may have changed, and the caller
    // lists them again.
    bool OnPointsChanged(const std::vector<PointReading>& readings);
    void OnMessage(const std::string& topic, const std::string& payload, bool retained);
    void OnWriteAnswer(const PendingWrite& write, bool ok, const std::string& reason);
    // The call could not be made or got no answer from the server (reason says why).
    void OnWriteFailed(const PendingWrite& write, const std::string& reason);
    // The time of the next call to OnTime (max: none), and that call.
    Clock::time_point Deadline() const;
    void OnTime();

    // Publishes what waits while the broker connection has room, and passes writes on.
    // Every On... does it; the owner calls it again when messages have gone out.
    void Pump();
    // The bridge ends: the status says offline (a clean disconnect keeps the will back).
    void Shutdown();

    bool ServerUp() const { return serverUp_; }
    bool BrokerUp() const { return brokerUp_; }
    bool Sweeping() const { return sweep_ == Sweep::kReading; }
    std::size_t WaitingChanges() const { return changes_.Size(); }

  private:
    struct Message {
        std::string topic;
        std::string payload;
        bool retain = false;
    };
    enum class Sweep { kNone, kReading, kDone };

    // Queues the write of a set message, or answers it at once.
    void TakeWrite(const std::string& topic, const std::string& payload, bool retained);
    void TakeEarlyWrites();
    void Answer(const std::string& setTopic, const WriteOutcome& outcome,
                const std::optional<WriteRequest>& asked);
    std::optional<WrittenValue> Expected(uint16_t id, const WriteRequest& request) const;
    bool TakeSweepMessage(const std::string& topic, const std::string& payload, bool retained);
    void EndSweep();
    void MarkAllPoints();
    bool PublishNext();
    bool PublishWindowed();
    void NoteHeldTopics();
    void ClearGoneTopics();
    const PointInfo* Info(uint16_t id) const;

    Config config_;
    BrokerLink& broker_;
    ServerLink& server_;
    LogFunction log_;
    ClockFunction now_;

    bool brokerUp_ = false;
    bool serverUp_ = false;
    bool serverKnown_ = false;  // up, or found gone: until then set messages wait
    bool statusDue_ = false;
    bool pumping_ = false;
    bool pumpAgain_ = false;

    std::vector<PointInfo> points_;
    std::vector<int32_t> indexOf_;        // by ID: the place in points_, or -1
    std::vector<PointReading> readings_;  // beside points_
    TopicLevels levels_;

    Sweep sweep_ = Sweep::kNone;
    std::string probe_;  // the payload of this connection's probe
    uint64_t connections_ = 0;
    Clock::time_point sweepDeadline_ = Clock::time_point::max();
    // Retained topics that the broker may hold for points: what the sweep found and what this
    // bridge published; those of points no longer in the plant are cleared.
    std::set<std::string> heldStates_;
    std::set<std::string> heldDiscovery_;

    ChangeQueue changes_;
    ChangeQueue discovery_;         // points whose discovery message waits
    std::deque<Message> urgent_;    // the probe, write outcomes: before anything else
    std::deque<Message> early_;     // set messages before the server's state is known
    std::deque<Message> removals_;  // retained topics to clear
    WriteQueue writes_;
};

}  // namespace velkaro::mqtt
