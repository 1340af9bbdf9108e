// What one client may ask of the server on the bus: a bounded number of objects and locks, a
// bounded ReadPoints, and introspection of its own objects only. Beyond a bound the client gets
// LimitsExceeded and the server goes on serving everyone, itself included; nothing it asks for
// can make an answer that the bus daemon would refuse by cutting the server's connection.
#include <QDBusMessage>
#include <QList>

#include <gtest/gtest.h>

#include <string>

#include "automation/ObjectTable.h"
#include "interface/Velkaro2_TLB.h"
#include "tests/support/BusHost.h"

namespace velkaro {
namespace {

using test::BusClient;
using test::BusHost;
using test::PrivateBus;

const QString kLimitsExceeded = QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");

class AClientOnTheBus : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(host.WaitUntilServing()) << host.process().Err(); }

    QDBusMessage ReadPoints(int count) {
        return client.Call(QString::fromLatin1(tlb::kPointsObjectPath),
                           QString::fromLatin1(tlb::kPointsInterface), "ReadPoints",
                           {QVariant::fromValue(QList<ushort>(count, ushort{1}))});
    }
    // The server still answers this client and another.
    void ExpectServing() {
        EXPECT_EQ(client.LockServer(false).type(), QDBusMessage::ReplyMessage);
        BusClient other(bus);
        EXPECT_FALSE(other.CreateInstance().isEmpty());
    }

    PrivateBus bus;
    BusHost host{bus};
    BusClient client{bus};
};

TEST_F(AClientOnTheBus, GetsLimitsExceededForAnObjectBeyondItsShareAndOneAgainAfterARelease) {
    QString last;
    for (int i = 0; i < kMaxObjectsPerOwner; ++i) {
        last = client.CreateInstance();
        ASSERT_FALSE(last.isEmpty()) << "object " << i + 1;
    }
    const QDBusMessage refused =
        client.Call(test::kClassObject, test::kClassFactoryInterface, "CreateInstance");
    EXPECT_EQ(refused.errorName(), kLimitsExceeded);
    EXPECT_NE(refused.errorMessage().toStdString().find(std::to_string(kMaxObjectsPerOwner)),
              std::string::npos);
    ExpectServing();

    EXPECT_EQ(client.Release(last).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(client.CreateInstance().isEmpty());
}

TEST_F(AClientOnTheBus, GetsLimitsExceededForALockBeyondItsShareAndCanStillGiveLocksBack) {
    for (int i = 0; i < kMaxLocksPerOwner; ++i) {
        ASSERT_EQ(client.LockServer(true).type(), QDBusMessage::ReplyMessage) << "lock " << i + 1;
    }
    EXPECT_EQ(client.LockServer(true).errorName(), kLimitsExceeded);
    EXPECT_EQ(client.LockServer(false).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(client.LockServer(true).type(), QDBusMessage::ReplyMessage);
    ExpectServing();
}

TEST_F(AClientOnTheBus, SeesOnlyItsOwnObjectsBelowTheClassObject) {
    const QString mine = client.CreateInstance();
    BusClient other(bus);
    const QString theirs = other.CreateInstance();
    const QDBusMessage reply =
        client.Call(test::kClassObject, "org.freedesktop.DBus.Introspectable", "Introspect");
    const QString xml = reply.arguments().value(0).toString();
    const auto node = [](const QString& path) {
        return "<node name=\"" + path.section('/', -1) + "\"/>";
    };
    EXPECT_TRUE(xml.contains(node(mine))) << xml.toStdString();
    EXPECT_FALSE(xml.contains(node(theirs))) << xml.toStdString();
}

TEST_F(AClientOnTheBus, ReadsAtMost65536IDsACallAndKeepsItsConnectionBeyond) {
    const QDBusMessage most = ReadPoints(65536);
    ASSERT_EQ(most.type(), QDBusMessage::ReplyMessage) << most.errorMessage().toStdString();

    const QDBusMessage refused = ReadPoints(65537);
    EXPECT_EQ(refused.errorName(), kLimitsExceeded);
    EXPECT_NE(refused.errorMessage().toStdString().find("65536"), std::string::npos);
    ExpectServing();
    EXPECT_EQ(ReadPoints(1).type(), QDBusMessage::ReplyMessage);
}

}  // namespace
}  // namespace velkaro
