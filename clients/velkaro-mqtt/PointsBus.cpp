#include "clients/velkaro-mqtt/PointsBus.h"

#include <systemd/sd-bus.h>

#include <cstring>

#include "interface/Velkaro2_TLB.h"

namespace velkaro::mqtt {

namespace {

using Clock = std::chrono::steady_clock;

// The server answers a write when its slave did; behind a long queue on a slow line that
// takes a while, but never this long.
constexpr uint64_t kWriteTimeoutUs = 120'000'000;

std::string ErrorText(const sd_bus_error* e) {
    if (e == nullptr || e->name == nullptr) {
        return "unknown error";
    }
    return e->message != nullptr ? std::string(e->message) : std::string(e->name);
}

bool IsError(const sd_bus_error* e, const char* name) {
    return e != nullptr && e->name != nullptr && std::strcmp(e->name, name) == 0;
}

// a(qdqqd): ID, Value, RealValue, Quality, TimeStamp.
int ReadReadings(sd_bus_message* m, std::vector<PointReading>& out) {
    int r = sd_bus_message_enter_container(m, 'a', kValueRowSignature);
    if (r < 0) {
        return r;
    }
    while (true) {
        PointReading p;
        r = sd_bus_message_read(m, kValueRowSignature, &p.ID, &p.Value, &p.RealValue, &p.Quality,
                                &p.TimeStamp);
        if (r <= 0) {
            break;
        }
        out.push_back(p);
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

// a(qsiiiiddisiiiiii): the point's configuration, then its line settings (not needed here).
int ReadPointList(sd_bus_message* m, std::vector<PointInfo>& out) {
    int r = sd_bus_message_enter_container(m, 'a', kConfigRowSignature);
    if (r < 0) {
        return r;
    }
    while (true) {
        PointInfo p;
        const char* name = nullptr;
        const char* requestToRead = nullptr;
        int32_t line[6];
        r = sd_bus_message_read(m, kConfigRowSignature, &p.ID, &name, &p.COMPort, &p.ModbusID,
                                &p.RegisterType, &p.Address, &p.Mult, &p.Delta, &p.Accuracy,
                                &requestToRead, &line[0], &line[1], &line[2], &line[3], &line[4],
                                &line[5]);
        if (r <= 0) {
            break;
        }
        p.TagName = name;
        p.RequestToRead = requestToRead;
        out.push_back(std::move(p));
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

}  // namespace

struct PointsBus::Call {
    PointsBus* self = nullptr;
    PendingWrite write;
    Slot slot;
};

void PointsBus::SlotDeleter::operator()(sd_bus_slot* s) const {
    sd_bus_slot_unref(s);
}

PointsBus::PointsBus(const Config& config, LogFunction log)
    : config_(config),
      log_(std::move(log)),
      busBackoff_(std::chrono::milliseconds(config.reconnectMinMs),
                  std::chrono::milliseconds(config.reconnectMaxMs)),
      listBackoff_(std::chrono::milliseconds(config.reconnectMinMs),
                   std::chrono::milliseconds(config.reconnectMaxMs)) {}

PointsBus::~PointsBus() {
    writes_.clear();
    pendingCall_.reset();
    ownerMatch_.reset();
    changedMatch_.reset();
    if (bus_ != nullptr) {
        sd_bus_flush_close_unref(bus_);
    }
}

void PointsBus::Start() {
    if (!Open()) {
        reopenAt_ = Clock::now() + busBackoff_.Next();
        bridge_->OnServerGone();  // no bus, no server
    }
}

bool PointsBus::Open() {
    const char* which = config_.systemBus ? "system" : "session";
    int r = config_.systemBus ? sd_bus_open_system(&bus_) : sd_bus_open_user(&bus_);
    if (r < 0) {
        bus_ = nullptr;
        const std::string why =
            std::string("cannot open the ") + which + " bus: " + std::strerror(-r);
        if (why != lastError_) {
            log_(why);
            lastError_ = why;
        }
        return false;
    }
    sd_bus_slot* slot = nullptr;
    const std::string ownerRule =
        std::string(
            "type='signal',sender='org.freedesktop.DBus',"
            "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
            "member='NameOwnerChanged',arg0='") +
        tlb::kBusName + "'";
    r = sd_bus_add_match_async(bus_, &slot, ownerRule.c_str(), &PointsBus::OnNameOwnerChanged,
                               nullptr, this);
    ownerMatch_.reset(slot);
    // The sender is checked against the owner in the handler: a match on a well-known sender
    // name would be left to the bus alone.
    const std::string changedRule = std::string("type='signal',path='") + tlb::kPointsObjectPath +
                                    "',interface='" + tlb::kPointsInterface +
                                    "',member='PointsChanged'";
    if (r >= 0) {
        r = sd_bus_add_match_async(bus_, &slot, changedRule.c_str(), &PointsBus::OnPointsChanged,
                                   nullptr, this);
        changedMatch_.reset(slot);
    }
    if (r >= 0) {
        r = sd_bus_call_method_async(bus_, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetNameOwner",
                                     &PointsBus::OnGetNameOwner, this, "s", tlb::kBusName);
        pendingCall_.reset(slot);
    }
    if (r < 0) {
        Lost(std::string("cannot watch the server on the bus: ") + std::strerror(-r));
        return true;  // Lost has scheduled the next attempt
    }
    return true;
}

void PointsBus::Lost(const std::string& why) {
    std::vector<PendingWrite> failed;
    for (auto& [serial, call] : writes_) {
        failed.push_back(call->write);
    }
    writes_.clear();
    pendingCall_.reset();
    ownerMatch_.reset();
    changedMatch_.reset();
    if (bus_ != nullptr) {
        sd_bus_close_unref(bus_);
        bus_ = nullptr;
    }
    if (why != lastError_) {
        log_("the bus connection is lost: " + why);
        lastError_ = why;
    }
    reopenAt_ = Clock::now() + busBackoff_.Next();
    relistAt_ = Clock::time_point::max();
    owner_.Forget();
    up_ = false;
    bridge_->OnServerGone();
    for (const PendingWrite& w : failed) {
        bridge_->OnWriteFailed(w, "the bus connection was lost");
    }
}

void PointsBus::OwnerIs(std::string_view owner) {
    const bool hadServer = owner_.Known();
    if (!owner_.OwnerIs(owner)) {
        return;
    }
    if (hadServer) {
        up_ = false;
        listed_.clear();
        pendingCall_.reset();
        relistAt_ = Clock::time_point::max();
        bridge_->OnServerGone();
    }
    if (!owner_.Known()) {
        log_("waiting for the server");
        if (!hadServer) {
            bridge_->OnServerGone();  // not there at all: the status says so
        }
        return;
    }
    lastError_.clear();
    listBackoff_.Reset();
    List();
}

void PointsBus::List() {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, owner_.Owner().c_str(), tlb::kPointsObjectPath,
                                           tlb::kPointsInterface, "ListPoints");
    sd_bus_slot* slot = nullptr;
    if (r >= 0) {
        // The bridge waits for its server; it never starts one through bus activation.
        sd_bus_message_set_auto_start(m, 0);
        r = sd_bus_call_async(bus_, &slot, m, &PointsBus::OnListPoints, this, 0);
    }
    sd_bus_message_unref(m);
    if (r < 0) {
        RetryListing(std::string("cannot call ListPoints: ") + std::strerror(-r));
        return;
    }
    pendingCall_.reset(slot);
}

void PointsBus::Read() {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, owner_.Owner().c_str(), tlb::kPointsObjectPath,
                                           tlb::kPointsInterface, "ReadPoints");
    sd_bus_slot* slot = nullptr;
    if (r >= 0) {
        sd_bus_message_set_auto_start(m, 0);
        r = sd_bus_message_append(m, "aq", 0);  // no IDs: every point
    }
    if (r >= 0) {
        r = sd_bus_call_async(bus_, &slot, m, &PointsBus::OnReadPoints, this, 0);
    }
    sd_bus_message_unref(m);
    if (r < 0) {
        RetryListing(std::string("cannot call ReadPoints: ") + std::strerror(-r));
        return;
    }
    pendingCall_.reset(slot);
}

bool PointsBus::ListingAnswered(sd_bus_message* m, const char* method) {
    const sd_bus_error* e = sd_bus_message_get_error(m);
    if (e == nullptr) {
        return true;
    }
    // A server that went away needs no retry: its name's owner change follows.
    if (!IsError(e, SD_BUS_ERROR_SERVICE_UNKNOWN) && !IsError(e, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
        RetryListing(std::string(method) + ": " + ErrorText(e));
    }
    return false;
}

bool PointsBus::ListingRead(int readResult, const char* method) {
    if (readResult >= 0) {
        return true;
    }
    RetryListing(std::string(method) + ": unexpected answer: " + std::strerror(-readResult));
    return false;
}

void PointsBus::RetryListing(const std::string& why) {
    if (!up_) {
        bridge_->OnServerGone();  // a server whose points cannot be read is not there for writes
    }
    if (why != lastError_) {
        log_("the server's points cannot be read (" + why + "); trying again");
        lastError_ = why;
    }
    relistAt_ = Clock::now() + listBackoff_.Next();
}

int PointsBus::OnNameOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) >= 0 &&
        client::ServerOwner::TellsOfServer(sd_bus_message_get_sender(m), name)) {
        static_cast<PointsBus*>(self)->OwnerIs(newOwner);
    }
    return 0;
}

int PointsBus::OnGetNameOwner(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* bus = static_cast<PointsBus*>(self);
    const Slot done = std::move(bus->pendingCall_);
    bus->busBackoff_.Reset();  // the bus answered: the connection works
    const char* owner = nullptr;
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "s", &owner) < 0) {
        bus->log_("waiting for the server");
        bus->bridge_->OnServerGone();  // not there: the status says so, and early sets are told
        return 0;
    }
    bus->OwnerIs(owner);
    return 0;
}

