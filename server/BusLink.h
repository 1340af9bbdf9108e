// The server's place on the bus: the class object with the LinkServer objects and the points
// object, on one connection. A lost connection is said once (Lost); asked to, the link then
// makes a new connection every kRetryPeriod until the bus takes it again (Back). The clients'
// objects and locks end with the old connection, as they would if the clients had left.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

#include "automation/LinkServerMethods.h"
#include "bus/BusServer.h"
#include "bus/PointsObject.h"
#include "interface/BusKind.h"

namespace velkaro {

class BusLink : public QObject {
    Q_OBJECT

  public:
    static constexpr std::chrono::seconds kRetryPeriod{5};

    // Lives on the main thread, as the session does.
    BusLink(LinkServerSession& session, BusKind bus);
    ~BusLink() override;

    // Connects, puts the objects there and takes the name. False, with the reason in error,
    // when the bus is not there, refuses, or another process holds the name.
    bool Start(QString* error = nullptr);
    // After a loss, try again every kRetryPeriod instead of staying without the bus.
    void RetryWhenLost() { retry_ = true; }

    // Live objects plus outstanding locks; none while there is no connection.
    int ObjectCount() const;

  signals:
    // The object count has fallen to 0: the last object was released or its owner left.
    void LastReleased();
    // The connection that Start made (or a later one) is gone.
    void Lost(const QString& why);
    // A new connection serves again after a loss.
    void Back();

  private:
    bool Connect(QString* error);
    void Drop();
    void ConnectionLost();
    void TryAgain();

    LinkServerSession& session_;
    BusKind bus_;
    bool retry_ = false;
    std::unique_ptr<BusServer> server_;
    std::unique_ptr<PointsObject> points_;  // on server_'s connection: goes first
    QTimer retryTimer_;
};

}  // namespace velkaro
