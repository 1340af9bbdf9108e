// Velkaro2.IPoints on the bus: the object /Velkaro2/Points, one for every client, on the
// server's connection. It only carries calls to the functions of PointsMethods.h and back, and
// sends PointsChanged with the points that changed and EntriesLogged with the entries of the
// event log written meanwhile, at most once every ChangeInterval milliseconds and never while
// nothing changes. A write is answered when the slave has
// confirmed it or it failed; the main thread goes on meanwhile.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "automation/LinkServerMethods.h"
#include "bus/BusConnection.h"

namespace velkaro {

class PointsObject : public QObject {
    Q_OBJECT

  public:
    // Lives on the main thread, as the session and the connection do.
    PointsObject(BusConnection& connection, LinkServerSession& session, QObject* parent = nullptr);
    ~PointsObject() override;
    PointsObject(const PointsObject&) = delete;
    PointsObject& operator=(const PointsObject&) = delete;

    // Puts the object on the connection and starts watching for changes. False, with the
    // reason in error, when the path is taken.
    bool Start(std::string* error = nullptr);

    // Sends the points changed and the entries logged since the last batch, if any; the timer
    // calls it.
    void SendChanges();

  private:
    void Serve(BusCall& call);
    void Write(BusCall& call, bool raw);
    void SendEntries();
    // A signal of IPoints whose arguments fill appends; nothing is sent when it fails.
    void SendSignal(const char* member, const std::function<bool(DBusMessageIter*)>& fill);
    void Transact(BusCall& call);

    BusConnection& connection_;
    LinkServerSession& session_;
    bool registered_ = false;
    QTimer changes_;
    uint64_t lastEntry_ = 0;  // the last entry of the log that a signal carried
};

}  // namespace velkaro
