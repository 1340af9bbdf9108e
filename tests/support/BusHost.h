// The bus test host on a private bus, and clients of our own that call it with Qt.
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "interface/Velkaro2_TLB.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateBus.h"

namespace velkaro::test {

inline const QString kBusName = QString::fromLatin1(tlb::kBusName);
inline const QString kClassObject = QString::fromLatin1(tlb::kClassObjectPath);
inline const QString kLinkServerInterface = QString::fromLatin1(tlb::kLinkServerInterface);
inline const QString kUnknownInterface = QString::fromLatin1(tlb::kUnknownInterface);
inline const QString kClassFactoryInterface = QString::fromLatin1(tlb::kClassFactoryInterface);

// Arguments of the bus's types, as a client sends them and as replies carry them: I(2) is an
// int32, Q(2) a uint16, and so on.
template <class Wire>
struct BusArg {
    QVariant operator()(Wire v) const { return QVariant::fromValue(v); }
};
inline constexpr BusArg<qint32> I;
inline constexpr BusArg<quint16> Q;
inline constexpr BusArg<bool> B;
inline constexpr BusArg<double> D;
inline constexpr BusArg<qint64> X;
inline constexpr BusArg<qint16> N;
inline QVariant S(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The host program, started on the bus with the given arguments.
class BusHost {
  public:
    explicit BusHost(const PrivateBus& bus, std::vector<std::string> args = {},
                     const std::string& program = VELKARO_BUS_HOST) {
        args.insert(args.begin(), program);
        static std::atomic<int> serial{0};
        const std::string name = "host" + std::to_string(++serial);
        process_ = std::make_unique<ChildProcess>(
            args, bus.environment(), bus.dir() / (name + ".out"), bus.dir() / (name + ".err"));
    }

    ChildProcess& process() { return *process_; }
    bool Said(const std::string& line) const {
        return ("\n" + process_->Out()).find("\n" + line + "\n") != std::string::npos;
    }
    // Waits until the host has said the line; false when it did not in time.
    bool WaitFor(const std::string& line) {
        return PollUntil([&] { return Said(line) || !process_->Running(); }) && Said(line);
    }
    // Waits until the host serves, that is, holds its name on the bus.
    bool WaitUntilServing() {
        const bool serving = PollUntil([&] {
            return process_->Out().find("serving") != std::string::npos || !process_->Running();
        });
        return serving && process_->Running();
    }
    // The lines "objects N" said so far, as N.
    std::vector<int> Counts() const {
        std::vector<int> counts;
        const std::string out = process_->Out();
        for (std::size_t at = out.find("objects "); at != std::string::npos;
             at = out.find("objects ", at + 1)) {
            counts.push_back(std::stoi(out.substr(at + 8)));
        }
        return counts;
    }

  private:
    std::unique_ptr<ChildProcess> process_;
};

// A connection of its own to the bus: one client, with its own unique name.
class BusClient {
  public:
    explicit BusClient(const PrivateBus& bus)
        : name_(QStringLiteral("client%1").arg(++Serial())),
          connection_(QDBusConnection::connectToBus(QString::fromStdString(bus.address()), name_)) {
        EXPECT_TRUE(connection_.isConnected()) << connection_.lastError().message().toStdString();
    }
    ~BusClient() { Disconnect(); }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    QDBusConnection& connection() { return connection_; }
    QString uniqueName() const { return connection_.baseService(); }

    QDBusMessage Call(const QString& path, const QString& interface, const QString& member,
                      const QList<QVariant>& args = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall(kBusName, path, interface, member);
        call.setArguments(args);
        return connection_.call(call, QDBus::Block, 30000);
    }
    // A method of ILinkServer on the object.
    QDBusMessage Method(const QString& object, const QString& member,
                        const QList<QVariant>& args = {}) {
        return Call(object, kLinkServerInterface, member, args);
    }
    QString CreateInstance() {
        const QDBusMessage reply = Call(kClassObject, kClassFactoryInterface, "CreateInstance");
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0).value<QDBusObjectPath>().path();
    }
    QDBusMessage Release(const QString& object) {
        return Call(object, kUnknownInterface, "Release");
    }
    QDBusMessage LockServer(bool lock) {
        return Call(kClassObject, kClassFactoryInterface, "LockServer", {lock});
    }
    bool NameHasOwner(const QString& name) {
        return connection_.interface()->isServiceRegistered(name).value();
    }
    // Leaves the bus: the connection closes once no QDBusConnection refers to it any more.
    void Disconnect() {
        if (connected_) {
            connected_ = false;
            connection_ = QDBusConnection(QString());
            QDBusConnection::disconnectFromBus(name_);
        }
    }

  private:
    static int& Serial() {
        static int serial = 0;
        return serial;
    }
    QString name_;
    QDBusConnection connection_;
    bool connected_ = true;
};

}  // namespace velkaro::test