int PointsBus::OnListPoints(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* bus = static_cast<PointsBus*>(self);
    const Slot done = std::move(bus->pendingCall_);
    std::vector<PointInfo> points;
    if (!bus->ListingAnswered(m, "ListPoints") ||
        !bus->ListingRead(ReadPointList(m, points), "ListPoints")) {
        return 0;
    }
    bus->listed_ = std::move(points);
    bus->Read();
    return 0;
}

int PointsBus::OnReadPoints(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* bus = static_cast<PointsBus*>(self);
    const Slot done = std::move(bus->pendingCall_);
    std::vector<PointReading> readings;
    if (!bus->ListingAnswered(m, "ReadPoints") ||
        !bus->ListingRead(ReadReadings(m, readings), "ReadPoints")) {
        return 0;
    }
    bus->up_ = true;
    bus->lastError_.clear();
    bus->bridge_->OnServerUp(bus->listed_, readings);
    return 0;
}

int PointsBus::OnPointsChanged(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* bus = static_cast<PointsBus*>(self);
    const char* sender = sd_bus_message_get_sender(m);
    // Changes before the listing's readings are older than them.
    if (!bus->up_ || !bus->owner_.IsServer(sender)) {
        return 0;
    }
    std::vector<PointReading> readings;
    if (ReadReadings(m, readings) < 0) {
        return 0;
    }
    if (!bus->bridge_->OnPointsChanged(readings) && !bus->pendingCall_) {
        bus->log_("the server's points have changed; listing them again");
        bus->List();
    }
    return 0;
}

