/*
 * Events from the broker connection, the server connection and the timer change flags, readings
 * and queues here, and Pump turns those into writes to the server and messages to the broker. A
 * write runs from OnMessage through TakeWrite into writes_, out through StartWrite, and back
 * through OnWriteAnswer or OnWriteFailed to become a result message. States are not queued
 * themselves: point IDs are, and the payload is built from readings_ when its turn comes. Status
 * and urgent messages go out at once, while removals, discovery and states wait for the sweep to
 * end and for room in the publish window. The handlers share this state without a lock, so their
 * calls must not overlap between threads.
 */
#include "clients/velkaro-mqtt/Bridge.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "clients/lib/PointScaling.h"
#include "clients/velkaro-mqtt/Discovery.h"
#include "clients/velkaro-mqtt/Payload.h"
#include "interface/PointCodes.h"

namespace velkaro::mqtt {

namespace {

// The probe's payload begins so; a probe of an earlier connection (kept for the bridge by a
// persistent session) is known by it and dropped.
constexpr std::string_view kProbeMark = "velkaro-mqtt sweep ";

// A payload shorter than the mark gives a shorter substr and so compares unequal; nothing throws.
bool IsProbe(std::string_view payload) {
    return payload.substr(0, kProbeMark.size()) == kProbeMark;
}

// A retained message that this bridge could have published as a point's state.
bool IsStatePayload(const std::string& payload) {
    // With exceptions off, text that is not JSON gives a discarded value, which is no object, so a
    // stranger's message counts as no state. The two keys need only be present; their values are
    // not looked at.
    const auto document = nlohmann::json::parse(payload, nullptr, false);
    return document.is_object() && document.contains("quality") && document.contains("good");
}

const char* ReadOnlyKind(int32_t registerType) {
    return registerType == kDiscreteInputs ? "a discrete input" : "an input register";
}

}  // namespace

// The configuration is copied, but broker and server are held by reference and must outlive the
// bridge. writeQueue and writesInFlight must not be negative, since the cast would make a huge
// bound of them.
Bridge::Bridge(const Config& config, BrokerLink& broker, ServerLink& server, LogFunction log,
               ClockFunction now)
    : config_(config),
      broker_(broker),
      server_(server),
      log_(std::move(log)),
      now_(std::move(now)),
      writes_(static_cast<std::size_t>(config.writeQueue),
              static_cast<std::size_t>(config.writesInFlight)) {}

std::string StatusTopic(const Config& config) {
    return JoinTopic(config.prefix, kStatusLevel);
}

// With the prefix "plant" this is "plant/+/set". It matches "plant/status/set" too, which is how
// the probe comes back, but not "plant/boiler/set/result", so the bridge does not receive its own
// results.
std::string SetTopicFilter(const Config& config) {
    return JoinTopic(config.prefix, "+/set");
}

// With discovery off, discovery topics are not read back, so ones left from an earlier run do not
// enter heldDiscovery_ and stay on the broker.
std::vector<std::string> SweepFilters(const Config& config) {
    std::vector<std::string> filters = {JoinTopic(config.prefix, "+")};
    if (config.haDiscovery) {
        filters.push_back(DiscoveryFilter(config.prefix, config.haPrefix));
    }
    return filters;
}

void Bridge::OnBrokerConnected() {
    brokerUp_ = true;
    statusDue_ = true;
    // The subscriptions stand: a probe published now comes back after their retained messages.
    sweep_ = Sweep::kReading;
    sweepDeadline_ = now_() + kSweepTimeout;
    // The count makes the payload differ at each connect of this object: client "b1" sends
    // "velkaro-mqtt sweep b1 1", then "velkaro-mqtt sweep b1 2". A late probe with the 1 no longer
    // equals probe_ and cannot end the second sweep early.
    probe_ = std::string(kProbeMark) + config_.clientId + " " + std::to_string(++connections_);
    // In front, because outcomes kept from the time without a broker may already wait in urgent_.
    urgent_.push_front(Message{JoinTopic(config_.prefix, "status/set"), probe_, false});
    MarkAllPoints();  // the broker may have lost what it held, or missed changes meanwhile
    Pump();
}

void Bridge::OnBrokerLost() {
    brokerUp_ = false;
    sweep_ = Sweep::kNone;
    sweepDeadline_ = Clock::time_point::max();
    // Everything is published afresh at the next connect; only outcomes wait.
    changes_.Clear();
    discovery_.Clear();
    // Removals not yet handed over go back to the held sets, or their topics would be forgotten.
    // The next ClearGoneTopics compares them with the plant again, so a point that has returned
    // meanwhile keeps its topic.
    for (const Message& m : removals_) {
        const bool discovery = IsOwnDiscoveryTopic(m.topic, config_.prefix, config_.haPrefix);
        (discovery ? heldDiscovery_ : heldStates_).insert(m.topic);
    }
    removals_.clear();
    // A probe not yet sent belongs to the lost connection.
    std::erase_if(urgent_, [](const Message& m) { return !m.retain && IsProbe(m.payload); });
}

void Bridge::OnServerUp(std::vector<PointInfo> points, const std::vector<PointReading>& readings) {
    // Must come before points_ and levels_ are replaced: it works out the topics of the old points
    // from them, and ClearGoneTopics below needs those to find what has gone.
    NoteHeldTopics();
    points_ = std::move(points);
    // One entry for each possible 16-bit ID, so any ID can index it without a range check.
    indexOf_.assign(65536, -1);
    readings_.assign(points_.size(), PointReading{});
    for (std::size_t i = 0; i < points_.size(); ++i) {
        indexOf_[points_[i].ID] = static_cast<int32_t>(i);
        readings_[i].ID = points_[i].ID;
        // A listed point without a reading in the listing keeps this quality until OnPointsChanged
        // brings one.
        readings_[i].Quality = kQualityNotReadYet;
    }
    for (const PointReading& r : readings) {
        if (indexOf_[r.ID] >= 0) {
            readings_[indexOf_[r.ID]] = r;
        }
    }
    // Built before the calls below, which all look up topic levels for the new points.
    levels_ = TopicLevels(points_);
    for (const std::string& note : levels_.Notes()) {
        log_(note);
    }
    log_("the server is up with " + std::to_string(points_.size()) + " points");
    serverUp_ = true;
    serverKnown_ = true;
    statusDue_ = true;
    ClearGoneTopics();
    MarkAllPoints();
    // Needs serverKnown_ and serverUp_ set above; otherwise TakeWrite would put the messages back
    // into early_ or refuse them.
    TakeEarlyWrites();
    Pump();
}

// points_, levels_ and readings_ stay as they are, so that the next OnServerUp can still tell
// which topics the old points had. When the server is found missing at the start, nothing is
// logged, but the status becomes known and "offline" can go out.
void Bridge::OnServerGone() {
    if (serverUp_) {
        log_("the server is gone");
    }
    serverUp_ = false;
    serverKnown_ = true;
    statusDue_ = true;
    changes_.Clear();
    discovery_.Clear();
    for (const PendingWrite& w : writes_.TakeWaiting()) {
        Answer(w.replyTo, BridgeOutcome("server unavailable", "the server went away"), w.request);
    }
    // With the server known and down, TakeWrite answers each of these "server unavailable".
    TakeEarlyWrites();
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
            // The loop goes on after an unknown point, so the other readings of the same call are
            // still taken.
            known = false;
            continue;
        }
        // Only a new session makes a point "not read yet" again: its points may differ from
        // the listed ones under the same IDs.
        if (r.Quality == kQualityNotReadYet && readings_[index].Quality != kQualityNotReadYet) {
            known = false;
        }
        // Stored even while the broker is gone; MarkAllPoints picks it up at the next connect. If
        // 20 and then 21 arrive while the window is full, 21 is what gets published.
        readings_[index] = r;
        if (brokerUp_ && HasValue(r)) {
            changes_.Mark(r.ID);
        }
    }
    Pump();
    return known;
}

