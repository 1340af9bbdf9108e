/*
 * Bridges libdbus to a Qt event loop. The library's watches and timeouts become socket notifiers
 * and timers; each of their events goes through Handled, which lets the library do its input or
 * output and then has Process pop the queued messages. Process passes each to Dispatch, which
 * wraps a method call in a BusCall and finds its handler by path, or compares a signal with the
 * subscriptions. Messages read outside such an event, as during a blocking request to the bus,
 * raise no further socket event, so the zero-delay timer pending_ runs Process for them. Answers
 * travel back through the BusCall, which holds only a weak pointer to the connection.
 */
#include "bus/BusConnection.h"

#include <exception>
#include <set>
#include <utility>

#include "automation/TypeLibrary.h"
#include "base/BusText.h"

namespace velkaro {

namespace {

// libdbus returns null for a header field the message does not carry, such as a call that names no
// interface, and a string_view must not be built from a null pointer. Absent fields therefore read
// as empty texts.
std::string_view View(const char* text) {
    return text != nullptr ? std::string_view(text) : std::string_view();
}

// What an error answer quotes of the caller's message. A call may be as long as the bus allows,
// and an answer that quoted all of it and more would not fit: the bus would then drop the
// server's connection, and with it every client's objects. Member, interface and signature are
// short by the protocol; an object path is not.
std::string Quoted(std::string_view text) {
    // Counted in bytes: a path of 300 bytes is quoted as its first 256 and three dots, 259 in all.
    // Object paths are plain ASCII by the protocol, so the cut cannot split a character.
    constexpr std::size_t kLongest = 256;
    return text.size() <= kLongest ? std::string(text)
                                   : std::string(text.substr(0, kLongest)) + "...";
}

// A libdbus error, freed when it goes.
struct Failure {
    Failure() { dbus_error_init(&error); }
    ~Failure() { dbus_error_free(&error); }
    // A DBusError owns its message text, so a copy would have it freed twice.
    Failure(const Failure&) = delete;
    Failure& operator=(const Failure&) = delete;
    std::string Text() const { return error.message != nullptr ? error.message : "no memory"; }
    DBusError error;
};

constexpr char kDropped[] = "The call was dropped unanswered";

}  // namespace

// The call.

BusCall::BusCall(BusMessagePtr message, QPointer<BusConnection> connection)
    : message_(std::move(message)),
      connection_(std::move(connection)),
      path_(View(dbus_message_get_path(message_.get()))),
      interface_(View(dbus_message_get_interface(message_.get()))),
      member_(View(dbus_message_get_member(message_.get()))),
      signature_(View(dbus_message_get_signature(message_.get()))),
      sender_(View(dbus_message_get_sender(message_.get()))) {}

// The views can be copied as they stand: they point into the message, which stays where it is on
// the heap while its ownership moves. The source is left with a null message_, so it counts as
// answered and its destructor sends nothing.
BusCall::BusCall(BusCall&& other) noexcept
    : message_(std::move(other.message_)),
      answered_(other.answered_),
      connection_(std::move(other.connection_)),
      path_(other.path_),
      interface_(other.interface_),
      member_(other.member_),
      signature_(other.signature_),
      sender_(other.sender_) {}

BusCall& BusCall::operator=(BusCall&& other) noexcept {
    if (this != &other) {
        // The call held so far must be answered before anything is overwritten, because the error
        // is built from the old message_ and sent through the old connection_. If that call was
        // answered or moved from, this does nothing.
        ReplyError(DBUS_ERROR_FAILED, kDropped);
        message_ = std::move(other.message_);
        answered_ = other.answered_;
        connection_ = std::move(other.connection_);
        path_ = other.path_;
        interface_ = other.interface_;
        member_ = other.member_;
        signature_ = other.signature_;
        sender_ = other.sender_;
    }
    return *this;
}

BusCall::~BusCall() {
    // Does nothing for a call that was answered, moved from or sent with the no-reply flag, so
    // only a call that was really forgotten produces an error.
    ReplyError(DBUS_ERROR_FAILED, kDropped);
}

bool BusCall::Calls(std::string_view interface, std::string_view member) const {
    return Member() == member && (Interface().empty() || Interface() == interface);
}

// Leaves answered_ false when it returns a message; only Send sets it. That order lets Reply(fill)
// fall back to ReplyError when fill fails. When the caller wants no answer or memory has run out,
// the call is marked answered here, so later attempts end at once.
BusMessagePtr BusCall::NewReply() {
    if (Answered()) {
        return nullptr;
    }
    if (dbus_message_get_no_reply(message_.get())) {
        answered_ = true;
        return nullptr;
    }
    BusMessagePtr reply(dbus_message_new_method_return(message_.get()));
    if (!reply) {
        answered_ = true;  // out of memory: nothing more can be done for this caller
    }
    return reply;
}

void BusCall::Reply() {
    const BusMessagePtr reply = NewReply();
    if (reply) {
        Send(reply.get());
    }
}

void BusCall::ReplyError(const char* name, const std::string& text) {
    if (Answered()) {
        return;
    }
    if (dbus_message_get_no_reply(message_.get())) {
        answered_ = true;
        return;
    }
    // Error texts may carry an exception's what(), which can hold any bytes, while a D-Bus string
    // has to be UTF-8; the text goes through ValidUtf8 before libdbus gets it.
    const BusMessagePtr reply(
        dbus_message_new_error(message_.get(), name, ValidUtf8(text).c_str()));
    if (reply == nullptr) {
        answered_ = true;  // out of memory: nothing more can be done for this caller
        return;
    }
    Send(reply.get());
}

void BusCall::Send(DBusMessage* reply) {
    // Marked before sending and whatever the outcome: once the connection object is gone the
    // QPointer is null, the answer is dropped and the call still counts as done.
    answered_ = true;
    if (connection_) {
        connection_->Send(reply);
    }
}

// On a mismatch the error has already been sent, so a caller only has to return when this is
// false. The comparison is exact: "s" does not match "ss", and an empty signature means no
// arguments.
bool BusCall::TakesSignature(std::string_view signature) {
    if (Signature() == signature) {
        return true;
    }
    ReplyError(DBUS_ERROR_INVALID_ARGS,
               "Method '" + std::string(Member()) + "' takes arguments of signature '" +
                   std::string(signature) + "', not '" + std::string(Signature()) + "'");
    return false;
}

void BusCall::RefuseUnknownMethod(std::initializer_list<std::string_view> interfaces) {
    const std::string_view named = Interface();
    // A call may leave its interface out. It then cannot name a wrong one, so it counts as known
    // and gets UnknownMethod with an empty interface in the text.
    bool known = named.empty();
    for (const std::string_view interface : interfaces) {
        known = known || interface == named;
    }
    if (!known) {
        ReplyError(DBUS_ERROR_UNKNOWN_INTERFACE, "No such interface '" + std::string(named) +
                                                     "' at object path '" + Quoted(Path()) + "'");
        return;
    }
    ReplyError(DBUS_ERROR_UNKNOWN_METHOD, "No such method '" + std::string(Member()) +
                                              "' in interface '" + std::string(named) +
                                              "' at object path '" + Quoted(Path()) +
                                              "' (signature '" + std::string(Signature()) + "')");
}

void BusCall::RefuseUnknownObject() {
    ReplyError(DBUS_ERROR_UNKNOWN_OBJECT, "No such object path '" + Quoted(Path()) + "'");
}

// The connection.

std::unique_ptr<BusConnection> BusConnection::Open(BusKind bus) {
    // A failed connection still yields an object: connection_ is null, Error() holds the reason,
    // and Connected() is false. The pointer returned is not null, so callers have to ask
    // Connected().
    Failure failure;
    // A connection of the server's own: a client library in the same process keeps its own.
    DBusConnection* connection = dbus_bus_get_private(
        bus == BusKind::System ? DBUS_BUS_SYSTEM : DBUS_BUS_SESSION, &failure.error);
    return std::unique_ptr<BusConnection>(
        new BusConnection(connection, connection == nullptr ? failure.Text() : ""));
}

std::unique_ptr<BusConnection> BusConnection::OpenAddress(const std::string& address) {
    Failure failure;
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &failure.error);
    // Unlike dbus_bus_get_private, opening by address does not say Hello to the bus, and without
    // that the connection has no unique name. If registering fails, the private connection must be
    // closed before its last reference is dropped, as libdbus demands.
    if (connection != nullptr && !dbus_bus_register(connection, &failure.error)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        connection = nullptr;
    }
    return std::unique_ptr<BusConnection>(
        new BusConnection(connection, connection == nullptr ? failure.Text() : ""));
}