int PointsBus::OnWriteReply(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* call = static_cast<Call*>(self);
    PointsBus* bus = call->self;
    const auto it = bus->writes_.find(call->write.serial);
    const std::unique_ptr<Call> owned = std::move(it->second);
    bus->writes_.erase(it);
    const sd_bus_error* e = sd_bus_message_get_error(m);
    int ok = 0;
    const char* reason = nullptr;
    if (e != nullptr) {
        bus->bridge_->OnWriteFailed(owned->write, "the server did not answer: " + ErrorText(e));
    } else if (sd_bus_message_read(m, "bs", &ok, &reason) < 0) {
        bus->bridge_->OnWriteFailed(owned->write, "the server's answer was not understood");
    } else {
        bus->bridge_->OnWriteAnswer(owned->write, ok != 0, reason);
    }
    return 0;
}

void PointsBus::StartWrite(const PendingWrite& write) {
    if (bus_ == nullptr || !owner_.Known()) {
        bridge_->OnWriteFailed(write, "the server is not running");
        return;
    }
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, owner_.Owner().c_str(), tlb::kPointsObjectPath,
                                           tlb::kPointsInterface,
                                           write.request.raw ? "WriteRaw" : "Write");
    if (r >= 0) {
        sd_bus_message_set_auto_start(m, 0);
        r = write.request.raw ? sd_bus_message_append(m, "qu", write.ID, write.request.rawValue)
                              : sd_bus_message_append(m, "qd", write.ID, write.request.value);
    }
    auto call = std::make_unique<Call>();
    call->self = this;
    call->write = write;
    sd_bus_slot* slot = nullptr;
    if (r >= 0) {
        r = sd_bus_call_async(bus_, &slot, m, &PointsBus::OnWriteReply, call.get(),
                              kWriteTimeoutUs);
    }
    sd_bus_message_unref(m);
    if (r < 0) {
        bridge_->OnWriteFailed(write, std::string("the call failed: ") + std::strerror(-r));
        return;
    }
    call->slot.reset(slot);
    writes_.emplace(write.serial, std::move(call));
}

int PointsBus::Fd() const {
    return bus_ == nullptr ? -1 : sd_bus_get_fd(bus_);
}

short PointsBus::PollEvents() const {
    if (bus_ == nullptr) {
        return 0;
    }
    const int events = sd_bus_get_events(bus_);
    return events < 0 ? 0 : static_cast<short>(events);
}

Clock::time_point PointsBus::Deadline() const {
    if (bus_ == nullptr) {
        return reopenAt_;
    }
    Clock::time_point deadline = relistAt_;
    uint64_t usec = 0;
    if (sd_bus_get_timeout(bus_, &usec) > 0 && usec != UINT64_MAX) {
        // sd-bus gives CLOCK_MONOTONIC, which is the steady clock's.
        deadline = std::min(deadline, Clock::time_point(std::chrono::microseconds(usec)));
    }
    return deadline;
}

void PointsBus::Process() {
    const auto now = Clock::now();
    if (bus_ == nullptr) {
        if (now >= reopenAt_ && !Open()) {
            reopenAt_ = now + busBackoff_.Next();
        }
        return;
    }
    if (relistAt_ <= now) {
        relistAt_ = Clock::time_point::max();
        if (owner_.Known() && !pendingCall_) {
            List();
        }
    }
    // A bounded number of messages at a time, so the broker's events are never starved; what
    // is left makes the next timeout zero.
    for (int i = 0; i < 256 && bus_ != nullptr; ++i) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            Lost(std::strerror(-r));
            return;
        }
        if (r == 0) {
            break;
        }
    }
    if (bus_ != nullptr && !sd_bus_is_open(bus_)) {
        Lost("closed");
    }
}

}  // namespace velkaro::mqtt
