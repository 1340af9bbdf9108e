/*
 * Receives each call at or below the class object's path and routes it by path, caller and member:
 * to the class object, or to the LinkServer object whose number ends the path. The object table
 * keeps the owners and locks; the objects themselves hold no state here, as their methods all work
 * on the one session. Code that can change the table notes the count before and calls
 * CountMayHaveChanged after, which is where the signals come from. Start has to run before calls
 * arrive, and it takes the name as its last step.
 */
#include "bus/BusServer.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "automation/TypeLibrary.h"
#include "bus/BusMethods.h"
#include "interface/Velkaro2_TLB.h"

namespace velkaro {

namespace {

constexpr std::string_view kClassObjectPath = tlb::kClassObjectPath;

// The inverse of ObjectNumber: 7 gives /Velkaro2/LinkServer/7.
std::string ObjectPath(uint64_t n) {
    return std::string(kClassObjectPath) + '/' + std::to_string(n);
}

// The number n of /Velkaro2/LinkServer/<n>, written as the server writes it.
std::optional<uint64_t> ObjectNumber(std::string_view path) {
    // Asks for a slash and at least one character after it, so digits is never empty below and
    // digits[0] may be read.
    if (!path.starts_with(kClassObjectPath) || path.size() <= kClassObjectPath.size() + 1 ||
        path[kClassObjectPath.size()] != '/') {
        return std::nullopt;
    }
    const std::string_view digits = path.substr(kClassObjectPath.size() + 1);
    uint64_t n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Each object has exactly one path: "12" is accepted, while "012" and "0" fail on the leading
    // zero, "12x" leaves end short, and a number beyond 64 bits sets error.
    if (error != std::errc() || end != digits.data() + digits.size() || digits[0] == '0') {
        return std::nullopt;
    }
    return n;
}

// An answer of one string or object path.
void ReplyText(BusCall& call, const std::string& text, int type = DBUS_TYPE_STRING) {
    // The filler refers to text, which may be a temporary of the caller, so it has to run before
    // this function returns. For strings and object paths alike the library wants the address of
    // the char pointer.
    call.Reply([&text, type](DBusMessageIter* out) {
        const char* value = text.c_str();
        return dbus_message_iter_append_basic(out, type, &value) != 0;
    });
}

}  // namespace

std::unique_ptr<BusConnection> ConnectBus(BusKind bus) {
    return BusConnection::Open(bus);
}

BusServer::BusServer(LinkServerSession& session, std::unique_ptr<BusConnection> connection,
                     QObject* parent)
    : QObject(parent), session_(session), connection_(std::move(connection)) {}

BusServer::~BusServer() {
    if (registered_) {
        connection_->ReleaseName(tlb::kBusName);
        connection_->RemoveObject(tlb::kClassObjectPath);
    }
}

bool BusServer::Start(QString* error) {
    auto fail = [error](const std::string& why) {
        if (error != nullptr) {
            *error = QString::fromStdString(why);
        }
        return false;
    };
    if (!connection_->Connected()) {
        return fail(connection_->Error());
    }
    // Everything at and below /Velkaro2/LinkServer is answered here, errors included.
    if (!connection_->AddObject(
            tlb::kClassObjectPath, [this](BusCall& call) { Serve(call); }, true)) {
        return fail(std::string("the path ") + tlb::kClassObjectPath + " is taken");
    }
    // Set before the steps that can still fail, so that the destructor removes the path even after
    // a Start that returned false.
    registered_ = true;
    // Subscribed before the name is taken, so that no client can leave unnoticed.
    if (!connection_->AddSignalHandler("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "NameOwnerChanged",
                                       [this](DBusMessage* m) { NameOwnerChanged(m); })) {
        return fail(connection_->Error());
    }
    std::string why;
    // Taken last: from here on clients can find the server, and the path and the signal handler
    // already stand.
    if (!connection_->RequestName(tlb::kBusName, &why)) {
        return fail(why);
    }
    return true;
}

int BusServer::ObjectCount() const {
    return table_.Count();
}

void BusServer::Serve(BusCall& call) {
    const int before = table_.Count();
    const std::string_view path = call.Path();
    if (path == kClassObjectPath) {
        ClassObjectCall(call);
        CountMayHaveChanged(before);
        return;
    }
    const std::optional<uint64_t> n = ObjectNumber(path);
    const ObjectTable::Access access =
        n ? table_.Check(*n, call.Sender()) : ObjectTable::Access::NoSuchObject;
    // The order of the cases matters: a missing object is refused first, Introspect is answered
    // for any object that exists, and only after that does ownership count.
    if (access == ObjectTable::Access::NoSuchObject) {
        call.RefuseUnknownObject();
    } else if (call.Calls(kIntrospectableInterface, "Introspect")) {
        // The type information is no one's own: any connection may read it.
        if (call.TakesSignature("")) {
            ReplyText(call, LinkServerIntrospection());
        }
    } else if (access == ObjectTable::Access::Denied) {
        call.ReplyError(DBUS_ERROR_ACCESS_DENIED,
                        "Object '" + std::string(path) + "' belongs to another connection");
    } else {
        // n has a value here, since an empty one has given NoSuchObject above.
        LinkServerCall(*n, call);
    }
    CountMayHaveChanged(before);
}

void BusServer::ClassObjectCall(BusCall& call) {
    const std::string caller(call.Sender());
    if (call.Calls(kIntrospectableInterface, "Introspect")) {
        // Each client sees its own objects: a list of everyone's would grow with every client
        // until the answer no longer fits in a message.
        if (call.TakesSignature("")) {
            ReplyText(call, ClassObjectIntrospection(table_.ObjectsOf(caller)));
        }
    } else if (call.Calls(tlb::kClassFactoryInterface, "CreateInstance")) {
        if (call.TakesSignature("")) {
            // An empty result is answered as the caller's limit being reached. The path goes out
            // with the object path type, so the answer has the signature "o" and not "s".
            const std::optional<uint64_t> n = table_.Create(caller);
            if (n) {
                ReplyText(call, ObjectPath(*n), DBUS_TYPE_OBJECT_PATH);
            } else {
                call.ReplyError(DBUS_ERROR_LIMITS_EXCEEDED,
                                "A connection may hold at most " +
                                    std::to_string(kMaxObjectsPerOwner) + " LinkServer objects");
            }
        }
    } else if (call.Calls(tlb::kClassFactoryInterface, "LockServer")) {
        // dbus_message_get_args writes a 32-bit dbus_bool_t, which a C++ bool could not hold.
        dbus_bool_t lock = FALSE;
        if (call.TakesSignature("b") &&
            dbus_message_get_args(call.message(), nullptr, DBUS_TYPE_BOOLEAN, &lock,
                                  DBUS_TYPE_INVALID)) {
            if (table_.Lock(caller, lock != 0)) {
                call.Reply();
            } else {
                call.ReplyError(DBUS_ERROR_LIMITS_EXCEEDED, "A connection may hold at most " +
                                                                std::to_string(kMaxLocksPerOwner) +
                                                                " locks");
            }
        }
    } else {
        call.RefuseUnknownMethod({tlb::kClassFactoryInterface, kIntrospectableInterface});
    }
}

void BusServer::LinkServerCall(uint64_t n, BusCall& call) {
    if (call.Calls(tlb::kUnknownInterface, "Release")) {
        if (call.TakesSignature("")) {
            // The count is compared only when Serve regains control, so LastReleased comes after
            // the reply has been made.
            table_.Release(n, call.Sender());
            call.Reply();
        }
        return;
    }
    // A call may leave out its interface, and then the member alone decides. With a different
    // interface the method is unknown even if its name is in the table.
    const BusMethod* method =
        call.Interface().empty() || call.Interface() == tlb::kLinkServerInterface
            ? FindLinkServerMethod(call.Member())
            : nullptr;
    if (method == nullptr) {
        call.RefuseUnknownMethod(
            {tlb::kLinkServerInterface, tlb::kUnknownInterface, kIntrospectableInterface});
    } else if (call.TakesSignature(method->in)) {
        // The method runs inside the filler, so its results go straight into the reply. A false
        // from it means that an append failed, not that the method reported a failure. The
        // signature check above is what makes the unchecked reads in call valid.
        call.Reply([this, method, &call](DBusMessageIter* out) {
            return method->call(session_, call.message(), out);
        });
    }
}

void BusServer::NameOwnerChanged(DBusMessage* signal) {
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (!dbus_message_get_args(signal, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                               &oldOwner, DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID)) {
        return;
    }
    const std::string_view owner = name;
    // A connection leaves when its unique name loses its owner: name and old owner both ":1.42",
    // new owner empty. A well-known name given up has ":1.42" only as its old owner and is
    // ignored, as the connection may still be there.
    if (*newOwner != '\0' || owner != oldOwner || !table_.Holds(owner)) {
        return;
    }
    const int before = table_.Count();
    table_.OwnerLeft(owner);
    CountMayHaveChanged(before);
}

// Compares totals, so one step that drops several objects is reported once: from 5 to 2 emits
// ObjectCountChanged(2). LastReleased needs a fall to 0; a call that finds 0 and leaves 0 emits
// nothing.
void BusServer::CountMayHaveChanged(int before) {
    const int count = table_.Count();
    if (count == before) {
        return;
    }
    emit ObjectCountChanged(count);
    if (count == 0) {
        emit LastReleased();
    }
}

}  // namespace velkaro