void Bridge::OnMessage(const std::string& topic, const std::string& payload, bool retained) {
    // The sweep looks first because the probe arrives on a set topic and must not be taken for a
    // write.
    if (!TakeSweepMessage(topic, payload, retained)) {
        TakeWrite(topic, payload, retained);
    }
    Pump();
}

bool Bridge::TakeSweepMessage(const std::string& topic, const std::string& payload, bool retained) {
    if (topic == JoinTopic(config_.prefix, "status/set") && IsProbe(payload)) {
        // A probe that comes back after the timeout has ended the sweep changes nothing, but is
        // still consumed below.
        if (payload == probe_ && sweep_ == Sweep::kReading) {
            EndSweep();
        }
        return true;
    }
    const bool discovery =
        config_.haDiscovery && IsOwnDiscoveryTopic(topic, config_.prefix, config_.haPrefix);
    // "plant/boiler/set" is a set topic and is left to TakeWrite, while "plant/boiler" becomes one
    // when "/set" is added and so counts as a state topic.
    const auto set = SetTopicLevel(config_.prefix, topic);
    // <prefix>/<level>: what <prefix>/<level>/set would be the set topic of.
    const bool state = !discovery && !set && topic != StatusTopic(config_) &&
                       SetTopicLevel(config_.prefix, topic + "/set").has_value();
    if (!discovery && !state) {
        return false;
    }
    // Live messages on these topics (ours among them, until the sweep ends) say nothing of
    // what the broker retained before.
    if (sweep_ == Sweep::kReading && retained && !payload.empty()) {
        if (discovery) {
            heldDiscovery_.insert(topic);
        } else if (IsStatePayload(payload)) {
            // A discovery topic is recognised by its form alone, but other programs may retain
            // messages directly under the prefix, so a state must also look like one before it may
            // be cleared.
            heldStates_.insert(topic);
        }
    }
    return true;
}