BusConnection::BusConnection(DBusConnection* connection, std::string error)
    : connection_(connection), error_(std::move(error)) {
    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, &BusConnection::Process);
    if (connection_ != nullptr) {
        Attach();
    }
}

BusConnection::~BusConnection() {
    if (connection_ == nullptr) {
        return;
    }
    // What is queued (the last answers, the release of the name) still goes out.
    dbus_connection_flush(connection_);
    // The callbacks carry this as a raw pointer, so they are taken out before the connection is
    // closed. Replacing the watch and timeout functions makes libdbus call the old remove
    // functions for what it still holds; that needs watches_ and timeouts_ alive, as they are in
    // the destructor's body.
    dbus_connection_set_dispatch_status_function(connection_, nullptr, nullptr, nullptr);
    dbus_connection_set_watch_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
    dbus_connection_set_timeout_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
}

void BusConnection::Attach() {
    // The server lives on when the bus goes: polling needs no clients.
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    dbus_connection_set_watch_functions(
        connection_,
        [](DBusWatch* w, void* self) -> dbus_bool_t {
            static_cast<BusConnection*>(self)->AddWatch(w);
            return TRUE;
        },
        [](DBusWatch* w, void* self) { static_cast<BusConnection*>(self)->RemoveWatch(w); },
        [](DBusWatch* w, void* self) { static_cast<BusConnection*>(self)->ToggleWatch(w); }, this,
        nullptr);
    dbus_connection_set_timeout_functions(
        connection_,
        [](DBusTimeout* t, void* self) -> dbus_bool_t {
            static_cast<BusConnection*>(self)->AddTimeout(t);
            return TRUE;
        },
        [](DBusTimeout* t, void* self) { static_cast<BusConnection*>(self)->RemoveTimeout(t); },
        [](DBusTimeout* t, void* self) { static_cast<BusConnection*>(self)->ToggleTimeout(t); },
        this, nullptr);
    // Called inside the library when messages come to wait in its queue: they are taken from
    // the event loop, never from inside the library.
    dbus_connection_set_dispatch_status_function(
        connection_,
        [](DBusConnection*, DBusDispatchStatus status, void* self) {
            auto* connection = static_cast<BusConnection*>(self);
            // While handling_ is set, Handled is about to run Process itself, so a timer would be
            // superfluous. An active timer is left alone, as one run empties the whole queue.
            if (status == DBUS_DISPATCH_DATA_REMAINS && !connection->handling_ &&
                !connection->pending_.isActive()) {
                connection->pending_.start(0);
            }
        },
        this, nullptr);
    // Registering with the bus waits for an answer and may read other messages along with it. They
    // were queued before the status function was set, so nothing would announce them.
    pending_.start(0);
}

