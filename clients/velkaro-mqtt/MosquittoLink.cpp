/*
 * Keeps a connection to the MQTT broker on a thread of its own and passes what happens there to
 * the main thread. Run() makes a new mosquitto client for each attempt, drives its loop and waits
 * between attempts; the library's callbacks run inside that loop and queue events. An eventfd
 * tells the main thread to fetch them with TakeEvents(), while Publish() and EndSweep() work in
 * the other direction on the current client. The mutex guards the event queue, the connection
 * state and the set of unsent message IDs, which both threads use. Start() comes first, and
 * Close() ends the thread after trying to send what is left.
 */
#include "clients/velkaro-mqtt/MosquittoLink.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "clients/lib/Backoff.h"

namespace velkaro::mqtt {

namespace {

// Incoming messages that may wait for the main thread; beyond this the broker thread waits,
// and the broker holds back what follows (TCP flow control), so a flood of set messages is
// bounded here as well.
constexpr std::size_t kMaxWaitingEvents = 10000;
constexpr int kLoopTimeoutMs = 100;  // how soon the thread sees a stop
// How long the broker keeps the session (and the set messages for it) of a bridge that is
// away, under MQTT 5: a day, so that a bridge retired for good leaves no session for ever,
// and no write waits longer than that.
constexpr int kSessionExpirySeconds = 86400;

// The library frees the whole list through a pointer to its head; here that is the deleter's own
// copy.
struct PropertiesDeleter {
    void operator()(mosquitto_property* p) const { mosquitto_property_free_all(&p); }
};

struct MosquittoDeleter {
    void operator()(mosquitto* m) const { mosquitto_destroy(m); }
};

}  // namespace

// Owns the library's client for one attempt. current_ merely borrows the handle, so it must be
// null again before a Client goes out of scope; Run() sees to that by calling OnDisconnect().
struct MosquittoLink::Client {
    std::unique_ptr<mosquitto, MosquittoDeleter> handle;
};

// Nothing connects before Start(). The log function is also called on the broker thread, so it
// must bear that.
MosquittoLink::MosquittoLink(const Config& config, std::string password, std::string statusTopic,
                             std::string setFilter, std::vector<std::string> sweepFilters,
                             LogFunction log)
    : config_(config),
      password_(std::move(password)),
      statusTopic_(std::move(statusTopic)),
      setFilter_(std::move(setFilter)),
      sweepFilters_(std::move(sweepFilters)),
      log_(std::move(log)) {
    eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd_ < 0) {
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    }
}

// The thread writes to the eventfd in Push(), so it must be joined before the descriptor is
// closed. After an earlier Close() the call here returns at once.
MosquittoLink::~MosquittoLink() {
    Close(0);
    close(eventFd_);
}

void MosquittoLink::Start() {
    thread_ = std::thread([this] { Run(); });
}

// Called on the broker thread, and never with mutex_ held, since it takes that itself and may wait
// for the main thread to make room.
void MosquittoLink::Push(BrokerEvent event) {
    std::unique_lock lock(mutex_);
    // Connection and sent events skip the limit, so they get through even when the queue is full
    // of messages.
    if (event.kind == BrokerEvent::kMessage) {
        eventsTaken_.wait(lock,
                          [&] { return events_.size() < kMaxWaitingEvents || stop_ || closing_; });
    }
    events_.push_back(std::move(event));
    lock.unlock();
    // Adds one to the eventfd's counter, which stays readable until it is read, so several pushes
    // may end in a single wake-up. The result can be ignored: a write that would overflow the
    // counter finds the descriptor readable already.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(eventFd_, &one, sizeof one);
}

std::deque<BrokerEvent> MosquittoLink::TakeEvents() {
    // The counter is cleared before the queue is taken. An event pushed in between causes at worst
    // one wake-up with nothing to fetch; in the reverse order its wake-up would be erased and the
    // event left lying.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(eventFd_, &count, sizeof count);
    std::deque<BrokerEvent> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(events_);
    }
    // The whole queue has been emptied, so a broker thread waiting in Push() has room again.
    eventsTaken_.notify_all();
    return taken;
}

