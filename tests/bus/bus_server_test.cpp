// The automation server on a private bus, driven by clients of our own: the class object, the
// objects and who may call them, the object count, and the life of a server that the bus
// started.
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <gtest/gtest.h>

#include <utility>

#include "tests/support/BusHost.h"

namespace velkaro {
namespace {

using test::BusClient;
using test::BusHost;
using test::PrivateBus;

// Turns a reply into one string, so that a failed comparison names the error received. A reply of
// a type other than ErrorMessage gives "(no error)"; tests that depend on returned values compare
// the arguments as well.
std::string ErrorName(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName().toStdString()
                                                      : "(no error)";
}

// Must stay equal to the text that ErrorName returns for a reply that is not an error, since
// success is tested by comparing the two.
constexpr const char* kNoError = "(no error)";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* kUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";

// The host gets no switch here, so it counts as started by the user and outlives its last object.
// Each test has its own bus and host, so numbering starts at 1 again and the counts hold nothing
// from other tests.
class AServerOnThePrivateBus : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(host.WaitUntilServing()) << host.process().Err(); }

    PrivateBus bus;
    BusHost host{bus};
};

TEST_F(AServerOnThePrivateBus, NumbersItsObjectsFromOneAndNeverGivesANumberAgain) {
    BusClient a(bus);
    BusClient b(bus);
    EXPECT_EQ(a.CreateInstance(), "/Velkaro2/LinkServer/1");
    EXPECT_EQ(a.CreateInstance(), "/Velkaro2/LinkServer/2");
    EXPECT_EQ(b.CreateInstance(), "/Velkaro2/LinkServer/3");
    EXPECT_EQ(ErrorName(a.Release("/Velkaro2/LinkServer/2")), kNoError);
    // One counter serves all clients: 1 and 2 went to a, 3 to b, and the released 2 is skipped for
    // 4. A path kept after its release therefore cannot come to mean a newer object.
    EXPECT_EQ(b.CreateInstance(), "/Velkaro2/LinkServer/4");
}

TEST_F(AServerOnThePrivateBus, GivesTwoClientsTwoObjectsOnTheSamePoints) {
    BusClient a(bus);
    BusClient b(bus);
    const QString first = a.CreateInstance();
    const QString second = b.CreateInstance();
    EXPECT_NE(first, second);
    const QDBusMessage fromA = a.Method(first, "SyncReadValue", {test::Q(1), test::D(0.0)});
    const QDBusMessage fromB = b.Method(second, "SyncReadValue", {test::Q(1), test::D(0.0)});
    // The reply carries the return value and then the value read; the 0.0 sent as the second
    // argument is replaced by 49.0.
    EXPECT_EQ(fromA.arguments(), (QList<QVariant>{true, 49.0}));
    EXPECT_EQ(fromB.arguments(), fromA.arguments());
}

TEST_F(AServerOnThePrivateBus, RefusesCallsOnAnotherConnectionsObjectWithAccessDenied) {
    BusClient owner(bus);
    BusClient other(bus);
    const QString object = owner.CreateInstance();
    EXPECT_EQ(ErrorName(other.Method(object, "GetPortCount")), kAccessDenied);
    // D-Bus lets a call leave out its interface, so ownership has to be checked on that route too.
    EXPECT_EQ(ErrorName(other.Call(object, {}, "GetPortCount")), kAccessDenied);
    EXPECT_EQ(ErrorName(other.Release(object)), kAccessDenied);
    // The refused Release must have left the object in place for its owner.
    EXPECT_EQ(owner.Method(object, "GetPortCount").arguments(), QList<QVariant>{2});
    EXPECT_EQ(ErrorName(owner.Release(object)), kNoError);
}

TEST_F(AServerOnThePrivateBus, AnswersAReleasedOrUnknownObjectAsTheBusDoes) {
    BusClient client(bus);
    const QString object = client.CreateInstance();
    EXPECT_EQ(ErrorName(client.Release(object)), kNoError);
    EXPECT_EQ(ErrorName(client.Release(object)), kUnknownObject);
    EXPECT_EQ(ErrorName(client.Method(object, "GetPortCount")), kUnknownObject);
    // Numbers not given out, a leading zero, a path below an object and a name that is no number
    // all get the same error as a released object.
    for (const char* path :
         {"/Velkaro2/LinkServer/77", "/Velkaro2/LinkServer/01", "/Velkaro2/LinkServer/0",
          "/Velkaro2/LinkServer/1/2", "/Velkaro2/LinkServer/x"}) {
        EXPECT_EQ(ErrorName(client.Method(path, "GetPortCount")), kUnknownObject) << path;
    }
}

