// velkaroctl's side of the bus: the shared object /Velkaro2/Points for the points in bulk, and,
// for what only ILinkServer offers, one LinkServer object of its own on the server, created
// when first needed and released when the client ends.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>
#include <string>

#include "interface/BusKind.h"

namespace velkaro::ctl {

// A failure that ends the command with a message and exit code 1: the server is not running,
// went away, or refused.
// Under --json the error goes out as an object: "error" with the message, and the detail.
struct ClientError : std::runtime_error {
    explicit ClientError(const std::string& message,
                         nlohmann::json detail = nlohmann::json::object())
        : std::runtime_error(message), detail(std::move(detail)) {}
    nlohmann::json detail;
};

class LinkClient {
  public:
    // What the client tells its user beside the answer (a line of standard error).
    using Notice = std::function<void(const std::string&)>;

    // Connects to the bus; nothing is asked of the server yet. notice hears, once, that a call
    // had the bus start a server.
    explicit LinkClient(BusKind bus, Notice notice = {});
    // Releases the object unless the server has gone.
    ~LinkClient();
    LinkClient(const LinkClient&) = delete;
    LinkClient& operator=(const LinkClient&) = delete;

    // Every out-arg of the ILinkServer method, the result first. The bus starts the server
    // when it is registered and not running.
    QList<QVariant> CallAll(const char* method, const QList<QVariant>& args = {});
    // The method's result.
    template <class T>
    T Call(const char* method, const QList<QVariant>& args = {}) {
        return CallAll(method, args).value(0).value<T>();
    }
    // Every out-arg of the Velkaro2.IPoints method.
    QList<QVariant> CallPoints(const char* method, const QList<QVariant>& args = {});

    // The server ends (Kill): its objects end with it, there is nothing to release.
    void ForgetObject() { object_.clear(); }
    // From now on the bus does not start a server for this client: stopping one that does not
    // run must not start it first.
    void StartNoServer() { startServer_ = false; }

    QDBusConnection& connection() { return connection_; }

  private:
    // Only a first contact (a new object, the shared points object) may have the bus start a
    // server: a call on an object goes to the server that made it, and a Release sent after
    // that server ended (a Restart that met a Kill) would start a new one.
    QDBusMessage Send(const QString& path, const QString& interface, const char* member,
                      const QList<QVariant>& args, bool autoStart = false);
    // The answer's out-args; throws ClientError for an error answer.
    QList<QVariant> Answer(const QDBusMessage& reply, const char* method);
    void CreateObject();
    bool ServerRuns();

    QString busName_;  // "session bus" or "system bus", for messages
    QDBusConnection connection_;
    QString object_;
    bool startServer_ = true;
    Notice notice_;
    bool noticed_ = false;
};

}  // namespace velkaro::ctl
