// velkaroctl's side of the bus: one LinkServer object of its own on the server, created when
// the client starts and released when it ends, and the methods called on it.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariant>

#include <stdexcept>
#include <string>

#include "MyCOMserver/Registration.h"

namespace velkaro::ctl {

// A failure that ends the command with a message and exit code 1: the server is not running,
// went away, or refused.
struct ClientError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class LinkClient {
  public:
    // Creates the object. The bus starts the server when it is registered and not running.
    explicit LinkClient(BusKind bus);
    // Releases the object unless the server has gone.
    ~LinkClient();
    LinkClient(const LinkClient&) = delete;
    LinkClient& operator=(const LinkClient&) = delete;

    // Every out-arg of the method, the result first.
    QList<QVariant> CallAll(const char* method, const QList<QVariant>& args = {});
    // The method's result.
    template <class T>
    T Call(const char* method, const QList<QVariant>& args = {}) {
        return CallAll(method, args).value(0).value<T>();
    }

    // The server ends (Kill): its objects end with it, there is nothing to release.
    void ForgetObject() { object_.clear(); }

  private:
    QDBusMessage Send(const QString& path, const QString& interface, const char* member,
                      const QList<QVariant>& args);

    QString busName_;  // "session bus" or "system bus", for messages
    QDBusConnection connection_;
    QString object_;
};

}  // namespace velkaro::ctl
