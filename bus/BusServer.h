// The automation server on the bus: the class object at /Velkaro2/LinkServer and the
// LinkServer objects below it, under the well-known name Velkaro2.LinkServer.
//
// A client calls CreateInstance on the class object and gets the path of a new object,
// /Velkaro2/LinkServer/<n>, which only its own connection may call; Release, or the client
// leaving the bus, destroys it. LockServer(true) and LockServer(false) count like the creation
// and destruction of an object. The object count (objects plus locks) decides the life of a
// server that the bus started.
//
// Every call is dispatched by the main thread's event loop, one at a time; a call comes in
// nested only while a method lets the loop run (a restart's pause, the stopping of the port
// threads).
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

#include "automation/LinkServerMethods.h"
#include "automation/ObjectTable.h"
#include "automation/Registration.h"
#include "bus/BusConnection.h"

namespace velkaro {

// The session bus, or the system bus for BusKind::System.
std::unique_ptr<BusConnection> ConnectBus(BusKind bus);

class BusServer : public QObject {
    Q_OBJECT

  public:
    // Lives on the main thread, as the session does.
    BusServer(LinkServerSession& session, std::unique_ptr<BusConnection> connection,
              QObject* parent = nullptr);
    ~BusServer() override;

    // Puts the class object on the bus and takes the well-known name. False, with the reason in
    // error, when the bus is not there, refuses, or another process holds the name.
    bool Start(QString* error = nullptr);

    // Live objects plus outstanding locks.
    int ObjectCount() const;

    // The server's connection, on which its other objects serve as well.
    BusConnection& connection() { return *connection_; }

  signals:
    void ObjectCountChanged(int count);
    // The object count has fallen to 0: the last object was released or its owner left.
    void LastReleased();

  private:
    void Serve(BusCall& call);
    void ClassObjectCall(BusCall& call);
    void LinkServerCall(uint64_t n, BusCall& call);
    void NameOwnerChanged(DBusMessage* signal);
    void CountMayHaveChanged(int before);

    LinkServerSession& session_;
    std::unique_ptr<BusConnection> connection_;
    ObjectTable table_;
    bool registered_ = false;
};

}  // namespace velkaro