bool BusConnection::Connected() const {
    return connection_ != nullptr && dbus_connection_get_is_connected(connection_);
}

std::string BusConnection::UniqueName() const {
    return connection_ != nullptr ? std::string(View(dbus_bus_get_unique_name(connection_)))
                                  : std::string();
}

void BusConnection::AddWatch(DBusWatch* watch) {
    const int fd = dbus_watch_get_unix_fd(watch);
    const unsigned int flags = dbus_watch_get_flags(watch);
    std::vector<QSocketNotifier*>& notifiers = watches_[watch];
    // A notifier watches for one kind of event only, so a watch with both flags gets two. The flag
    // is copied into the lambda, because the list it comes from is gone when the event fires.
    for (const auto& [flag, type] : {std::pair{DBUS_WATCH_READABLE, QSocketNotifier::Read},
                                     std::pair{DBUS_WATCH_WRITABLE, QSocketNotifier::Write}}) {
        if ((flags & flag) == 0) {
            continue;
        }
        auto* notifier = new QSocketNotifier(fd, type, this);
        notifier->setEnabled(dbus_watch_get_enabled(watch));
        connect(notifier, &QSocketNotifier::activated, this,
                [this, watch, flag = flag] { Handled([&] { dbus_watch_handle(watch, flag); }); });
        notifiers.push_back(notifier);
    }
}

