#include "clients/velkaro-mqtt/Bridge.h"

#include <algorithm>

#include "clients/velkaro-mqtt/Discovery.h"
#include "clients/velkaro-mqtt/Payload.h"
#include "interface/PointCodes.h"

namespace velkaro::mqtt {

namespace {

// Outcomes that wait for a broker that is gone. Only writes the bridge took can have one, so
// the write queue already bounds them; this is the last guard.
constexpr std::size_t kMaxUrgentFactor = 2;

}  // namespace

Bridge::Bridge(const Config& config, BrokerLink& broker, ServerLink& server, LogFunction log)
    : config_(config),
      broker_(broker),
      server_(server),
      log_(std::move(log)),
      writes_(static_cast<std::size_t>(config.writeQueue),
              static_cast<std::size_t>(config.writesInFlight)) {}

std::string StatusTopic(const Config& config) {
    return JoinTopic(config.prefix, kStatusLevel);
}

std::string SetTopicFilter(const Config& config) {
    return JoinTopic(config.prefix, "+/set");
}

void Bridge::OnBrokerConnected() {
    brokerUp_ = true;
    statusDue_ = true;
    MarkAllPoints();  // the broker may have lost what it held, or missed changes meanwhile
    Pump();
}

void Bridge::OnBrokerLost() {
    brokerUp_ = false;
    // Everything is published afresh at the next connect; only outcomes wait.
    changes_.Clear();
    discovery_.Clear();
}

void Bridge::OnServerUp(std::vector<PointInfo> points, const std::vector<PointReading>& readings) {
    QueueRemovals(points);
    points_ = std::move(points);
    indexOf_.assign(65536, -1);
    readings_.assign(points_.size(), PointReading{});
    for (std::size_t i = 0; i < points_.size(); ++i) {
        indexOf_[points_[i].ID] = static_cast<int32_t>(i);
        readings_[i].ID = points_[i].ID;
        readings_[i].Quality = kQualityUnknownID;
    }
    for (const PointReading& r : readings) {
        if (indexOf_[r.ID] >= 0) {
            readings_[indexOf_[r.ID]] = r;
        }
    }
    levels_ = TopicLevels(points_);
    for (const std::string& note : levels_.Notes()) {
        log_(note);
    }
    log_("the server is up with " + std::to_string(points_.size()) + " points");
    serverUp_ = true;
    statusDue_ = true;
    MarkAllPoints();
    Pump();
}

void Bridge::OnServerGone() {
    if (serverUp_) {
        log_("the server is gone");
    }
    serverUp_ = false;
    statusDue_ = true;
    changes_.Clear();
    discovery_.Clear();
    for (const PendingWrite& w : writes_.TakeWaiting()) {
        Answer(w.replyTo, BridgeOutcome("server unavailable", "the server went away"), w.request);
    }
    Pump();
}

bool Bridge::OnPointsChanged(const std::vector<PointReading>& readings) {
    if (!serverUp_) {
        return true;  // before the first listing: the listing's readings are newer
    }
    bool known = true;
    for (const PointReading& r : readings) {
        const int32_t index = indexOf_[r.ID];
        if (index < 0) {
            known = false;
            continue;
        }
        // Only a new session makes a point "not read yet" again: its points may differ from
        // the listed ones under the same IDs.
        if (r.Quality == kQualityNotReadYet && readings_[index].Quality != kQualityNotReadYet) {
            known = false;
        }
        readings_[index] = r;
        if (brokerUp_) {
            changes_.Mark(r.ID);
        }
    }
    Pump();
    return known;
}

void Bridge::OnMessage(const std::string& topic, const std::string& payload, bool retained) {
    TakeWrite(topic, payload, retained);
    Pump();
}

void Bridge::TakeWrite(const std::string& topic, const std::string& payload, bool retained) {
    const auto level = SetTopicLevel(config_.prefix, topic);
    if (!level) {
        return;
    }
    const std::string replyTo = topic + "/result";
    const ParsedWrite parsed = ParseWriteRequest(payload);
    if (retained) {
        // A retained set message would be written again at every connect of every bridge.
        log_("a retained message on " + topic + " is not written");
        Answer(replyTo,
               BridgeOutcome("ignored",
                             "a retained set message is not written; publish it "
                             "without retain, and clear the retained one"),
               parsed.request);
        return;
    }
    if (!serverUp_) {
        Answer(replyTo, BridgeOutcome("server unavailable", "the server is not running"),
               parsed.request);
        return;
    }
    const auto id = levels_.PointAt(*level);
    if (!id) {
        Answer(replyTo,
               BridgeOutcome("unknown point", "no point is published as " + std::string(*level)),
               parsed.request);
        return;
    }
    if (!parsed.request) {
        Answer(replyTo, BridgeOutcome("bad request", parsed.error), std::nullopt);
        return;
    }
    if (!writes_.Push(*id, *parsed.request, replyTo)) {
        Answer(replyTo,
               BridgeOutcome("queue full", std::to_string(writes_.Waiting()) +
                                               " writes already wait for the server"),
               parsed.request);
    }
}

void Bridge::OnWriteAnswer(const PendingWrite& write, bool ok, const std::string& reason) {
    writes_.Done(write);
    Answer(write.replyTo, OutcomeOfReply(ok, reason), write.request);
    Pump();
}

void Bridge::OnWriteFailed(const PendingWrite& write, const std::string& reason) {
    writes_.Done(write);
    Answer(write.replyTo, BridgeOutcome("server unavailable", reason), write.request);
    Pump();
}

void Bridge::Answer(const std::string& setTopic, const WriteOutcome& outcome,
                    const std::optional<WriteRequest>& asked) {
    const std::size_t limit =
        kMaxUrgentFactor * static_cast<std::size_t>(config_.writeQueue + config_.writesInFlight);
    if (urgent_.size() >= limit) {
        log_("the outcome for " + urgent_.front().topic + " is lost: the broker is gone");
        urgent_.pop_front();
    }
    urgent_.push_back(Message{setTopic, ResultPayload(outcome, asked)});
}

void Bridge::MarkAllPoints() {
    if (!brokerUp_ || !serverUp_) {
        return;
    }
    for (const PointInfo& p : points_) {
        changes_.Mark(p.ID);
        if (config_.haDiscovery) {
            discovery_.Mark(p.ID);
        }
    }
}

void Bridge::QueueRemovals(const std::vector<PointInfo>& next) {
    // Topics of points the server no longer has would keep their retained states forever.
    const TopicLevels nextLevels(next);
    std::vector<int32_t> nextType(65536, -1);
    for (const PointInfo& p : next) {
        nextType[p.ID] = p.RegisterType;
    }
    for (const PointInfo& old : points_) {
        const std::string* level = levels_.LevelOf(old.ID);
        if (!nextLevels.PointAt(*level)) {
            removals_.push_back(JoinTopic(config_.prefix, *level));
        }
        if (config_.haDiscovery && nextType[old.ID] != old.RegisterType) {
            removals_.push_back(DiscoveryTopic(old, config_.prefix, config_.haPrefix));
        }
    }
}

const PointInfo* Bridge::Info(uint16_t id) const {
    const int32_t index = indexOf_.empty() ? -1 : indexOf_[id];
    return index < 0 ? nullptr : &points_[index];
}

bool Bridge::PublishNext() {
    if (statusDue_) {
        if (!broker_.Publish(StatusTopic(config_), serverUp_ ? "online" : "offline", true)) {
            return false;
        }
        statusDue_ = false;
        return true;
    }
    if (!urgent_.empty()) {
        const Message& m = urgent_.front();
        if (!broker_.Publish(m.topic, m.payload, false)) {
            return false;
        }
        urgent_.pop_front();
        return true;
    }
    if (!removals_.empty()) {
        if (!broker_.Publish(removals_.front(), "", true)) {
            return false;
        }
        removals_.pop_front();
        return true;
    }
    if (!discovery_.Empty()) {
        const PointInfo* p = Info(discovery_.Pop());
        if (p) {
            const DiscoveryMessage d =
                DiscoveryFor(*p, *levels_.LevelOf(p->ID), config_.prefix, config_.haPrefix);
            if (!broker_.Publish(d.topic, d.payload, true)) {
                discovery_.Mark(p->ID);
                return false;
            }
        }
        return true;
    }
    if (!changes_.Empty()) {
        const uint16_t id = changes_.Pop();
        const int32_t index = indexOf_[id];
        if (index >= 0) {
            const std::string* level = levels_.LevelOf(id);
            if (!broker_.Publish(JoinTopic(config_.prefix, *level), StatePayload(readings_[index]),
                                 config_.retain)) {
                changes_.Mark(id);
                return false;
            }
        }
        return true;
    }
    return false;
}

void Bridge::Shutdown() {
    if (brokerUp_) {
        broker_.Publish(StatusTopic(config_), "offline", true);
    }
    brokerUp_ = false;
    serverUp_ = false;
}

void Bridge::Pump() {
    // A write that fails at once answers from inside StartWrite; it only asks for another round.
    if (pumping_) {
        pumpAgain_ = true;
        return;
    }
    pumping_ = true;
    do {
        pumpAgain_ = false;
        if (serverUp_) {
            while (auto write = writes_.NextToSend()) {
                server_.StartWrite(*write);
            }
        }
        if (brokerUp_) {
            while (broker_.Unsent() < static_cast<std::size_t>(config_.publishWindow) &&
                   PublishNext()) {
            }
        }
    } while (pumpAgain_);
    pumping_ = false;
}

}  // namespace velkaro::mqtt