// Reached by the returned probe or by the timeout; both callers pump afterwards, which starts the
// windowed messages. sweep_ has to be kDone before ClearGoneTopics, which otherwise returns at
// once. If the server is not up yet, the held topics wait for OnServerUp.
void Bridge::EndSweep() {
    sweep_ = Sweep::kDone;
    sweepDeadline_ = Clock::time_point::max();
    broker_.EndSweep();
    ClearGoneTopics();
}

Clock::time_point Bridge::Deadline() const {
    return sweepDeadline_;
}

void Bridge::OnTime() {
    if (sweep_ == Sweep::kReading && now_() >= sweepDeadline_) {
        log_("the retained topics were not read back within " +
             std::to_string(kSweepTimeout.count()) + " s (the broker dropped the probe on " +
             JoinTopic(config_.prefix, "status/set") + "?); topics of removed points may stay");
        EndSweep();
        Pump();
    }
}

void Bridge::TakeWrite(const std::string& topic, const std::string& payload, bool retained) {
    const auto level = SetTopicLevel(config_.prefix, topic);
    if (!level || payload.empty()) {
        return;  // an empty set message clears a retained one: nothing to write or answer
    }
    const std::string replyTo = topic + "/result";
    // Parsed before the checks, so that a refusal for another reason can still carry the request
    // in its answer.
    const ParsedWrite parsed = ParseWriteRequest(payload);
    if (retained) {
        // A retained set message would be written again at every connect of every bridge.
        log_("a retained message on " + topic + " is not written; it is cleared");
        Answer(replyTo,
               BridgeOutcome("ignored",
                             "a retained set message is not written; publish it without retain"),
               parsed.request);
        // An empty retained message deletes the retained one. The broker also delivers it to this
        // bridge as a subscriber, where the empty payload check above ends it.
        urgent_.push_back(Message{topic, "", true});
        return;
    }
    if (!serverKnown_) {
        // The text is kept and parsed anew later. With a writeQueue of 2, the third message before
        // the server's state is known is answered "queue full".
        if (early_.size() < static_cast<std::size_t>(config_.writeQueue)) {
            early_.push_back(Message{topic, payload, false});
        } else {
            Answer(replyTo,
                   BridgeOutcome("queue full", std::to_string(early_.size()) +
                                                   " writes already wait for the server"),
                   parsed.request);
        }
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
    const PointInfo& point = *Info(*id);
    // Checked before the request itself, so an unreadable payload for an input register is
    // answered "read-only", not "bad request".
    if (point.RegisterType != kCoils && point.RegisterType != kHoldingRegisters) {
        Answer(replyTo,
               BridgeOutcome("read-only", std::string(*level) + " is " +
                                              ReadOnlyKind(point.RegisterType) +
                                              "; only coils and holding registers take writes"),
               parsed.request);
        return;
    }
    if (!parsed.request) {
        Answer(replyTo, BridgeOutcome("bad request", parsed.error), std::nullopt);
        return;
    }
    if (!writes_.Push(*id, *parsed.request, replyTo, Expected(*id, *parsed.request))) {
        Answer(replyTo,
               BridgeOutcome("queue full", std::to_string(writes_.Waiting()) +
                                               " writes already wait for the server"),
               parsed.request);
    }
}

void Bridge::TakeEarlyWrites() {
    // Swapped out first, because TakeWrite can append to early_, which would invalidate the
    // iterators of a loop over it.
    std::deque<Message> early;
    early.swap(early_);
    for (const Message& m : early) {
        TakeWrite(m.topic, m.payload, false);
    }
}

// Worked out when the write is queued and reported only if the server accepts it. An empty result
// does not stop the write: it is still queued, and the server decides. The ID must be a listed
// one, since Info is dereferenced unchecked.
std::optional<WrittenValue> Bridge::Expected(uint16_t id, const WriteRequest& request) const {
    const PointInfo& point = *Info(id);
    const std::optional<uint64_t> raw = request.raw ? client::RawWritten(point, request.rawValue)
                                                    : client::RawToWrite(point, request.value);
    const std::optional<double> value = raw ? client::ScaledValue(point, *raw) : std::nullopt;
    if (!value) {
        return std::nullopt;  // the server refuses it as out of range
    }
    return WrittenValue{*raw, *value};
}

void Bridge::OnWriteAnswer(const PendingWrite& write, bool ok, const std::string& reason) {
    // Done comes before Pump, so that the place this write held can go to the next one waiting.
    writes_.Done(write);
    WriteOutcome outcome = OutcomeOfReply(ok, reason);
    if (ok) {
        outcome.written = write.expected;
    }
    Answer(write.replyTo, outcome, write.request);
    Pump();
}

void Bridge::OnWriteFailed(const PendingWrite& write, const std::string& reason) {
    writes_.Done(write);
    Answer(write.replyTo, BridgeOutcome("server unavailable", reason), write.request);
    Pump();
}

// The message goes to setTopic exactly as given; nothing is appended, so callers pass the full
// result topic, such as "plant/boiler/set/result".
void Bridge::Answer(const std::string& setTopic, const WriteOutcome& outcome,
                    const std::optional<WriteRequest>& asked) {
    // Never dropped: while the broker is up, outcomes go out without waiting for the publish
    // window; while it is gone only outcomes of writes the bridge took can be made, which the
    // write queue bounds.
    urgent_.push_back(Message{setTopic, ResultPayload(outcome, asked), false});
}

// Broker and server may come up in either order. Both handlers call this, and the call made when
// the second is up does the marking. Discovery is marked for points without a value too.
void Bridge::MarkAllPoints() {
    if (!brokerUp_ || !serverUp_) {
        return;
    }
    for (std::size_t i = 0; i < points_.size(); ++i) {
        if (HasValue(readings_[i])) {
            changes_.Mark(points_[i].ID);
        }
        if (config_.haDiscovery) {
            discovery_.Mark(points_[i].ID);
        }
    }
}

void Bridge::NoteHeldTopics() {
    for (const PointInfo& p : points_) {
        heldStates_.insert(JoinTopic(config_.prefix, *levels_.LevelOf(p.ID)));
        if (config_.haDiscovery) {
            heldDiscovery_.insert(
                DiscoveryTopic(p, *levels_.KeyOf(p.ID), config_.prefix, config_.haPrefix));
        }
    }
}

// Called after a listing and at the end of a sweep; a call that comes too early leaves the held
// sets for the later one. What remains is held minus present: with "a" and "b" held and "b" and
// "c" in the plant, only "a" is cleared.
void Bridge::ClearGoneTopics() {
    // Only once the sweep has read what the broker holds, and the plant is known.
    if (!brokerUp_ || sweep_ != Sweep::kDone || !serverUp_) {
        return;
    }
    for (const PointInfo& p : points_) {
        heldStates_.erase(JoinTopic(config_.prefix, *levels_.LevelOf(p.ID)));
        heldDiscovery_.erase(
            DiscoveryTopic(p, *levels_.KeyOf(p.ID), config_.prefix, config_.haPrefix));
    }
    for (const auto* held : {&heldStates_, &heldDiscovery_}) {
        for (const std::string& topic : *held) {
            removals_.push_back(Message{topic, "", true});
        }
    }
    if (!removals_.empty()) {
        log_("clearing " + std::to_string(removals_.size()) +
             " retained topics of points that are no longer in the plant");
    }
    heldStates_.clear();
    heldDiscovery_.clear();
}

// Null for an ID not listed, and before the first listing, when indexOf_ is empty. The pointer
// holds until OnServerUp replaces points_.
const PointInfo* Bridge::Info(uint16_t id) const {
    const int32_t index = indexOf_.empty() ? -1 : indexOf_[id];
    return index < 0 ? nullptr : &points_[index];
}

// True means that one message was taken and the caller may ask again; false, that nothing is ready
// or the broker refused. A refused message keeps its place for the next Pump. While the server's
// state is unknown the status is passed over, so the probe need not wait for it.
bool Bridge::PublishNext() {
    if (statusDue_ && serverKnown_) {
        if (!broker_.Publish(StatusTopic(config_), serverUp_ ? "online" : "offline", true)) {
            return false;
        }
        statusDue_ = false;
        return true;
    }
    if (!urgent_.empty()) {
        const Message& m = urgent_.front();
        if (!broker_.Publish(m.topic, m.payload, m.retain)) {
            return false;
        }
        urgent_.pop_front();
        return true;
    }
    return false;
}

bool Bridge::PublishWindowed() {
    // Removals go first: if a point takes a queued topic again, its new message follows the empty
    // one instead of being wiped by it.
    if (!removals_.empty()) {
        if (!broker_.Publish(removals_.front().topic, "", true)) {
            return false;
        }
        removals_.pop_front();
        return true;
    }
    if (!discovery_.Empty()) {
        const PointInfo* p = Info(discovery_.Pop());
        // An ID marked before a new listing may be gone by now. It is skipped, and true is still
        // returned so that the caller's loop goes on.
        if (p) {
            const DiscoveryMessage d =
                DiscoveryFor(*p, *levels_.LevelOf(p->ID), *levels_.KeyOf(p->ID), config_.prefix,
                             config_.haPrefix);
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
        if (index >= 0 && HasValue(readings_[index])) {
            const std::string* level = levels_.LevelOf(id);
            if (!broker_.Publish(JoinTopic(config_.prefix, *level),
                                 StatePayload(points_[index], readings_[index]), config_.retain)) {
                // Pop has already taken the ID out, so a refused state has to be marked again or
                // the change would be lost.
                changes_.Mark(id);
                return false;
            }
        }
        return true;
    }
    return false;
}

// Publishes directly, past the queues, and whatever still waits is not sent. With both flags down,
// a later Pump starts no write and publishes nothing.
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
        // Reset before the round's work, so a request made during the round is kept and brings
        // another.
        pumpAgain_ = false;
        if (serverUp_) {
            // Writes come before publishing, so the outcome of one that fails inside StartWrite
            // goes out in the same round.
            while (auto write = writes_.NextToSend()) {
                server_.StartWrite(*write);
            }
        }
        if (brokerUp_) {
            // The status, the probe and the outcomes go out at once: every set message is
            // answered however many come, and states only wait.
            while (PublishNext()) {
            }
            if (sweep_ == Sweep::kDone) {
                // Unsent is asked again before each message: with a window of 10 the loop stops at
                // 10 unsent, and the rest wait for another Pump.
                while (broker_.Unsent() < static_cast<std::size_t>(config_.publishWindow) &&
                       PublishWindowed()) {
                }
            }
        }
    } while (pumpAgain_);
    pumping_ = false;
}

}  // namespace velkaro::mqtt