TEST_F(AServerOnThePrivateBus, LeavesWrongSignaturesAndUnknownMembersToTheBussOwnErrors) {
    BusClient client(bus);
    const QString object = client.CreateInstance();
    // GetName takes an ID and a string. Too few arguments and, below, an ID of another integer
    // type are both refused, as the signature has to match exactly.
    EXPECT_EQ(ErrorName(client.Method(object, "GetName", {test::Q(1)})),
              "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(ErrorName(client.Method(object, "GetName", {test::I(1), test::S("")})),
              "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(ErrorName(client.Method(object, "GetNothing")),
              "org.freedesktop.DBus.Error.UnknownMethod");
    EXPECT_EQ(ErrorName(client.Call(object, "Velkaro2.IOther", "GetPortCount")),
              "org.freedesktop.DBus.Error.UnknownInterface");
    EXPECT_EQ(ErrorName(client.Call(test::kClassObject, test::kClassFactoryInterface,
                                    "CreateInstance", {true})),
              "org.freedesktop.DBus.Error.InvalidArgs");
    // The interface exists on the objects, but the class object does not offer it.
    EXPECT_EQ(
        ErrorName(client.Call(test::kClassObject, test::kLinkServerInterface, "GetPortCount")),
        "org.freedesktop.DBus.Error.UnknownInterface");
    // None of it harmed the object.
    EXPECT_EQ(client.Method(object, "GetPortCount").arguments(), QList<QVariant>{2});
}

TEST_F(AServerOnThePrivateBus, ReleasesTheObjectsAndLocksOfAClientThatLeavesTheBus) {
    BusClient leaving(bus);
    BusClient staying(bus);
    const QString gone1 = leaving.CreateInstance();
    const QString gone2 = leaving.CreateInstance();
    EXPECT_EQ(ErrorName(leaving.LockServer(true)), kNoError);
    const QString kept = staying.CreateInstance();
    // Three objects and one lock make 4. When the leaving client's two objects and its lock go, 1
    // remains, so the last release must not be reported.
    ASSERT_TRUE(host.WaitFor("objects 4"));
    leaving.Disconnect();
    ASSERT_TRUE(host.WaitFor("objects 1"));
    EXPECT_FALSE(host.Said("last released"));
    EXPECT_EQ(ErrorName(staying.Method(gone1, "GetPortCount")), kUnknownObject);
    EXPECT_EQ(ErrorName(staying.Method(gone2, "GetPortCount")), kUnknownObject);
    EXPECT_EQ(staying.Method(kept, "GetPortCount").arguments(), QList<QVariant>{2});
}

TEST_F(AServerOnThePrivateBus, CountsLocksLikeObjectsAndIgnoresAnUnlockWithoutALock) {
    BusClient a(bus);
    BusClient b(bus);
    // Unlocking without holding a lock succeeds and changes nothing; it adds no entry to the
    // counts checked at the end.
    EXPECT_EQ(ErrorName(b.LockServer(false)), kNoError);
    EXPECT_EQ(ErrorName(a.LockServer(true)), kNoError);
    EXPECT_EQ(ErrorName(b.LockServer(false)), kNoError);  // a's lock stays
    const QString object = b.CreateInstance();
    ASSERT_TRUE(host.WaitFor("objects 2"));
    EXPECT_EQ(ErrorName(b.Release(object)), kNoError);
    EXPECT_EQ(ErrorName(a.LockServer(false)), kNoError);
    ASSERT_TRUE(host.WaitFor("last released"));
    // a's lock gives 1, b's object 2, its release 1 and a's unlock 0. Both of b's unlocks are
    // missing from the list, because a lock belongs to the connection that took it.
    EXPECT_EQ(host.Counts(), (std::vector<int>{1, 2, 1, 0}));
}

TEST_F(AServerOnThePrivateBus, StartedByTheUserKeepsRunningWhenItsLastObjectIsGone) {
    {
        BusClient client(bus);
        EXPECT_EQ(ErrorName(client.Release(client.CreateInstance())), kNoError);
        ASSERT_TRUE(host.WaitFor("last released"));
    }
    BusClient later(bus);
    // Number 2 shows that the same process is still serving: a newly started one would begin at 1
    // again.
    EXPECT_EQ(later.CreateInstance(), "/Velkaro2/LinkServer/2");
    EXPECT_TRUE(host.process().Running());
}

