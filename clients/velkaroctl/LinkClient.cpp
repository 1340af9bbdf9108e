/*
 * Carries each request to the server as a blocking D-Bus call and turns error replies into
 * ClientError. CallAll goes through an object that CreateObject obtains on first need and whose
 * path object_ keeps, while CallPoints addresses a fixed path and needs no such object. Both pass
 * through Send, which returns error replies as they are, and then Answer, which throws for them.
 * Send also reports, at most once, that a call started a server.
 */
#include "clients/velkaroctl/LinkClient.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include "interface/Velkaro2_TLB.h"

namespace velkaro::ctl {

namespace {

// Restart stops and starts every port, and a write waits for its slave: give them time.
constexpr int kCallTimeoutMs = 60000;

// These errors mean that nobody owns the bus name or that activating its owner failed. Answer
// words them as "not running" instead of as a refusal by the server.
bool ServerIsAbsent(const QString& error) {
    return error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           error.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."));
}

std::string Text(const QString& s) {
    return s.toStdString();
}

}  // namespace

LinkClient::LinkClient(BusKind bus, Notice notice)
    : busName_(bus == BusKind::System ? QStringLiteral("system bus")
                                      : QStringLiteral("session bus")),
      connection_(bus == BusKind::System ? QDBusConnection::systemBus()
                                         : QDBusConnection::sessionBus()),
      notice_(std::move(notice)) {
    if (!connection_.isConnected()) {
        throw ClientError("cannot reach the " + Text(busName_) + ": " +
                          Text(connection_.lastError().message()));
    }
}

// object_ is empty if no object was made, after a failed CallAll and after ForgetObject; then
// nothing is sent. The reply to Release is ignored, and Send's default autoStart of false keeps
// this call from starting a server.
LinkClient::~LinkClient() {
    if (!object_.isEmpty()) {
        // The bus releases it anyway once this connection closes; the call only says so early.
        Send(object_, QString::fromLatin1(tlb::kUnknownInterface), "Release", {});
    }
}

void LinkClient::CreateObject() {
    const QDBusMessage reply =
        Send(QString::fromLatin1(tlb::kClassObjectPath),
             QString::fromLatin1(tlb::kClassFactoryInterface), "CreateInstance", {}, startServer_);
    // An absent server is left to Answer below, which has the better message for it; only other
    // errors count as a refusal.
    if (reply.type() != QDBusMessage::ReplyMessage && !ServerIsAbsent(reply.errorName())) {
        throw ClientError("velkaro refused a new object: " + Text(reply.errorMessage()));
    }
    object_ = Answer(reply, "CreateInstance").value(0).value<QDBusObjectPath>().path();
}

QList<QVariant> LinkClient::Answer(const QDBusMessage& reply, const char* method) {
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return reply.arguments();
    }
    if (ServerIsAbsent(reply.errorName())) {
        throw ClientError("velkaro is not running on the " + Text(busName_) + " (" +
                          Text(reply.errorMessage()) + ")");
    }
    throw ClientError(std::string("velkaro did not answer ") + method + ": " +
                      Text(reply.errorMessage()));
}

QList<QVariant> LinkClient::CallAll(const char* method, const QList<QVariant>& args) {
    if (object_.isEmpty()) {
        CreateObject();
    }
    const QDBusMessage reply =
        Send(object_, QString::fromLatin1(tlb::kLinkServerInterface), method, args);
    // Any error reply drops the path, and this must come before Answer, which throws. The next
    // CallAll then creates a new object instead of calling one that may have gone with its server.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        object_.clear();
    }
    return Answer(reply, method);
}

QList<QVariant> LinkClient::CallPoints(const char* method, const QList<QVariant>& args) {
    return Answer(Send(QString::fromLatin1(tlb::kPointsObjectPath),
                       QString::fromLatin1(tlb::kPointsInterface), method, args, startServer_),
                  method);
}

bool LinkClient::ServerRuns() {
    const QDBusReply<bool> owned =
        connection_.interface()->isServiceRegistered(QString::fromLatin1(tlb::kBusName));
    // If the bus cannot say who owns the name, the server counts as running, so that no notice is
    // given on a guess.
    return !owned.isValid() || owned.value();
}

QDBusMessage LinkClient::Send(const QString& path, const QString& interface, const char* member,
                              const QList<QVariant>& args, bool autoStart) {
    // A server started by hand leaves its activation file behind, and the bus would start that
    // server for this call without a word: the name had no owner before an answered call.
    const bool mayStart = autoStart && !noticed_ && notice_ && !ServerRuns();
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(tlb::kBusName), path,
                                                       interface, QString::fromLatin1(member));
    call.setArguments(args);
    call.setAutoStartService(autoStart);
    QDBusMessage reply = connection_.call(call, QDBus::Block, kCallTimeoutMs);
    // Both halves are needed: the name had no owner before the call, and the call was answered. An
    // error reply leaves noticed_ false, so a later call can still give the notice.
    if (mayStart && reply.type() == QDBusMessage::ReplyMessage) {
        noticed_ = true;
        notice_(
            "this call started a server through bus activation, from the activation file "
            "that an earlier start of a server registered (velkaro -UnregServer, with no "
            "server running, removes it)");
    }
    return reply;
}

}  // namespace velkaro::ctl
