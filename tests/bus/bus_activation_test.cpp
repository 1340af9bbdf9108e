// Registration and activation as the bus sees them: register and unregister starts of the
// host, its registration at every start, the bus starting it from the activation file in a
// temporary XDG_DATA_HOME, and the system bus's policy enforced by a daemon of our own.
#include <unistd.h>

#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

#include <filesystem>

#include "automation/Registration.h"
#include "automation/TypeLibrary.h"
#include "tests/support/BusHost.h"

namespace velkaro {
namespace {

namespace fs = std::filesystem;
using test::BusClient;
using test::BusHost;
using test::PrivateBus;
using test::RunResult;
using test::TempDir;

class Registering : public testing::Test {
  protected:
    RunResult Host(const std::vector<std::string>& args,
                   const std::string& program = VELKARO_BUS_HOST) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::Run(argv, bus.environment(), bus.dir().path());
    }

    PrivateBus bus;
    RegistrationFiles files = SessionBusFiles(bus.dataHome().c_str(), nullptr);
};

TEST_F(Registering, ARegisterStartWritesTheFilesAndEndsWithoutServing) {
    const RunResult run = Host({"/RegServer", "--config-dir=/srv/plant"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(TempDir::ReadAll(files.interface), TempDir::ReadAll(VELKARO_TLB_XML));
    EXPECT_EQ(TempDir::ReadAll(files.service),
              "[D-BUS Service]\nName=Velkaro2.LinkServer\nExec=" VELKARO_BUS_HOST
              " -Embedding --config-dir=/srv/plant\n");
}

TEST_F(Registering, AnUnregisterStartRemovesThemAndEnds) {
    ASSERT_EQ(Host({"-regserver"}).status, 0);
    const RunResult run = Host({"-unregserver"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(files.interface));
    EXPECT_FALSE(fs::exists(files.service));
}

TEST_F(Registering, ARegisterStartThatCannotWriteSaysSoAndFails) {
    fs::create_directories(files.service);
    const RunResult run = Host({"-REGSERVER"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "Error creating system registry entry");
    EXPECT_NE(run.err.find(files.service.string()), std::string::npos) << run.err;
}

TEST_F(Registering, AStandaloneStartRegistersAndServesEvenWhenItCannotWrite) {
    {
        BusHost host(bus);
        ASSERT_TRUE(host.WaitUntilServing()) << host.process().Err();
        EXPECT_NE(TempDir::ReadAll(files.service).find("Exec=" VELKARO_BUS_HOST " -Embedding\n"),
                  std::string::npos);
    }
    fs::remove(files.service);
    fs::create_directories(files.service);
    BusHost host(bus);
    EXPECT_TRUE(host.WaitUntilServing()) << host.process().Err();
}

// A server that the bus started: found by its name, ended when its client is done.
class ActivatedByTheBus : public Registering {
  protected:
    // The pid of the server that the bus started for the client's first call.
    uint32_t StartThroughTheBus(BusClient& client) {
        EXPECT_FALSE(client.NameHasOwner(test::kBusName));
        object = client.CreateInstance();
        EXPECT_EQ(object, "/Velkaro2/LinkServer/1");
        return client.connection().interface()->servicePid(test::kBusName).value();
    }
    // Gone, or ended and waiting for the bus daemon to collect it.
    static bool Ended(uint32_t pid) {
        const std::string stat = TempDir::ReadAll("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t name = stat.rfind(')');
        return stat.empty() || (name != std::string::npos && stat.substr(name + 2, 1) == "Z");
    }

    QString object;
};

TEST_F(ActivatedByTheBus, EndsWhenItsClientReleasesTheObject) {
    ASSERT_EQ(Host({"-RegServer"}).status, 0);
    BusClient client(bus);
    const uint32_t pid = StartThroughTheBus(client);
    ASSERT_GT(pid, 0U);
    EXPECT_EQ(client.Method(object, "GetServerName", {test::S("")}).arguments(),
              (QList<QVariant>{true, QStringLiteral("Velkaro II")}));
    client.Release(object);
    EXPECT_TRUE(test::PollUntil([&] { return Ended(pid); }));
    EXPECT_FALSE(client.NameHasOwner(test::kBusName));
}

TEST_F(ActivatedByTheBus, EndsWhenItsClientLeavesTheBus) {
    ASSERT_EQ(Host({"-RegServer"}).status, 0);
    BusClient watching(bus);
    uint32_t pid = 0;
    {
        BusClient client(bus);
        pid = StartThroughTheBus(client);
        ASSERT_GT(pid, 0U);
        EXPECT_TRUE(watching.NameHasOwner(test::kBusName));
    }
    EXPECT_TRUE(test::PollUntil([&] { return Ended(pid); }));
    EXPECT_FALSE(watching.NameHasOwner(test::kBusName));
}

TEST_F(ActivatedByTheBus, StartsAnExecutableWhosePathHoldsABlank) {
    const fs::path dir = bus.dir() / "my velkaro";
    fs::create_directories(dir);
    const fs::path program = dir / "velkaro host";
    fs::copy_file(VELKARO_BUS_HOST, program);
    ASSERT_EQ(Host({"-RegServer"}, program.string()).status, 0);
    EXPECT_NE(TempDir::ReadAll(files.service).find("Exec=\"" + program.string() + "\" -Embedding"),
              std::string::npos);
    BusClient client(bus);
    const uint32_t pid = StartThroughTheBus(client);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), program);
    client.Release(object);
    EXPECT_TRUE(test::PollUntil([&] { return Ended(pid); }));
}

// A bus with the system bus's rules that reads the policies of a directory.
std::string SystemLikePolicy(const fs::path& policyDir) {
    return std::string(PrivateBus::kSystemPolicy) + "  <includedir>" + policyDir.string() +
           "</includedir>\n";
}

class OnTheSystemBus : public testing::Test {
  protected:
    OnTheSystemBus() {
        const ServerCommand command = ThisServer("/etc/velkaro");
        const RegistrationResult result =
            Register(files, BusKind::System, command, TypeLibraryXml());
        EXPECT_TRUE(result.ok) << result.detail;
    }

    TempDir root;
    RegistrationFiles files = SystemBusFiles(root.path());
};

// The roles, with users of each, are bus_roles_test's; here the registration's own policy file.
TEST_F(OnTheSystemBus, ThePolicyLetsTheServersUserOwnTheNameAndOnlyTheRolesCallIt) {
    PrivateBus bus(SystemLikePolicy(files.policy.parent_path()));
    BusHost host(bus);
    ASSERT_TRUE(host.WaitUntilServing()) << host.process().Err();
    // The same user as the server's: in none of the groups, unless it is root, an admin.
    BusClient client(bus);
    const QDBusMessage reply =
        client.Call(test::kClassObject, test::kClassFactoryInterface, "CreateInstance");
    EXPECT_EQ(reply.errorName().toStdString(),
              geteuid() == 0 ? "" : "org.freedesktop.DBus.Error.AccessDenied");
}

TEST_F(OnTheSystemBus, WithoutThePolicyTheServerCannotTakeItsName) {
    PrivateBus bus(SystemLikePolicy(root / "empty"));
    BusHost host(bus);
    EXPECT_FALSE(host.WaitUntilServing());
    EXPECT_EQ(host.process().Wait(std::chrono::seconds(20)), 1);
}

}  // namespace
}  // namespace velkaro