TEST_F(AServerOnThePrivateBus, AnswersKillBeforeTheProcessEnds) {
    BusClient client(bus);
    const QDBusMessage reply = client.Method(client.CreateInstance(), "Kill");
    EXPECT_EQ(ErrorName(reply), kNoError);
    // The reply has to leave before the process does, or the caller would get an error from the
    // bus in place of true.
    EXPECT_EQ(reply.arguments(), QList<QVariant>{true});
    EXPECT_EQ(host.process().Wait(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(host.Said("killed"));
}

TEST_F(AServerOnThePrivateBus, KeepsEveryClientsObjectThroughARestart) {
    BusClient keeping(bus);
    BusClient restarting(bus);
    const QString kept = keeping.CreateInstance();
    const QDBusMessage reply = restarting.Method(restarting.CreateInstance(), "Restart");
    EXPECT_EQ(reply.arguments(), QList<QVariant>{true});
    EXPECT_TRUE(host.Said("restarted"));
    // The restart was asked for by another client, yet this object answers at its old path without
    // being created again.
    EXPECT_EQ(keeping.Method(kept, "GetPortCount").arguments(), QList<QVariant>{2});
}

// A restart pauses and lets the main thread handle events: calls of other clients come in
// nested meanwhile, and are answered before the restart is.
TEST(AServerThatPausesInARestart, AnswersOtherClientsDuringThePause) {
    // Built without the fixture, because this host needs a switch of its own.
    PrivateBus bus;
    BusHost host(bus, {"--slow-restart"});
    ASSERT_TRUE(host.WaitUntilServing()) << host.process().Err();
    BusClient restarting(bus);
    BusClient other(bus);
    // CreateInstance is called while the message is being built, so the restarting client's object
    // is number one in the count before Restart is sent.
    QDBusMessage call = QDBusMessage::createMethodCall(test::kBusName, restarting.CreateInstance(),
                                                       test::kLinkServerInterface, "Restart");
    // The call must not block: this same thread has to make the other client's calls while the
    // restart is still pausing. The timeout of 60000 ms leaves room for the pause.
    QDBusPendingCall pending = restarting.connection().asyncCall(call, 60000);
    // Without this wait the next call could reach the server before the pause and prove nothing
    // about nested calls.
    ASSERT_TRUE(host.WaitFor("restart pausing"));
    const QString object = other.CreateInstance();  // ends the pause
    EXPECT_EQ(other.Method(object, "GetPortCount").arguments(), QList<QVariant>{2});
    pending.waitForFinished();
    EXPECT_EQ(pending.reply().arguments(), QList<QVariant>{true});
    const std::string out = host.process().Out();
    // The host's output keeps the order of events: the second object was counted before the
    // restart finished.
    EXPECT_LT(out.find("objects 2"), out.find("restarted")) << out;
}

// Started by the bus (-Embedding or -Automation), the server ends with its last object.
class AServerStartedForAClient : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override { ASSERT_TRUE(host.WaitUntilServing()) << host.process().Err(); }

    PrivateBus bus;
    // The switch under test is the host's only argument.
    BusHost host{bus, {GetParam()}};
};

TEST_P(AServerStartedForAClient, EndsWhenItsLastObjectIsReleased) {
    BusClient client(bus);
    const QString first = client.CreateInstance();
    const QString second = client.CreateInstance();
    EXPECT_EQ(ErrorName(client.Release(first)), kNoError);
    ASSERT_TRUE(host.WaitFor("objects 1"));
    // With one of two objects left the count is 1, and the server must stay; only the step to 0
    // ends it.
    EXPECT_TRUE(host.process().Running());
    // Even the release that ends the server is answered without an error.
    EXPECT_EQ(ErrorName(client.Release(second)), kNoError);
    EXPECT_EQ(host.process().Wait(std::chrono::seconds(20)), 0);
}

TEST_P(AServerStartedForAClient, EndsWhenItsLastClientLeaves) {
    BusClient client(bus);
    client.CreateInstance();
    // The object and the lock make a count of 2. Neither is given back by a call, so both have to
    // be dropped when the client disconnects for the count to reach 0.
    EXPECT_EQ(ErrorName(client.LockServer(true)), kNoError);
    ASSERT_TRUE(host.WaitFor("objects 2"));
    client.Disconnect();
    EXPECT_EQ(host.process().Wait(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(host.Said("last released"));
}

// The two values differ in the switch, in its leading character and in letter case, so the tests
// above run once for each spelling.
INSTANTIATE_TEST_SUITE_P(Switches, AServerStartedForAClient,
                         testing::Values("-Embedding", "/automation"));

}  // namespace
}  // namespace velkaro