void BusConnection::RemoveWatch(DBusWatch* watch) {
    const auto found = watches_.find(watch);
    if (found == watches_.end()) {
        return;
    }
    // The library may remove a watch while its notifier's event is being handled.
    for (QSocketNotifier* notifier : found->second) {
        // deleteLater takes effect only back in the event loop. Until then an enabled notifier
        // could still fire and hand the library a watch it has freed.
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    watches_.erase(found);
}

// The library switches watches on and off as it needs them. A socket is writable nearly all the
// time, so a write notifier left enabled with nothing to send would keep the event loop spinning.
void BusConnection::ToggleWatch(DBusWatch* watch) {
    const auto found = watches_.find(watch);
    if (found != watches_.end()) {
        for (QSocketNotifier* notifier : found->second) {
            notifier->setEnabled(dbus_watch_get_enabled(watch));
        }
    }
}

void BusConnection::AddTimeout(DBusTimeout* timeout) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this,
            [this, timeout] { Handled([&] { dbus_timeout_handle(timeout); }); });
    timeouts_[timeout] = timer;
    // Sets the interval and starts the timer if the timeout is enabled. The entry must be in
    // timeouts_ first, since ToggleTimeout looks it up there. The timer repeats until the library
    // disables or removes the timeout.
    ToggleTimeout(timeout);
}

void BusConnection::RemoveTimeout(DBusTimeout* timeout) {
    const auto found = timeouts_.find(timeout);
    if (found != timeouts_.end()) {
        found->second->stop();
        found->second->deleteLater();
        timeouts_.erase(found);
    }
}

void BusConnection::ToggleTimeout(DBusTimeout* timeout) {
    const auto found = timeouts_.find(timeout);
    if (found == timeouts_.end()) {
        return;
    }
    if (dbus_timeout_get_enabled(timeout)) {
        found->second->start(dbus_timeout_get_interval(timeout));
    } else {
        found->second->stop();
    }
}

// Handles every message that waits in the library's queue, in order.
void BusConnection::Process() {
    if (connection_ == nullptr) {
        return;
    }
    // A handler may destroy this connection. The QPointer then turns null, and the loop has to
    // leave without touching a member, connection_ and pending_ included. A handler that runs the
    // event loop may also enter Process again; the inner run takes the waiting messages and the
    // outer one carries on with whatever is left.
    const QPointer<BusConnection> alive(this);
    while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        Dispatch(BusMessagePtr(message));
        if (!alive) {
            return;
        }
    }
    pending_.stop();
}

void BusConnection::Lost() {
    if (error_.empty()) {
        error_ = "the bus connection was lost";
        emit Disconnected();
    }
}

void BusConnection::Dispatch(BusMessagePtr message) {
    switch (dbus_message_get_type(message.get())) {
        case DBUS_MESSAGE_TYPE_METHOD_CALL:
            DispatchCall(std::move(message));
            break;
        case DBUS_MESSAGE_TYPE_SIGNAL:
            // The signal is only lent: its reference is released when Dispatch returns, so a
            // handler that wants to keep the message must take a reference of its own.
            DispatchSignal(message.get());
            break;
        default:
            break;  // answers to calls that no longer wait for them
    }
}