// False means that the message was not taken and nothing is kept of it here. The mutex is held
// across the library call so that the client cannot be given up meanwhile, and so that OnPublish()
// cannot look for the message ID before it has been inserted.
bool MosquittoLink::Publish(const std::string& topic, const std::string& payload, bool retain) {
    std::lock_guard lock(mutex_);
    if (!connected_ || current_ == nullptr) {
        return false;
    }
    int mid = 0;
    const int rc =
        mosquitto_publish(current_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), config_.qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        return false;
    }
    unsent_.insert(mid);
    return true;
}

// Counts messages whose OnPublish() is still due: with QoS 0 until they are sent, with QoS 1 or 2
// until the broker has completed the exchange.
std::size_t MosquittoLink::Unsent() const {
    std::lock_guard lock(mutex_);
    return unsent_.size();
}

// Only asks the broker to stop; messages already on their way can still arrive. Without a
// connection there is nothing to do, and the next one subscribes to the sweep filters again.
void MosquittoLink::EndSweep() {
    std::lock_guard lock(mutex_);
    if (!connected_ || current_ == nullptr) {
        return;
    }
    for (const std::string& filter : sweepFilters_) {
        mosquitto_unsubscribe(current_, nullptr, filter.c_str());
    }
}

void MosquittoLink::Subscribe(mosquitto* m) {
    // Before the main thread hears of the connection: what it publishes then (the sweep's
    // probe) comes after these subscriptions.
    if (!mqtt5_) {
        mosquitto_subscribe(m, nullptr, setFilter_.c_str(), config_.qos);
        for (const std::string& filter : sweepFilters_) {
            mosquitto_subscribe(m, nullptr, filter.c_str(), config_.qos);
        }
        return;
    }
    // Retain-as-published makes the broker leave the retain flag as the sender set it, so a
    // retained set message can be told from a live one even while the bridge is connected.
    mosquitto_subscribe_v5(m, nullptr, setFilter_.c_str(), config_.qos,
                           MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
    // The sweep wants what others left, not the bridge's own publications.
    for (const std::string& filter : sweepFilters_) {
        mosquitto_subscribe_v5(m, nullptr, filter.c_str(), config_.qos,
                               MQTT_SUB_OPT_RETAIN_AS_PUBLISHED | MQTT_SUB_OPT_NO_LOCAL, nullptr);
    }
}

void MosquittoLink::OnConnect(mosquitto* m, void* self, int rc) {
    auto* link = static_cast<MosquittoLink*>(self);
    if (rc != 0) {
        // The version can be refused in two forms: with the MQTT 3.1.1 return code or with the
        // MQTT 5 reason code. Either way the next attempt reads the changed mqtt5_.
        if (link->mqtt5_ && (rc == CONNACK_REFUSED_PROTOCOL_VERSION ||
                             rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION)) {
            link->mqtt5_ = false;
            link->log_(
                "the broker does not take MQTT 5; using MQTT 3.1.1, under which a retained set "
                "message that comes while the bridge is connected looks like any other");
        } else {
            link->log_(std::string("the broker refused the connection: ") +
                       (link->mqtt5_ ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc)));
        }
        return;  // the loop ends with the broker's disconnect and tries again later
    }
    link->Subscribe(m);
    {
        // The state is set before the event is pushed, so Publish() already works when the main
        // thread hears of the connection. IDs from an earlier client would never be reported by
        // this one, hence the clear.
        std::lock_guard lock(link->mutex_);
        link->connected_ = true;
        link->current_ = m;
        link->unsent_.clear();
    }
    link->Push(BrokerEvent{BrokerEvent::kConnected, "", "", false});
}

// Reached from the library's callback and again directly from Run(). Whichever comes first while
// connected reports the loss; the other finds connected_ false and stays silent, as does an
// attempt that was never accepted.
void MosquittoLink::OnDisconnect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<MosquittoLink*>(self);
    bool was = false;
    {
        std::lock_guard lock(link->mutex_);
        was = link->connected_;
        link->connected_ = false;
        link->current_ = nullptr;
        link->unsent_.clear();
    }
    if (was) {
        link->Push(BrokerEvent{BrokerEvent::kLost,
                               rc == 0 ? "disconnected" : mosquitto_strerror(rc), "", false});
    }
}

