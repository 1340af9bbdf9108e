#include "MyCOMserver/BusServer.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVirtualObject>

#include <exception>
#include <optional>

#include "MyCOMserver/BusMethods.h"
#include "MyCOMserver/ObjectTable.h"
#include "MyCOMserver/TypeLibrary.h"
#include "Velkaro2_TLB/Velkaro2_TLB.h"

namespace velkaro {

namespace {

const QString kClassObjectPath = QString::fromLatin1(tlb::kClassObjectPath);
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kLinkServer = QString::fromLatin1(tlb::kLinkServerInterface);
const QString kUnknown = QString::fromLatin1(tlb::kUnknownInterface);
const QString kClassFactory = QString::fromLatin1(tlb::kClassFactoryInterface);

QString ObjectPath(uint64_t n) {
    return kClassObjectPath + QLatin1Char('/') + QString::number(n);
}

// The number n of /Velkaro2/LinkServer/<n>, written as the server writes it.
std::optional<uint64_t> ObjectNumber(const QString& path) {
    const QString prefix = kClassObjectPath + QLatin1Char('/');
    if (!path.startsWith(prefix)) {
        return std::nullopt;
    }
    const QString digits = path.mid(prefix.size());
    bool ok = false;
    const qulonglong n = digits.toULongLong(&ok);
    if (!ok || n == 0 || digits != QString::number(n)) {
        return std::nullopt;
    }
    return n;
}

// What an error answer quotes of the caller's message. A call may be as long as the bus allows,
// and an answer that quoted all of it and more would not fit: the bus would then drop the
// server's connection, and with it every client's objects. Member, interface and signature are
// short by the protocol; an object path is not.
QString Quoted(const QString& text) {
    constexpr qsizetype kLongest = 256;
    return text.size() <= kLongest ? text : text.left(kLongest) + QStringLiteral("...");
}

// The message calls this member, of this interface or of none named.
bool Calls(const QDBusMessage& message, const QString& interface, const char* member) {
    return message.member() == QLatin1String(member) &&
           (message.interface().isEmpty() || message.interface() == interface);
}

void Reply(const QDBusConnection& connection, const QDBusMessage& message,
           const QList<QVariant>& out = {}) {
    if (message.isReplyRequired()) {
        connection.send(message.createReply(out));
    }
}

void Refuse(const QDBusConnection& connection, const QDBusMessage& message,
            QDBusError::ErrorType type, const QString& text) {
    if (message.isReplyRequired()) {
        connection.send(message.createErrorReply(type, text));
    }
}

void RefuseUnknownMethod(const QDBusConnection& connection, const QDBusMessage& message,
                         const QStringList& interfaces) {
    if (!message.interface().isEmpty() && !interfaces.contains(message.interface())) {
        Refuse(connection, message, QDBusError::UnknownInterface,
               QStringLiteral("No such interface '%1' at object path '%2'")
                   .arg(message.interface(), message.path()));
        return;
    }
    Refuse(connection, message, QDBusError::UnknownMethod,
           QStringLiteral("No such method '%1' in interface '%2' at object path '%3' "
                          "(signature '%4')")
               .arg(message.member(), message.interface(), message.path(), message.signature()));
}

// False, with the bus's own error sent, when the arguments are not of the method's signature.
bool TakesSignature(const QDBusConnection& connection, const QDBusMessage& message,
                    const QString& signature) {
    if (message.signature() == signature) {
        return true;
    }
    Refuse(connection, message, QDBusError::InvalidArgs,
           QStringLiteral("Method '%1' takes arguments of signature '%2', not '%3'")
               .arg(message.member(), signature, message.signature()));
    return false;
}

}  // namespace

// Everything at and below /Velkaro2/LinkServer: the bus hands each call to it on the main
// thread, and it answers every one itself, errors included.
class BusObjects : public QDBusVirtualObject {
  public:
    BusObjects(BusServer& server, LinkServerSession& session)
        : server_(server), session_(session) {}

    QString introspect(const QString& path) const override {
        const std::string_view text = TypeLibraryXml();
        if (path == kClassObjectPath) {
            return QString::fromUtf8(InterfaceElement(text, tlb::kClassFactoryInterface));
        }
        return QString::fromUtf8(InterfaceElement(text, tlb::kLinkServerInterface)) +
               QString::fromUtf8(InterfaceElement(text, tlb::kUnknownInterface));
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) {
            return false;
        }
        const int before = table.Count();
        try {
            Dispatch(message, connection);
        } catch (const std::exception& e) {
            Refuse(connection, message, QDBusError::Failed, QString::fromUtf8(e.what()));
        }
        server_.CountMayHaveChanged(before);
        return true;
    }

    ObjectTable table;