void BusConnection::DispatchCall(BusMessagePtr message) {
    // A call may let the event loop run (a restart's pause). Calls that have been read already
    // then wait in the library's queue, where no socket event announces them: the timer does.
    if (!pending_.isActive() &&
        dbus_connection_get_dispatch_status(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
        pending_.start(0);
    }
    // If the handler moves the call out to answer it later, this local is left empty and its
    // destructor is silent. If the handler neither answers nor moves it, the destructor sends the
    // error at the end of this function.
    BusCall call(std::move(message), this);
    // Tested before the object lookup, so Peer calls are answered on paths with and without an
    // object, and no handler gets to see them.
    if (call.Interface() == DBUS_INTERFACE_PEER) {
        AnswerPeer(call);
        return;
    }
    const Object* object = FindObject(call.Path());
    if (object == nullptr) {
        if (call.Calls(kIntrospectableInterface, "Introspect")) {
            IntrospectNode(call);
        } else {
            call.RefuseUnknownObject();
        }
        return;
    }
    // This copy keeps the handler alive while it runs, even if it removes its own object. The
    // object pointer may dangle after that and must not be used once the handler has been called.
    const std::shared_ptr<const CallHandler> handler = object->handler;
    try {
        (*handler)(call);
    } catch (const std::exception& e) {
        // Has no effect if the handler had answered or moved the call before it threw.
        call.ReplyError(DBUS_ERROR_FAILED, e.what());
    }
}

// Ping and GetMachineId, which every connection answers on every path.
void BusConnection::AnswerPeer(BusCall& call) {
    if (call.Member() == "Ping") {
        if (call.TakesSignature("")) {
            call.Reply();
        }
    } else if (call.Member() == "GetMachineId") {
        Failure failure;
        char* id = dbus_try_get_local_machine_id(&failure.error);
        if (id == nullptr) {
            call.ReplyError(DBUS_ERROR_FAILED, failure.Text());
        } else if (call.TakesSignature("")) {
            // The fill function runs inside Reply and libdbus copies the string into the message,
            // so the id can be freed right after, on the refused path too.
            call.Reply([id](DBusMessageIter* out) {
                return dbus_message_iter_append_basic(out, DBUS_TYPE_STRING, &id) != 0;
            });
        }
        dbus_free(id);
    } else {
        call.RefuseUnknownMethod({DBUS_INTERFACE_PEER});
    }
}

void BusConnection::DispatchSignal(DBusMessage* message) {
    // Made by the library itself: it refuses a message off the socket that names the local
    // interface, so no other connection can send this one.
    if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
        Lost();
        return;
    }
    // The bus writes the sender of every message it passes on; the sender cannot choose it.
    const std::string_view sender = View(dbus_message_get_sender(message));
    const std::string_view path = View(dbus_message_get_path(message));
    const std::string_view interface = View(dbus_message_get_interface(message));
    const std::string_view member = View(dbus_message_get_member(message));
    // Goes by index and reads the size each time, because a handler that subscribes may make the
    // vector reallocate. For the same reason s is not used after the handler has run. A matching
    // subscription added by a handler is served in this same pass.
    for (std::size_t i = 0; i < subscriptions_.size(); ++i) {
        const Subscription& s = subscriptions_[i];
        if (s.sender == sender && s.path == path && s.interface == interface &&
            s.member == member) {
            const SignalHandler handler = s.handler;  // a handler may subscribe more
            handler(message);
        }
    }
}

const BusConnection::Object* BusConnection::FindObject(std::string_view path) const {
    const auto exact = objects_.find(path);
    if (exact != objects_.end()) {
        return &exact->second;
    }
    // Without an exact match the nearest object above that takes its subtree wins. For "/a/b/c"
    // the search tries "/a/b", then "/a", and ends when the slash found is the leading one. An
    // object above without subtree is passed over and does not stop the search.
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        const auto above = objects_.find(path.substr(0, slash));
        if (above != objects_.end() && above->second.subtree) {
            return &above->second;
        }
    }
    return nullptr;
}

