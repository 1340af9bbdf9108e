#include "server/BusLink.h"

namespace velkaro {

BusLink::BusLink(LinkServerSession& session, BusKind bus) : session_(session), bus_(bus) {
    retryTimer_.setInterval(std::chrono::milliseconds(kRetryPeriod));
    connect(&retryTimer_, &QTimer::timeout, this, [this] { TryAgain(); });
}

BusLink::~BusLink() {
    Drop();
}

bool BusLink::Start(QString* error) {
    return Connect(error);
}

bool BusLink::Connect(QString* error) {
    server_ = std::make_unique<BusServer>(session_, ConnectBus(bus_));
    // On the same connection; put there before the name is taken, so that no client finds the
    // name without the points.
    points_ = std::make_unique<PointsObject>(server_->connection(), session_);
    points_->Start();
    connect(server_.get(), &BusServer::LastReleased, this, &BusLink::LastReleased);
    // Queued: the connection that says it is lost is not destroyed in its own signal.
    connect(&server_->connection(), &BusConnection::Disconnected, this, &BusLink::ConnectionLost,
            Qt::QueuedConnection);
    if (!server_->Start(error)) {
        Drop();
        return false;
    }
    return true;
}

void BusLink::Drop() {
    points_.reset();
    server_.reset();
}

int BusLink::ObjectCount() const {
    return server_ ? server_->ObjectCount() : 0;
}

void BusLink::ConnectionLost() {
    if (!server_) {
        return;
    }
    const QString why = QString::fromStdString(server_->connection().Error());
    Drop();
    emit Lost(why);
    if (retry_) {
        retryTimer_.start();
    }
}

void BusLink::TryAgain() {
    if (Connect(nullptr)) {
        retryTimer_.stop();
        emit Back();
    }
}

}  // namespace velkaro
