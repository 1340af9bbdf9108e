// The application's session as the LinkServer methods see it.
#pragma once

#include <QObject>

#include "automation/LinkServerMethods.h"
#include "session/Session.h"

namespace velkaro {

class SessionAdapter : public LinkServerSession {
  public:
    // Lives on the main thread, as the session does.
    explicit SessionAdapter(Session& session) : session_(session) {}

    const PointDatabase* Database() const override { return session_.Database(); }
    OnDemandQueues* Queues() override { return session_.Queues(); }
    std::mutex& PointValueLock() override { return session_.PointValueLock(); }
    double StartTime() const override { return session_.StartTime(); }
    std::string VersionText() const override { return session_.VersionText(); }
    std::string ServerName() const override { return session_.ServerName(); }
    double Now() const override { return session_.Now(); }
    std::vector<PortStatistics> Statistics() const override { return session_.Statistics(); }
    std::vector<PortDeviceRow> PortDevices() const override { return session_.PortDevices(); }

    // True once the new session runs, or at once while a start is in progress; false when the
    // new readdata.ini would not start one (the running session goes on), when the new session
    // failed to start, or when the server is stopping.
    bool Restart() override { return session_.StartSession(false); }
    // The shutdown runs from the event loop once this call has returned, so that its caller
    // gets the answer before the process ends.
    bool Kill() override;

  private:
    Session& session_;
    QObject context_;  // the queued shutdown is dropped if the adapter goes first
};

}  // namespace velkaro
