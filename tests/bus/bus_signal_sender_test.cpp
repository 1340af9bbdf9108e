// Signals that another client sends straight to the server, claiming to be the bus daemon or
// another client: any user of the bus may send one to any connection, with no match rule in
// the way. The server's connection takes a signal only from the sender it subscribed to, so a
// forged NameOwnerChanged ends no client's objects or locks, and no server that a client
// started, while the daemon's own still does.
#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bus/BusConnection.h"
#include "tests/support/BusHost.h"
#include "tests/support/CaseName.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ServeLoop.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using test::BusClient;
using test::BusHost;
using test::PrivateBus;
using test::RunResult;

using Strings = std::vector<std::string>;

constexpr const char* kDaemonName = DBUS_SERVICE_DBUS;
constexpr const char* kDaemonPath = DBUS_PATH_DBUS;
constexpr const char* kDaemonInterface = DBUS_INTERFACE_DBUS;

// The forger's command line: a signal from path, interface and member, with string arguments,
// sent straight to destination.
std::vector<std::string> Forger(const std::string& destination, const Strings& signal) {
    std::vector<std::string> argv = {"/usr/bin/python3", VELKARO_SIGNAL_FORGER, destination};
    argv.insert(argv.end(), signal.begin(), signal.end());
    return argv;
}

// NameOwnerChanged saying that the connection name has left the bus, as the daemon says it.
Strings Departure(const std::string& name) {
    return {kDaemonPath, kDaemonInterface, "NameOwnerChanged", name, name, ""};
}

Strings StringsOf(DBusMessage* message) {
    Strings strings;
    DBusMessageIter args;
    if (dbus_message_iter_init(message, &args) == 0) {
        return strings;
    }
    do {
        if (dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING) {
            const char* text = nullptr;
            dbus_message_iter_get_basic(&args, &text);
            strings.emplace_back(text);
        }
    } while (dbus_message_iter_next(&args) != 0);
    return strings;
}

// The connection itself, in this process, with this thread's event loop serving it.
class ASignalSubscription : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(connection->Connected()) << connection->Error(); }

    // Subscribes to the signal, keeping the string arguments of each one handed over.
    bool Subscribe(const char* sender, const char* path, const char* interface,
                   const char* member) {
        const bool subscribed = connection->AddSignalHandler(
            sender, path, interface, member,
            [this](DBusMessage* signal) { handed.push_back(StringsOf(signal)); });
        EXPECT_TRUE(subscribed) << connection->Error();
        return subscribed;
    }
    // Runs the forger to its end while the connection serves; its unique name.
    std::string Forge(const Strings& signal) {
        const RunResult run = test::ServeClient(Forger(connection->UniqueName(), signal),
                                                bus.environment(), dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out.substr(0, run.out.find('\n'));
    }
    bool Handed(const Strings& args) const {
        return std::find(handed.begin(), handed.end(), args) != handed.end();
    }

    PrivateBus bus;
    test::TempDir dir;
    std::vector<Strings> handed;  // outlives the connection, whose handlers fill it
    std::unique_ptr<BusConnection> connection = BusConnection::OpenAddress(bus.address());
};

TEST_F(ASignalSubscription, TakesTheDaemonsSignalOnlyFromTheDaemon) {
    ASSERT_TRUE(Subscribe(kDaemonName, kDaemonPath, kDaemonInterface, "NameOwnerChanged"));
    const std::string forger = Forge(Departure(":1.4242"));
    ASSERT_FALSE(forger.empty());
    // The daemon's own word of the forger's leaving still comes through.
    ASSERT_TRUE(test::Serve([&] { return Handed({forger, forger, ""}); }));
    EXPECT_FALSE(Handed({":1.4242", ":1.4242", ""}));
}

TEST_F(ASignalSubscription, TakesAnotherClientsSignalOnlyFromThatClient) {
    BusClient sender(bus);
    ASSERT_TRUE(Subscribe(sender.uniqueName().toUtf8().constData(), "/Velkaro2/Test",
                          "Velkaro2.ITest", "Beat"));
    Forge({"/Velkaro2/Test", "Velkaro2.ITest", "Beat", "forged"});
    QDBusMessage beat =
        QDBusMessage::createTargetedSignal(QString::fromStdString(connection->UniqueName()),
                                           "/Velkaro2/Test", "Velkaro2.ITest", "Beat");
    beat << QStringLiteral("genuine");
    ASSERT_TRUE(sender.connection().send(beat));
    ASSERT_TRUE(test::Serve([&] { return !handed.empty(); }));
    EXPECT_EQ(handed, std::vector<Strings>{{"genuine"}});
}

// The server as the application wires it (the test host), and one of its clients, whose
// departure another client forges.
struct Forgery {
    const char* what;
    std::vector<std::string> hostArgs;
    bool toUniqueName;  // else to the server's well-known name
    bool endsWithItsLastObject;
};

class AForgedDeparture : public testing::TestWithParam<Forgery> {
  protected:
    void SetUp() override { ASSERT_TRUE(host.WaitUntilServing()) << host.process().Err(); }

    PrivateBus bus;
    BusHost host{bus, GetParam().hostArgs};
};

TEST_P(AForgedDeparture, LeavesTheClientsObjectAndLockAndTheServerAsTheyWere) {
    BusClient client(bus);
    const QString object = client.CreateInstance();
    const QDBusMessage locked = client.LockServer(true);
    ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();
    ASSERT_TRUE(host.WaitFor("objects 2"));

    const std::string destination =
        GetParam().toUniqueName
            ? client.connection().interface()->serviceOwner(test::kBusName).value().toStdString()
            : tlb::kBusName;
    const RunResult forged =
        test::Run(Forger(destination, Departure(client.uniqueName().toStdString())),
                  bus.environment(), bus.dir().path());
    ASSERT_EQ(forged.status, 0) << forged.err;

    EXPECT_EQ(client.Method(object, "GetPortCount").arguments(), QList<QVariant>{2});
    EXPECT_EQ(host.Counts(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(host.process().Running());

    // The client's real departure still ends them both.
    client.Disconnect();
    ASSERT_TRUE(host.WaitFor("last released"));
    EXPECT_EQ(host.Counts(), (std::vector<int>{1, 2, 0}));
    if (GetParam().endsWithItsLastObject) {
        EXPECT_EQ(host.process().Wait(std::chrono::seconds(20)), 0);
    } else {
        EXPECT_TRUE(host.process().Running());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, AForgedDeparture,
    testing::Values(
        Forgery{"started by the user, sent to its well-known name", {}, false, false},
        Forgery{"started by the user, sent to its unique name", {}, true, false},
        Forgery{
            "started with -Embedding, sent to its well-known name", {"-Embedding"}, false, true},
        Forgery{"started with /automation, sent to its unique name", {"/automation"}, true, true}),
    test::CaseName());

}  // namespace
}  // namespace velkaro
