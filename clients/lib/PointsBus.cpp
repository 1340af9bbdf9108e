/*
 * Follows the server on the bus by its name's owner and turns its answers and signals into calls
 * of the listener. Open asks for the signal matches and the owner; a known owner starts
 * ListPoints, its answer starts ReadPoints, and only that answer reports the server as up. These
 * steps share the slot pendingCall_, while writes and table queries wait in calls_, each with its
 * own answer and failure. The caller polls Fd for PollEvents until Deadline and then calls
 * Process, which runs the replies, signals, relisting and reopening.
 */
#include "clients/lib/PointsBus.h"

#include <systemd/sd-bus.h>

#include <cstring>

#include "interface/Velkaro2_TLB.h"

namespace velkaro::client {

namespace {

using Clock = std::chrono::steady_clock;

// The server answers a write when its slave did; behind a long queue on a slow line that
// takes a while, but never this long.
constexpr uint64_t kWriteTimeoutUs = 120'000'000;
// GetStatistics and RecentEntries are answered from the session's tables at once.
constexpr uint64_t kTableTimeoutUs = 10'000'000;

// Prefers the error's message for people and falls back to its D-Bus name, since an error may come
// without a message.
std::string ErrorText(const sd_bus_error* e) {
    if (e == nullptr || e->name == nullptr) {
        return "unknown error";
    }
    return e->message != nullptr ? std::string(e->message) : std::string(e->name);
}

bool IsError(const sd_bus_error* e, const char* name) {
    return e != nullptr && e->name != nullptr && std::strcmp(e->name, name) == 0;
}

// An array of structs of this signature: each read by read(m, row), which returns what
// sd_bus_message_read does (0 at the end of the array).
template <class Row, class Read>
int ReadArray(sd_bus_message* m, const char* signature, std::vector<Row>& out, Read read) {
    int r = sd_bus_message_enter_container(m, 'a', signature);
    if (r < 0) {
        return r;
    }
    while (true) {
        Row row;
        r = read(m, row);
        if (r <= 0) {
            break;
        }
        out.push_back(std::move(row));
    }
    // An error leaves the message inside the array and out partly filled, so the callers use out
    // only when the result is not negative.
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

// a(qdtqd): ID, Value, RealValue, Quality, TimeStamp.
int ReadReadings(sd_bus_message* m, std::vector<PointValueRow>& out) {
    return ReadArray(m, kValueRowSignature, out, [](sd_bus_message* m, PointValueRow& p) {
        return sd_bus_message_read(m, kValueRowSignature, &p.ID, &p.Value, &p.RealValue, &p.Quality,
                                   &p.TimeStamp);
    });
}

// a(tdsysyi): Sequence, TimeStamp, Text, Priority, Port, Slave, Code.
int ReadEntries(sd_bus_message* m, std::vector<LogEntryRow>& out) {
    return ReadArray(m, kLogEntrySignature, out, [](sd_bus_message* m, LogEntryRow& e) {
        // sd-bus lends these strings out of the message, so they are copied into the row before
        // the message goes. At the end of the array they are not set, hence the copy only for a
        // positive result.
        const char* text = nullptr;
        const char* port = nullptr;
        const int r = sd_bus_message_read(m, kLogEntrySignature, &e.Sequence, &e.TimeStamp, &text,
                                          &e.Priority, &port, &e.Slave, &e.Code);
        if (r > 0) {
            e.Text = text;
            e.Port = port;
        }
        return r;
    });
}

// a(qsiiiiddisiiiiiisssiisss): the point's configuration, its line settings (not needed
// here), then how its value lies in the registers, its unit and description.
int ReadPointList(sd_bus_message* m, std::vector<PointConfigRow>& out) {
    return ReadArray(m, kConfigRowSignature, out, [](sd_bus_message* m, PointConfigRow& p) {
        const char* name = nullptr;
        const char* requestToRead = nullptr;
        // Read although nothing uses them: sd-bus takes a struct's fields strictly in order, so
        // those behind the line settings can only be reached through them.
        int32_t line[6];
        const char* texts[6] =
            {};  // Format, WordOrder, ByteOrder, Unit, Description, WriteFunction
        const int r = sd_bus_message_read(
            m, kConfigRowSignature, &p.ID, &name, &p.COMPort, &p.ModbusID, &p.RegisterType,
            &p.Address, &p.Mult, &p.Delta, &p.Accuracy, &requestToRead, &line[0], &line[1],
            &line[2], &line[3], &line[4], &line[5], &texts[0], &texts[1], &texts[2], &p.Bit,
            &p.BitWidth, &texts[3], &texts[4], &texts[5]);
        if (r > 0) {
            p.TagName = name;
            p.RequestToRead = requestToRead;
            p.Format = texts[0];
            p.WordOrder = texts[1];
            p.ByteOrder = texts[2];
            p.Unit = texts[3];
            p.Description = texts[4];
            p.WriteFunction = texts[5];
        }
        return r;
    });
}

// (ttttttttxxxxa(yt)).
int ReadCounts(sd_bus_message* m, TransactionCounts& c) {
    int r = sd_bus_message_enter_container(m, 'r', "ttttttttxxxxa(yt)");
    if (r <= 0) {
        // Entering gives 0 when there is nothing left to enter. The counts are a fixed part of
        // their row, so that is a malformed message here and not a normal end.
        return r < 0 ? r : -EBADMSG;
    }
    r = sd_bus_message_read(m, "ttttttttxxxx", &c.requests, &c.goodAnswers, &c.missedAnswers,
                            &c.crcErrors, &c.exceptions, &c.droppedFrames, &c.lineErrors,
                            &c.responses, &c.responseLastUs, &c.responseMinUs, &c.responseMaxUs,
                            &c.responseMeanUs);
    if (r >= 0) {
        r = sd_bus_message_enter_container(m, 'a', "(yt)");
    }
    // Read returns 0 after the last pair, which ends the loop without an error; a server that
    // counted no exceptions gives an empty array and the list stays empty.
    while (r > 0) {
        ExceptionCount e;
        r = sd_bus_message_read(m, "(yt)", &e.code, &e.count);
        if (r > 0) {
            c.exceptionsByCode.push_back(e);
        }
    }
    for (int i = 0; i < 2 && r >= 0; ++i) {
        r = sd_bus_message_exit_container(m);  // the array, then the struct
    }
    return r;
}

int ReadPortStatistics(sd_bus_message* m, std::vector<PortStatistics>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "(i(ttttttttxxxxa(yt))txx)");
    while (r > 0) {
        // Entered by hand, unlike the rows of ReadArray, because ReadCounts has to read the struct
        // in the middle. A 0 here is the end of the array.
        r = sd_bus_message_enter_container(m, 'r', "i(ttttttttxxxxa(yt))txx");
        if (r <= 0) {
            break;
        }
        PortStatistics p;
        r = sd_bus_message_read(m, "i", &p.port);
        if (r >= 0) {
            r = ReadCounts(m, p.counts);
        }
        if (r >= 0) {
            r = sd_bus_message_read(m, "txx", &p.passes, &p.passLastUs, &p.passMeanUs);
        }
        if (r >= 0) {
            r = sd_bus_message_exit_container(m);
        }
        // A row that failed halfway is appended too, but its negative r ends the loop, and
        // GetStatistics then drops the whole result.
        out.push_back(std::move(p));
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

int ReadSlaveStatistics(sd_bus_message* m, std::vector<SlaveStatistics>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "(iy(ttttttttxxxxa(yt))bdd)");
    while (r > 0) {
        r = sd_bus_message_enter_container(m, 'r', "iy(ttttttttxxxxa(yt))bdd");
        if (r <= 0) {
            break;
        }
        SlaveStatistics s;
        // sd-bus stores a boolean as an int, so it cannot be read straight into a bool without
        // writing past it.
        int online = 0;
        r = sd_bus_message_read(m, "iy", &s.port, &s.slave);
        if (r >= 0) {
            r = ReadCounts(m, s.counts);
        }
        if (r >= 0) {
            r = sd_bus_message_read(m, "bdd", &online, &s.offlineSince, &s.lastGoodAnswer);
        }
        if (r >= 0) {
            r = sd_bus_message_exit_container(m);
        }
        s.online = online != 0;
        out.push_back(std::move(s));
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

}  // namespace

// One call waiting for its reply. Its address is what sd-bus hands back to OnCallReply, so it
// lives on the heap and stays put while the table changes; self and key lead from there back to
// its entry. Dropping the slot cancels the call.
struct PointsBus::Call {
    Answer answer;
    Failure failure;
    Slot slot;
    PointsBus* self = nullptr;
    uint64_t key = 0;
};

// Letting go of the last reference also takes the match off the bus or cancels the pending call,
// so resetting a Slot is enough to silence its handler.
void PointsBus::SlotDeleter::operator()(sd_bus_slot* s) const {
    sd_bus_slot_unref(s);
}

// The two waits have the same bounds but start again on different events: the one for the bus when
// GetNameOwner is answered, the one for listings when a new owner appears.
PointsBus::PointsBus(const PointsBusSettings& settings, PointsListener& listener, LogFunction log)
    : settings_(settings),
      listener_(listener),
      log_(std::move(log)),
      busBackoff_(settings.reconnectMin, settings.reconnectMax),
      listBackoff_(settings.reconnectMin, settings.reconnectMax) {}

PointsBus::~PointsBus() {
    // Calls still waiting get neither an answer nor a failure here, unlike in Lost. The slots go
    // first, while the connection they belong to still exists.
    calls_.clear();
    pendingCall_.reset();
    ownerMatch_.reset();
    changedMatch_.reset();
    loggedMatch_.reset();
    if (bus_ != nullptr) {
        sd_bus_flush_close_unref(bus_);
    }
}

void PointsBus::Start() {
    if (!Open()) {
        reopenAt_ = Clock::now() + busBackoff_.Next();
        listener_.OnServerGone();  // no bus, no server
    }
}
// False only when the bus itself could not be opened, and then the caller sets reopenAt_. A later
// step that fails goes through Lost, which has already drawn a wait from the backoff; a second
// draw would double it once more.
bool PointsBus::Open() {
    const char* which = settings_.systemBus ? "system" : "session";
    int r = settings_.systemBus ? sd_bus_open_system(&bus_) : sd_bus_open_user(&bus_);
    if (r < 0) {
        bus_ = nullptr;
        const std::string why =
            std::string("cannot open the ") + which + " bus: " + std::strerror(-r);
        // Every attempt would fail with the same words, so a reason is logged only when it differs
        // from the last one.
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
    if (r >= 0) {
        r = WatchSignal("PointsChanged", &PointsBus::OnPointsChanged, changedMatch_);
    }
    if (r >= 0) {
        r = WatchSignal("EntriesLogged", &PointsBus::OnEntriesLogged, loggedMatch_);
    }
    if (r >= 0) {
        // Asked after the match on NameOwnerChanged: the bus handles the requests in order, so a
        // server that starts in between is seen by the one or the other. The other way round it
        // could be missed.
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

int PointsBus::WatchSignal(const char* member, sd_bus_message_handler_t handler, Slot& match) {
    // The sender is checked against the owner in the handler: a match on a well-known sender
    // name would be left to the bus alone.
    const std::string rule = std::string("type='signal',path='") + tlb::kPointsObjectPath +
                             "',interface='" + tlb::kPointsInterface + "',member='" + member + "'";
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_add_match_async(bus_, &slot, rule.c_str(), handler, nullptr, this);
    match.reset(slot);
    return r;
}

void PointsBus::Lost(const std::string& why) {
    // The failures are taken out first and called last, when the state is already that of a closed
    // bus. One that writes again at once then finds no bus and is told so, instead of changing
    // calls_ during the loop.
    std::vector<Failure> failed;
    for (auto& [key, call] : calls_) {
        failed.push_back(std::move(call->failure));
    }
    calls_.clear();
    pendingCall_.reset();
    ownerMatch_.reset();
    changedMatch_.reset();
    loggedMatch_.reset();
    if (bus_ != nullptr) {
        sd_bus_close_unref(bus_);
        bus_ = nullptr;
    }
    if (why != lastError_) {
        log_("the bus connection is lost: " + why);
        lastError_ = why;
    }
    reopenAt_ = Clock::now() + busBackoff_.Next();
    // No relisting while the bus is closed; the listing starts anew once the reopened bus names an
    // owner.
    relistAt_ = Clock::time_point::max();
    owner_.Forget();
    up_ = false;
    listener_.OnServerGone();
    for (const Failure& fail : failed) {
        fail("the bus connection was lost");
    }
}

// Takes the owner from both GetNameOwner and NameOwnerChanged; the latter carries an empty string
// when the name is given up. Where owner_ answers false, nothing is touched and no listing starts.
void PointsBus::OwnerIs(std::string_view owner) {
    const bool hadServer = owner_.Known();
    if (!owner_.OwnerIs(owner)) {
        return;
    }
    // The old server's listing must not be mixed with the new one's, so a listing under way is
    // cancelled. Calls in calls_ are left alone and end with their own reply, error or timeout.
    if (hadServer) {
        up_ = false;
        listed_.clear();
        pendingCall_.reset();
        relistAt_ = Clock::time_point::max();
        listener_.OnServerGone();
    }
    if (!owner_.Known()) {
        log_("waiting for the server");
        if (!hadServer) {
            listener_.OnServerGone();  // not there at all: the status says so
        }
        return;
    }
    // Forgetting the last error lets a new server's failure be logged even if it has the same
    // words as the old one's.
    lastError_.clear();
    listBackoff_.Reset();
    List();
}

void PointsBus::List() {
    StartListing("ListPoints", &PointsBus::OnListPoints, false);
}

void PointsBus::Read() {
    StartListing("ReadPoints", &PointsBus::OnReadPoints, true);
}

// Starts one step of a listing. Its slot replaces the one in pendingCall_, so at most one step is
// under way, and a call that cannot be sent is tried again later like one that was answered with
// an error.
void PointsBus::StartListing(const char* method, sd_bus_message_handler_t handler, bool noIDs) {
    sd_bus_message* m = NewCall(method);
    int r = m == nullptr ? -ENOTCONN : 0;
    if (r >= 0 && noIDs) {
        r = sd_bus_message_append(m, "aq", 0);  // no IDs: every point
    }
    sd_bus_slot* slot = nullptr;
    if (r >= 0) {
        // A timeout of 0 stands for the default of sd-bus; when it runs out, the handler gets an
        // error reply and the listing is retried.
        r = sd_bus_call_async(bus_, &slot, m, handler, this, 0);
    }
    // The pending call holds its own reference to the message. This also runs when NewCall gave
    // none, which sd-bus accepts.
    sd_bus_message_unref(m);
    if (r < 0) {
        RetryListing(std::string("cannot call ") + method + ": " + std::strerror(-r));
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
    // sd-bus returns errors as negative errno values, so the sign is turned for strerror.
    RetryListing(std::string(method) + ": unexpected answer: " + std::strerror(-readResult));
    return false;
}

void PointsBus::RetryListing(const std::string& why) {
    // When the server is already up, a failed relisting leaves the listener with the points it
    // has, and their changes go on arriving.
    if (!up_) {
        listener_.OnServerGone();  // a server whose points cannot be read is not there for writes
    }
    if (why != lastError_) {
        log_("the server's points cannot be read (" + why + "); trying again");
        lastError_ = why;
    }
    // Process starts again with ListPoints even if it was ReadPoints that failed, so the rows and
    // the readings come from the same round.
    relistAt_ = Clock::now() + listBackoff_.Next();
}

int PointsBus::OnNameOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    // The match already names sender and name, but the message is checked again before the owner
    // is changed on its word.
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) >= 0 &&
        client::ServerOwner::TellsOfServer(sd_bus_message_get_sender(m), name)) {
        static_cast<PointsBus*>(self)->OwnerIs(newOwner);
    }
    return 0;
}

int PointsBus::OnGetNameOwner(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* bus = static_cast<PointsBus*>(self);
    // Moved out first, so that pendingCall_ is free for the next call that this handler may start,
    // while the slot being served lives until the handler returns. The listing handlers do the
    // same.
    const Slot done = std::move(bus->pendingCall_);
    bus->busBackoff_.Reset();  // the bus answered: the connection works
    const char* owner = nullptr;
    // An error reply is the usual answer when nobody owns the name. Nothing is retried: the match
    // on NameOwnerChanged tells when the server comes.
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "s", &owner) < 0) {
        bus->log_("waiting for the server");
        bus->listener_.OnServerGone();  // not there: the status says so, and early sets are told
        return 0;
    }
    bus->OwnerIs(owner);
    return 0;
}

int PointsBus::OnListPoints(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* bus = static_cast<PointsBus*>(self);
    const Slot done = std::move(bus->pendingCall_);
    std::vector<PointConfigRow> points;
    if (!bus->ListingAnswered(m, "ListPoints") ||
        !bus->ListingRead(ReadPointList(m, points), "ListPoints")) {
        return 0;
    }
    // Held back until the readings are there too, since OnServerUp hands over both together.
    bus->listed_ = std::move(points);
    bus->Read();
    return 0;
}

int PointsBus::OnReadPoints(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* bus = static_cast<PointsBus*>(self);
    const Slot done = std::move(bus->pendingCall_);
    std::vector<PointValueRow> readings;
    if (!bus->ListingAnswered(m, "ReadPoints") ||
        !bus->ListingRead(ReadReadings(m, readings), "ReadPoints")) {
        return 0;
    }
    bus->up_ = true;
    bus->lastError_.clear();
    bus->listener_.OnServerUp(bus->listed_, readings);
    return 0;
}

int PointsBus::OnPointsChanged(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* bus = static_cast<PointsBus*>(self);
    const char* sender = sd_bus_message_get_sender(m);
    // Changes before the listing's readings are older than them.
    if (!bus->up_ || !bus->owner_.IsServer(sender)) {
        return 0;
    }
    std::vector<PointValueRow> readings;
    if (ReadReadings(m, readings) < 0) {
        return 0;
    }
    // The listener answers false when the readings do not fit the points it knows. While a listing
    // runs, pendingCall_ is set, so a burst of such signals starts only one.
    if (!bus->listener_.OnPointsChanged(readings) && !bus->pendingCall_) {
        bus->log_("the server's points have changed; listing them again");
        bus->List();
    }
    return 0;
}

int PointsBus::OnEntriesLogged(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* bus = static_cast<PointsBus*>(self);
    // Unlike changed points, log entries do not wait for up_: they need no listing, so those
    // written while one is running are handed on too.
    if (!bus->owner_.IsServer(sd_bus_message_get_sender(m))) {
        return 0;
    }
    std::vector<LogEntryRow> entries;
    if (ReadEntries(m, entries) >= 0) {
        bus->listener_.OnEntriesLogged(entries);
    }
    return 0;
}

int PointsBus::OnCallReply(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* call = static_cast<Call*>(self);
    PointsBus* bus = call->self;
    // The entry is there whenever this runs, because erasing a call also drops its slot and so
    // cancels the callback. A timeout comes here as well, as an error reply from sd-bus.
    const auto it = bus->calls_.find(call->key);
    // Out of the table before the answer is handed on: what that does may call again.
    const std::unique_ptr<Call> owned = std::move(it->second);
    bus->calls_.erase(it);
    const sd_bus_error* e = sd_bus_message_get_error(m);
    if (e != nullptr) {
        owned->failure("the server did not answer: " + ErrorText(e));
    } else {
        owned->answer(m);
    }
    return 0;
}

sd_bus_message* PointsBus::NewCall(const char* method) {
    if (bus_ == nullptr || !owner_.Known()) {
        return nullptr;
    }
    sd_bus_message* m = nullptr;
    // Addressed to the owner's unique name and not to the well-known one, so that a call meant for
    // one server cannot reach another that has taken the name meanwhile.
    if (sd_bus_message_new_method_call(bus_, &m, owner_.Owner().c_str(), tlb::kPointsObjectPath,
                                       tlb::kPointsInterface, method) < 0) {
        return nullptr;
    }
    // A client waits for its server; it never starts one through bus activation.
    sd_bus_message_set_auto_start(m, 0);
    return m;
}

// Takes over the caller's reference to m, whatever happens. If sending fails, failure is called
// before Send returns and nothing is entered in calls_.
void PointsBus::Send(sd_bus_message* m, uint64_t timeoutUs, Answer answer, Failure failure) {
    auto call = std::make_unique<Call>();
    call->self = this;
    call->key = nextCall_++;
    call->answer = std::move(answer);
    call->failure = std::move(failure);
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_call_async(bus_, &slot, m, &PointsBus::OnCallReply, call.get(), timeoutUs);
    sd_bus_message_unref(m);
    if (r < 0) {
        call->failure(std::string("the call failed: ") + std::strerror(-r));
        return;
    }
    call->slot.reset(slot);
    // Entering it after sending is early enough: replies are handed out only by sd_bus_process,
    // not by the call that sends.
    calls_.emplace(call->key, std::move(call));
}

// done may run before Write returns, when there is no server or the call cannot be sent; otherwise
// it runs later from Process or Lost. Callers must be ready for both.
void PointsBus::Write(uint16_t ID, bool raw, double value, uint64_t rawValue, WriteDone done) {
    sd_bus_message* m = NewCall(raw ? "WriteRaw" : "Write");
    if (m == nullptr) {
        done({.reason = "the server is not running"});
        return;
    }
    const int r = raw ? sd_bus_message_append(m, "qt", ID, rawValue)
                      : sd_bus_message_append(m, "qd", ID, value);
    if (r < 0) {
        sd_bus_message_unref(m);
        done({.reason = std::string("the call failed: ") + std::strerror(-r)});
        return;
    }
    Send(
        m, kWriteTimeoutUs,
        [done](sd_bus_message* answer) {
            int ok = 0;
            const char* reason = nullptr;
            // Only a reply that was understood sets answered, so the server's refusal (ok false
            // with its reason) can be told from a missing answer. After a timeout it stays open
            // whether the slave took the value.
            if (sd_bus_message_read(answer, "bs", &ok, &reason) < 0) {
                done({.reason = "the server's answer was not understood"});
            } else {
                done({.answered = true, .ok = ok != 0, .reason = reason});
            }
        },
        [done](const std::string& why) { done({.reason = why}); });
}

void PointsBus::GetStatistics(StatisticsDone done) {
    sd_bus_message* m = NewCall("GetStatistics");
    if (m == nullptr) {
        done(std::nullopt, "the server is not running");
        return;
    }
    Send(
        m, kTableTimeoutUs,
        [done](sd_bus_message* answer) {
            Statistics s;
            // The ports come before the slaves in the message and must be read in that order, each
            // reader leaving the message just behind its own array.
            int r = ReadPortStatistics(answer, s.ports);
            if (r >= 0) {
                r = ReadSlaveStatistics(answer, s.slaves);
            }
            if (r < 0) {
                done(std::nullopt, "the server's statistics were not understood");
            } else {
                done(std::move(s), "");
            }
        },
        [done](const std::string& why) { done(std::nullopt, why); });
}

void PointsBus::RecentEntries(uint32_t count, EntriesDone done) {
    sd_bus_message* m = NewCall("RecentEntries");
    if (m == nullptr) {
        done(std::nullopt, "the server is not running");
        return;
    }
    const int r = sd_bus_message_append(m, "u", count);
    if (r < 0) {
        sd_bus_message_unref(m);
        done(std::nullopt, std::string("the call failed: ") + std::strerror(-r));
        return;
    }
    Send(
        m, kTableTimeoutUs,
        [done](sd_bus_message* answer) {
            std::vector<LogEntryRow> entries;
            // Entries read before an error are dropped with the rest, so the caller gets the whole
            // answer or none of it.
            if (ReadEntries(answer, entries) < 0) {
                done(std::nullopt, "the server's log entries were not understood");
            } else {
                done(std::move(entries), "");
            }
        },
        [done](const std::string& why) { done(std::nullopt, why); });
}

int PointsBus::Fd() const {
    // poll skips a negative descriptor, so the caller can keep the same entry in its array while
    // the bus is closed.
    return bus_ == nullptr ? -1 : sd_bus_get_fd(bus_);
}

short PointsBus::PollEvents() const {
    if (bus_ == nullptr) {
        return 0;
    }
    const int events = sd_bus_get_events(bus_);
    // The bits are those of poll and change with what sd-bus has left to send, so they must be
    // asked for before each wait.
    return events < 0 ? 0 : static_cast<short>(events);
}

Clock::time_point PointsBus::Deadline() const {
    if (bus_ == nullptr) {
        // With the bus closed only the next attempt matters; relistAt_ is then at its maximum,
        // which means no relisting is due.
        return reopenAt_;
    }
    Clock::time_point deadline = relistAt_;
    uint64_t usec = 0;
    // UINT64_MAX means that sd-bus waits for nothing. Messages already read but not yet handled
    // give a time that has passed, so the next poll returns at once.
    if (sd_bus_get_timeout(bus_, &usec) > 0 && usec != UINT64_MAX) {
        // sd-bus gives CLOCK_MONOTONIC, which is the steady clock's.
        deadline = std::min(deadline, Clock::time_point(std::chrono::microseconds(usec)));
    }
    return deadline;
}

// Has to be called after every wait, not only when the descriptor is ready: the timeouts of calls,
// the relisting and the reopening are noticed only here.
void PointsBus::Process() {
    const auto now = Clock::now();
    if (bus_ == nullptr) {
        if (now >= reopenAt_ && !Open()) {
            reopenAt_ = now + busBackoff_.Next();
        }
        return;
    }
    if (relistAt_ <= now) {
        // Cleared before List, because a listing that cannot be sent sets a new time at once,
        // which clearing afterwards would wipe out.
        relistAt_ = Clock::time_point::max();
        if (owner_.Known() && !pendingCall_) {
            List();
        }
    }
    // A bounded number of messages at a time, so the broker's events are never starved; what
    // is left makes the next timeout zero.
    for (int i = 0; i < 256 && bus_ != nullptr; ++i) {
        // A positive result means that something was handled and more may follow, 0 that nothing
        // is left to do, and a negative one that the connection no longer works.
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            Lost(std::strerror(-r));
            return;
        }
        if (r == 0) {
            break;
        }
    }
    // A connection can also be closed without sd_bus_process returning an error; without this
    // check no reopening would be scheduled.
    if (bus_ != nullptr && !sd_bus_is_open(bus_)) {
        Lost("closed");
    }
}

}  // namespace velkaro::client