void MosquittoLink::OnPublish(mosquitto*, void* self, int mid) {
    auto* link = static_cast<MosquittoLink*>(self);
    // Testing for equality with half the window gives one event on the way down, not one for each
    // message. With a window of 1000, going from 501 to 500 unsent pushes one and reaching 0
    // another; the second also serves bursts that never got as far as 500.
    bool drained = false;
    {
        std::lock_guard lock(link->mutex_);
        link->unsent_.erase(mid);
        // The main thread only needs to hear when the window opens again.
        drained =
            link->unsent_.size() == static_cast<std::size_t>(link->config_.publishWindow) / 2 ||
            link->unsent_.empty();
    }
    if (drained) {
        link->Push(BrokerEvent{BrokerEvent::kSent, "", "", false});
    }
}

void MosquittoLink::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* link = static_cast<MosquittoLink*>(self);
    // Topic and payload are copied because the library frees the message after the callback
    // returns.
    link->Push(BrokerEvent{BrokerEvent::kMessage, message->topic,
                           std::string(static_cast<const char*>(message->payload),
                                       static_cast<std::size_t>(message->payloadlen)),
                           message->retain});
}

std::string MosquittoLink::ErrorText(int rc) {
    return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
}

// Compares the whole text, so a different cause is logged at once. Run() clears the remembered
// text after a lost connection, which lets the same failure be logged anew.
void MosquittoLink::LogFailure(const std::string& why) {
    // Every attempt fails alike while the broker is away: said once, until something changes.
    if (why != lastFailure_) {
        log_(why);
        lastFailure_ = why;
    }
}

// Prepares a client and opens its connection. True does not yet mean that the broker has accepted
// it: that answer arrives in OnConnect() once Run() drives the loop. After false there is nothing
// to loop on, and Run() waits and tries again.
bool MosquittoLink::ConnectOnce(Client& client) {
    const std::string id = config_.clientId;
    // No clean session: the broker keeps the subscriptions, and the set messages that come
    // while the bridge is away.
    client.handle.reset(mosquitto_new(id.c_str(), false, this));
    mosquitto* m = client.handle.get();
    if (m == nullptr) {
        log_("cannot create an MQTT client");
        return false;
    }
    // Tells the library that other threads call it while this one runs the loop; it needs to know
    // this when its own loop thread is not used.
    mosquitto_threaded_set(m, true);
    const bool mqtt5 = mqtt5_;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION,
                         mqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m, &MosquittoLink::OnConnect);
    mosquitto_disconnect_callback_set(m, &MosquittoLink::OnDisconnect);
    mosquitto_publish_callback_set(m, &MosquittoLink::OnPublish);
    mosquitto_message_callback_set(m, &MosquittoLink::OnMessage);
    // Lifts the library's default of 20 messages in flight to the window that the bridge itself
    // counts with.
    mosquitto_max_inflight_messages_set(m, static_cast<unsigned>(config_.publishWindow));
    // The will travels in the connect packet, so it must be set before connecting. 7 is the length
    // of "offline", the payload that the discovery messages name for an unavailable bridge; the
    // two must change together.
    mosquitto_will_set(m, statusTopic_.c_str(), 7, "offline", config_.qos, true);
    if (!config_.user.empty()) {
        mosquitto_username_pw_set(m, config_.user.c_str(),
                                  config_.passwordFile.empty() ? nullptr : password_.c_str());
    }
    // Either CA setting turns TLS on. The library expects null, not an empty string, for a file
    // that is not given.
    if (!config_.caFile.empty() || !config_.caPath.empty()) {
        const auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        const int rc =
            mosquitto_tls_set(m, orNull(config_.caFile), orNull(config_.caPath),
                              orNull(config_.certFile), orNull(config_.keyFile), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            log_(std::string("TLS settings refused: ") + mosquitto_strerror(rc));
            return false;
        }
    }
    // Stays null under MQTT 3.1.1, which has no properties; the owner below frees the list on
    // either way out.
    mosquitto_property* expiry = nullptr;
    if (mqtt5) {
        mosquitto_property_add_int32(&expiry, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     kSessionExpirySeconds);
    }
    const std::unique_ptr<mosquitto_property, PropertiesDeleter> properties(expiry);
    const int rc = mosquitto_connect_bind_v5(m, config_.host.c_str(), config_.port,
                                             config_.keepAlive, nullptr, properties.get());
    if (rc != MOSQ_ERR_SUCCESS) {
        LogFailure("cannot connect to the broker " + config_.host + ":" +
                   std::to_string(config_.port) + ": " + ErrorText(rc));
        return false;
    }
    return true;
}