  private:
    void Dispatch(const QDBusMessage& message, const QDBusConnection& connection) {
        if (message.path() == kClassObjectPath) {
            ClassObjectCall(message, connection);
            return;
        }
        const std::optional<uint64_t> n = ObjectNumber(message.path());
        const ObjectTable::Access access = n ? table.Check(*n, message.service().toStdString())
                                             : ObjectTable::Access::NoSuchObject;
        if (access == ObjectTable::Access::NoSuchObject) {
            Refuse(connection, message, QDBusError::UnknownObject,
                   QStringLiteral("No such object path '%1'").arg(Quoted(message.path())));
        } else if (Calls(message, kIntrospectable, "Introspect")) {
            // The type information is no one's own: any connection may read it.
            if (TakesSignature(connection, message, {})) {
                Reply(connection, message, {QString::fromStdString(LinkServerIntrospection())});
            }
        } else if (access == ObjectTable::Access::Denied) {
            Refuse(connection, message, QDBusError::AccessDenied,
                   QStringLiteral("Object '%1' belongs to another connection").arg(message.path()));
        } else {
            LinkServerCall(*n, message, connection);
        }
    }

    void ClassObjectCall(const QDBusMessage& message, const QDBusConnection& connection) {
        const std::string caller = message.service().toStdString();
        if (Calls(message, kIntrospectable, "Introspect")) {
            if (TakesSignature(connection, message, {})) {
                Reply(connection, message,
                      {QString::fromStdString(ClassObjectIntrospection(table.Objects()))});
            }
        } else if (Calls(message, kClassFactory, "CreateInstance")) {
            if (TakesSignature(connection, message, {})) {
                const uint64_t n = table.Create(caller);
                Reply(connection, message, {QVariant::fromValue(QDBusObjectPath(ObjectPath(n)))});
            }
        } else if (Calls(message, kClassFactory, "LockServer")) {
            if (TakesSignature(connection, message, QStringLiteral("b"))) {
                table.Lock(caller, message.arguments().at(0).toBool());
                Reply(connection, message);
            }
        } else {
            RefuseUnknownMethod(connection, message, {kClassFactory, kIntrospectable});
        }
    }

    void LinkServerCall(uint64_t n, const QDBusMessage& message,
                        const QDBusConnection& connection) {
        if (Calls(message, kUnknown, "Release")) {
            if (TakesSignature(connection, message, {})) {
                table.Release(n, message.service().toStdString());
                Reply(connection, message);
            }
            return;
        }
        const BusMethod* method =
            message.interface().isEmpty() || message.interface() == kLinkServer
                ? FindLinkServerMethod(message.member())
                : nullptr;
        if (method == nullptr) {
            RefuseUnknownMethod(connection, message, {kLinkServer, kUnknown, kIntrospectable});
        } else if (TakesSignature(connection, message, method->inSignature)) {
            Reply(connection, message, method->call(session_, message.arguments()));
        }
    }

    BusServer& server_;
    LinkServerSession& session_;
};

QDBusConnection ConnectBus(BusKind bus) {
    return bus == BusKind::System ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
}

BusServer::BusServer(LinkServerSession& session, QDBusConnection connection, QObject* parent)
    : QObject(parent),
      connection_(std::move(connection)),
      objects_(std::make_unique<BusObjects>(*this, session)) {}

BusServer::~BusServer() {
    if (registered_) {
        connection_.unregisterService(QString::fromLatin1(tlb::kBusName));
        connection_.unregisterObject(kClassObjectPath, QDBusConnection::UnregisterTree);
    }
}

bool BusServer::Start(QString* error) {
    auto fail = [error](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    if (!connection_.isConnected()) {
        return fail(connection_.lastError().message());
    }
    if (!connection_.registerVirtualObject(kClassObjectPath, objects_.get(),
                                           QDBusConnection::SubPath)) {
        return fail(QStringLiteral("the path %1 is taken").arg(kClassObjectPath));
    }
    registered_ = true;
    // Subscribed before the name is taken, so that no client can leave unnoticed.
    connection_.connect(QStringLiteral("org.freedesktop.DBus"),
                        QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
                        this, SLOT(NameOwnerChanged(QString, QString, QString)));
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        connection_.interface()->registerService(QString::fromLatin1(tlb::kBusName),
                                                 QDBusConnectionInterface::DontQueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        return fail(reply.error().message());
    }
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        return fail(QStringLiteral("the name %1 is held by another process")
                        .arg(QString::fromLatin1(tlb::kBusName)));
    }
    return true;
}

int BusServer::ObjectCount() const {
    return objects_->table.Count();
}

void BusServer::NameOwnerChanged(const QString& name, const QString& oldOwner,
                                 const QString& newOwner) {
    const std::string owner = name.toStdString();
    if (!newOwner.isEmpty() || name != oldOwner || !objects_->table.Holds(owner)) {
        return;
    }
    const int before = objects_->table.Count();
    objects_->table.OwnerLeft(owner);
    CountMayHaveChanged(before);
}

void BusServer::CountMayHaveChanged(int before) {
    const int count = objects_->table.Count();
    if (count == before) {
        return;
    }
    emit ObjectCountChanged(count);
    if (count == 0) {
        emit LastReleased();
    }
}

}  // namespace velkaro
