// The server's connection to the bus (libdbus), dispatched by the main thread's event loop: its
// socket and timeouts are watched by the Qt loop, every message is read, answered and sent on
// the main thread, and no thread of the bus library's own exists. Objects of the server
// register here and answer their calls themselves; the connection answers what belongs to no
// object: Peer, Introspect on the nodes above the objects, and the bus's UnknownObject.
//
// Each message is taken off the library's queue and handled outside the library, so a method
// may let the event loop run (a restart's pause): calls that arrive meanwhile are served
// nested, one at a time, as they are between events.
#pragma once

#include <dbus/dbus.h>

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "automation/Registration.h"

namespace velkaro {

class BusConnection;

struct BusMessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
// One reference to a message.
using BusMessagePtr = std::unique_ptr<DBusMessage, BusMessageUnref>;

inline constexpr char kIntrospectableInterface[] = DBUS_INTERFACE_INTROSPECTABLE;

// A method call to one of the connection's objects. It is answered once: now, in the handler,
// or later on the main thread by whoever has moved it out of the handler's hands (a write that
// is answered when the slave has confirmed it). A call that is destroyed unanswered gets the
// error Failed, so that no client waits for an answer that never comes.
class BusCall {
  public:
    BusCall(BusMessagePtr message, QPointer<BusConnection> connection);
    BusCall(BusCall&& other) noexcept;
    BusCall& operator=(BusCall&& other) noexcept;
    ~BusCall();

    // The call, to read its arguments with dbus_message_iter_init and the like; it lives as
    // long as this does, answered or not.
    DBusMessage* message() const { return message_.get(); }
    std::string_view Path() const { return path_; }
    std::string_view Interface() const { return interface_; }  // empty when none was named
    std::string_view Member() const { return member_; }
    std::string_view Signature() const { return signature_; }
    // The unique name of the caller's connection, as the bus wrote it: a caller cannot name
    // another.
    std::string_view Sender() const { return sender_; }
    // This member, of this interface or of none named.
    bool Calls(std::string_view interface, std::string_view member) const;
    bool Answered() const { return answered_ || !message_; }

    // Answers with what fill appends through its iterator: fill(DBusMessageIter* out) calls
    // dbus_message_iter_append_basic and the like, and returns false when that fails, which
    // answers Failed instead.
    template <class Fill>
    void Reply(const Fill& fill) {
        const BusMessagePtr reply = NewReply();
        if (!reply) {
            return;
        }
        DBusMessageIter out;
        dbus_message_iter_init_append(reply.get(), &out);
        if (fill(&out)) {
            Send(reply.get());
        } else {
            ReplyError(DBUS_ERROR_FAILED, "The answer could not be built");
        }
    }
    // An empty answer.
    void Reply();
    void ReplyError(const char* name, const std::string& text);

    // The bus's own errors. TakesSignature: false, with InvalidArgs answered, when the
    // arguments are not of that signature.
    bool TakesSignature(std::string_view signature);
    // UnknownInterface for an interface named that the object has not, else UnknownMethod.
    void RefuseUnknownMethod(std::initializer_list<std::string_view> interfaces);
    // UnknownObject, quoting at most the first 256 characters of the path.
    void RefuseUnknownObject();

  private:
    // The answer to fill; null when none is sent: answered already, or no answer wanted.
    BusMessagePtr NewReply();
    void Send(DBusMessage* reply);

    BusMessagePtr message_;  // null once moved from
    bool answered_ = false;
    QPointer<BusConnection> connection_;
    // The call's header, read once; the texts live in the message.
    std::string_view path_, interface_, member_, signature_, sender_;
};

class BusConnection : public QObject {
    Q_OBJECT

  public:
    // The session bus, or the system bus for BusKind::System.
    static std::unique_ptr<BusConnection> Open(BusKind bus);
    // The bus at that address (a bus of a test's own).
    static std::unique_ptr<BusConnection> OpenAddress(const std::string& address);
    ~BusConnection() override;
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    bool Connected() const;
    // Why the connection failed or was lost.
    const std::string& Error() const { return error_; }
    std::string UniqueName() const;

    using CallHandler = std::function<void(BusCall& call)>;
    // Hands every method call to path to handler, and with subtree every call below it too;
    // the handler answers each one itself, Introspect and errors included. False when the
    // path is taken.
    bool AddObject(const std::string& path, CallHandler handler, bool subtree = false);
    void RemoveObject(const std::string& path);

    using SignalHandler = std::function<void(DBusMessage* signal)>;
    // Subscribes to a signal of the bus daemon or of another connection, and hands each one to
    // handler on the main thread. False, with the reason in Error(), when the bus refuses.
    // sender is the daemon's name (org.freedesktop.DBus) or a connection's unique name, as
    // signals carry them: a signal of another sender is never handed over, since anyone on the
    // bus may send a signal straight to this connection, past the match rule, under any path,
    // interface and member.
    bool AddSignalHandler(const char* sender, const char* path, const char* interface,
                          const char* member, SignalHandler handler);

    // Takes a well-known name, never queued, never replacing another owner. False, with the
    // reason in error, when the bus refuses or another connection holds it.
    bool RequestName(const char* name, std::string* error);
    void ReleaseName(const char* name);

    // Sends a message (a signal made with dbus_message_new_signal, a call) from the main thread
    // at any time; what does not fit the socket at once goes out as the socket takes it. False
    // when the connection is gone.
    bool Send(DBusMessage* message);
    // Messages sent wait for the socket: the bus reads more slowly than they come.
    bool Sending() const;

  signals:
    // The bus closed the connection or it broke; nothing more is received or sent.
    void Disconnected();

  private:
    struct Object {
        std::shared_ptr<const CallHandler> handler;  // shared: a handler may remove its object
        bool subtree;
    };
    struct Subscription {
        std::string sender, path, interface, member;
        SignalHandler handler;
    };

    BusConnection(DBusConnection* connection, std::string error);
    void Attach();
    void Process();
    void Dispatch(BusMessagePtr message);
    void DispatchCall(BusMessagePtr message);
    void DispatchSignal(DBusMessage* message);
    // Lets the library handle an event of its socket or timer, then takes what it queued.
    template <class Handle>
    void Handled(const Handle& handle) {
        handling_ = true;
        handle();
        handling_ = false;
        Process();
    }
    void Lost();
    const Object* FindObject(std::string_view path) const;
    void IntrospectNode(BusCall& call) const;
    static void AnswerPeer(BusCall& call);

    // The library's watches and timeouts, kept as notifiers and timers of the event loop.
    void AddWatch(DBusWatch* watch);
    void RemoveWatch(DBusWatch* watch);
    void ToggleWatch(DBusWatch* watch);
    void AddTimeout(DBusTimeout* timeout);
    void RemoveTimeout(DBusTimeout* timeout);
    void ToggleTimeout(DBusTimeout* timeout);

    DBusConnection* connection_ = nullptr;
    std::string error_;
    std::map<DBusWatch*, std::vector<QSocketNotifier*>> watches_;  // children of this
    std::map<DBusTimeout*, QTimer*> timeouts_;                     // children of this
    QTimer pending_;         // runs Process when messages wait in the queue with no socket event
    bool handling_ = false;  // inside the library's handling of an event, which Process follows
    std::map<std::string, Object, std::less<>> objects_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace velkaro