// The condition keeps a chance wake-up from cutting the delay short, while a stop ends it early.
void MosquittoLink::WaitBackoff(std::chrono::milliseconds delay) {
    std::unique_lock lock(waitMutex_);
    waitChange_.wait_for(lock, delay, [&] { return stop_.load(); });
}

void MosquittoLink::Run() {
    client::Backoff backoff(std::chrono::milliseconds(config_.reconnectMinMs),
                    std::chrono::milliseconds(config_.reconnectMaxMs));
    while (!stop_ && !closing_) {
        Client client;
        if (ConnectOnce(client)) {
            bool everConnected = false;
            int rc = MOSQ_ERR_SUCCESS;
            // After Close() has asked for a disconnect the loop runs on until it is sent.
            while (!stop_ && rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_loop(client.handle.get(), kLoopTimeoutMs, 1);
                std::lock_guard lock(mutex_);
                everConnected = everConnected || connected_;
            }
            // Clears current_ before the client is destroyed at the end of this pass, whether or
            // not the library has called back. From here on Publish() and Close() cannot touch the
            // old handle.
            OnDisconnect(client.handle.get(), this, rc);
            if (stop_ || closing_) {
                return;
            }
            // Only an attempt that got connected resets the backoff; a broker that keeps refusing
            // does not.
            if (everConnected) {
                log_(std::string("lost the broker: ") + ErrorText(rc));
                lastFailure_.clear();
                backoff.Reset();
            } else if (mqtt5_ && (rc == MOSQ_ERR_PROTOCOL || rc == MOSQ_ERR_MALFORMED_PACKET)) {
                // An MQTT 3.1.1 broker answers an MQTT 5 connect in its own form.
                mqtt5_ = false;
                log_("the broker does not take MQTT 5; using MQTT 3.1.1");
            } else {
                LogFailure("the broker did not accept the connection: " + ErrorText(rc));
            }
        }
        // Also follows the change to MQTT 3.1.1, so that attempt too comes after a wait.
        WaitBackoff(backoff.Next());
    }
}

// Ends in stages: wait up to timeoutMs for unsent messages, ask for the disconnect, allow it a
// second, then stop and join the thread. A lost connection empties the unsent set, so the first
// wait does not drag on without a broker. With 0 that wait is skipped.
void MosquittoLink::Close(int timeoutMs) {
    if (!thread_.joinable()) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Unsent() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        std::lock_guard lock(mutex_);
        // Set before the disconnect, so that Run() returns when its loop ends and neither logs a
        // lost broker nor connects again.
        closing_ = true;
        if (current_ != nullptr) {
            // A clean end: the broker drops the will.
            mosquitto_disconnect(current_);
        }
    }
    waitChange_.notify_all();
    const auto disconnectDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // connected_ turns false in OnDisconnect(), which shows that the connection has ended.
    while (std::chrono::steady_clock::now() < disconnectDeadline) {
        {
            std::lock_guard lock(mutex_);
            if (!connected_) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Must not come earlier: stop_ ends the loop in Run(), and a disconnect still queued would
    // then not be sent. The two notifications reach a thread that is waiting between attempts or
    // for room in the event queue.
    stop_ = true;
    waitChange_.notify_all();
    eventsTaken_.notify_all();
    thread_.join();
}

}  // namespace velkaro::mqtt