// Introspect on a path where no object is: the standard interfaces and the next step towards
// each object below it, as any node of the tree answers; UnknownObject when none is below.
void BusConnection::IntrospectNode(BusCall& call) const {
    const std::string_view path = call.Path();
    // The closing slash keeps "/a/bc" from counting as a child of "/a/b". With objects at
    // "/a/b/c", "/a/b/d" and "/a/e", a call on "/a" yields the children "b" and "e"; the set
    // merges the repeated "b".
    const std::string prefix = path == "/" ? "/" : std::string(path) + "/";
    std::set<std::string> children;
    for (const auto& entry : objects_) {
        const std::string_view objectPath = entry.first;
        if (objectPath.size() > prefix.size() && objectPath.starts_with(prefix)) {
            const std::string_view rest = objectPath.substr(prefix.size());
            children.emplace(rest.substr(0, rest.find('/')));
        }
    }
    if (children.empty()) {
        call.RefuseUnknownObject();
        return;
    }
    if (call.TakesSignature("")) {
        const std::string xml =
            NodeIntrospection(std::vector<std::string>(children.begin(), children.end()));
        call.Reply([&xml](DBusMessageIter* out) {
            const char* text = xml.c_str();
            return dbus_message_iter_append_basic(out, DBUS_TYPE_STRING, &text) != 0;
        });
    }
}

bool BusConnection::AddObject(const std::string& path, CallHandler handler, bool subtree) {
    // A taken path keeps its present handler and subtree flag, since try_emplace changes nothing
    // then.
    return objects_
        .try_emplace(path, Object{std::make_shared<const CallHandler>(std::move(handler)), subtree})
        .second;
}

void BusConnection::RemoveObject(const std::string& path) {
    const auto found = objects_.find(path);
    if (found != objects_.end()) {
        objects_.erase(found);
    }
}

bool BusConnection::AddSignalHandler(const char* sender, const char* path, const char* interface,
                                     const char* member, SignalHandler handler) {
    if (!Connected()) {
        return false;
    }
    const std::string rule = std::string("type='signal',sender='") + sender + "',path='" + path +
                             "',interface='" + interface + "',member='" + member + "'";
    Failure failure;
    // Passing an error makes this call wait for the bus's verdict. Signals that arrive meanwhile
    // stay in the library's queue until the event loop runs the timer, by which time the
    // subscription is stored, so they still reach the handler.
    dbus_bus_add_match(connection_, rule.c_str(), &failure.error);
    pending_.start(0);  // what came in meanwhile
    if (dbus_error_is_set(&failure.error)) {
        error_ = failure.Text();
        return false;
    }
    subscriptions_.push_back({sender, path, interface, member, std::move(handler)});
    return true;
}

bool BusConnection::RequestName(const char* name, std::string* error) {
    auto fail = [error](std::string why) {
        if (error != nullptr) {
            *error = std::move(why);
        }
        return false;
    };
    if (!Connected()) {
        return fail(error_);
    }
    Failure failure;
    // Never queued behind another owner, and never handed to a later one.
    const int answer =
        dbus_bus_request_name(connection_, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &failure.error);
    pending_.start(0);  // what came in meanwhile
    if (answer < 0) {
        return fail(failure.Text());
    }
    // Asking again for a name this connection already owns counts as success.
    if (answer != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER &&
        answer != DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER) {
        return fail(std::string("the name ") + name + " is held by another process");
    }
    return true;
}

void BusConnection::ReleaseName(const char* name) {
    const BusMessagePtr call(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                          DBUS_INTERFACE_DBUS, "ReleaseName"));
    if (call != nullptr &&
        dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
        // No answer is asked for, so releasing does not wait for the bus. The call is only queued
        // here and leaves with the other outgoing messages, at the latest in the destructor's
        // flush.
        dbus_message_set_no_reply(call.get(), TRUE);
        Send(call.get());
    }
}

bool BusConnection::Send(DBusMessage* message) {
    // libdbus takes a reference of its own for its queue, so the caller keeps and releases its own
    // as before. True means queued, not delivered.
    return Connected() && dbus_connection_send(connection_, message, nullptr);
}

bool BusConnection::Sending() const {
    return Connected() && dbus_connection_has_messages_to_send(connection_) != 0;
}

}  // namespace velkaro
