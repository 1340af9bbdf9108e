// The bus policy that the package installs, on a private bus with the system bus's own rules:
// the server runs as a user of its own in the group velkaro, as the service does, and users in
// each role's group, one in two groups, one in none, and root call it, follow its signals and
// send it signals, each as the user it is. The groups are the test's own, named for this run.
#include <signal.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "automation/BusRoles.h"
#include "interface/Velkaro2_TLB.h"
#include "tests/support/BusHost.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestAccounts.h"

namespace velkaro {
namespace {

using test::BusClient;
using test::BusHost;
using test::ChildProcess;
using test::PollUntil;
using test::PrivateBus;
using test::TempDir;
using test::TestAccounts;

enum class Caller { Reader, Writer, Admin, ReaderAndAdmin, Outsider, Root };

constexpr const char* kNoGroup = "nogroup";
constexpr const char* kBusConfigStart =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n";

// What velkaro-busfiles writes for the package, with the test's server user and groups in place
// of velkaro's.
std::string PackagePolicy(const std::string& serverUser,
                          const std::map<BusRole, std::string>& groups) {
    const TempDir dir;
    const test::RunResult made = test::Run({VELKARO_BUSFILES, dir.path().string()}, {}, dir.path());
    EXPECT_EQ(made.status, 0) << made.err;
    std::string text = TempDir::ReadAll(dir / "Velkaro2.LinkServer.conf");
    auto replace = [&text](const std::string& from, const std::string& to) {
        std::size_t count = 0;
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
            ++count;
        }
        EXPECT_GT(count, 0U) << "the package's policy has no " << from;
    };
    replace("user=\"velkaro\"", "user=\"" + serverUser + "\"");
    for (const RoleGroup& role : kRoleGroups) {
        replace("group=\"" + std::string(role.group) + "\"",
                "group=\"" + groups.at(role.role) + "\"");
    }
    return text;
}

// The accounts of a test: the role groups, the server's user and one user per caller.
class RoleAccounts {
  public:
    // Empty when every account was made, else why not.
    std::string Make() {
        if (std::string why = accounts_.Unavailable(); !why.empty()) {
            return why;
        }
        for (const auto& [role, suffix] : {std::pair{BusRole::Read, "read"},
                                           {BusRole::Write, "write"},
                                           {BusRole::Admin, "admin"}}) {
            groups_[role] = accounts_.AddGroup(suffix);
        }
        server_ = accounts_.AddUser("server", groups_[BusRole::Read]);
        users_[Caller::Reader] = accounts_.AddUser("reader", kNoGroup, {groups_[BusRole::Read]});
        users_[Caller::Writer] = accounts_.AddUser("writer", kNoGroup, {groups_[BusRole::Write]});
        users_[Caller::Admin] = accounts_.AddUser("admin", kNoGroup, {groups_[BusRole::Admin]});
        users_[Caller::ReaderAndAdmin] = accounts_.AddUser(
            "several", kNoGroup, {groups_[BusRole::Read], groups_[BusRole::Admin]});
        users_[Caller::Outsider] = accounts_.AddUser("outsider", kNoGroup);
        return accounts_.error().empty() ? "" : "useradd: " + accounts_.error();
    }

    std::string Policy() const { return PackagePolicy(server_, groups_); }

    // argv run as the caller (root: as the test runs).
    std::vector<std::string> As(Caller caller, const std::vector<std::string>& argv) const {
        return caller == Caller::Root ? argv : TestAccounts::As(users_.at(caller), kNoGroup, argv);
    }
    std::vector<std::string> AsServer(const std::vector<std::string>& argv) const {
        return TestAccounts::As(server_, groups_.at(BusRole::Read), argv);
    }

  private:
    TestAccounts accounts_;
    std::map<BusRole, std::string> groups_;
    std::string server_;
    std::map<Caller, std::string> users_;
};

// A private bus with Debian's system bus rules and a service's policy file, open to the test's
// users.
std::unique_ptr<PrivateBus> SystemBus(const TempDir& dir, const std::string& servicePolicy) {
    const std::filesystem::path file = dir.Write("service.conf", servicePolicy);
    auto bus = std::make_unique<PrivateBus>(std::string(PrivateBus::kSystemPolicy) + "  <include>" +
                                            file.string() + "</include>\n");
    bus->AllowOtherUsers();
    return bus;
}

class RolesOnTheSystemBus : public testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = accounts.Make(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        bus = SystemBus(dir, accounts.Policy());
    }

    // The test host, as the server's user.
    void StartHost(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = accounts.AsServer({VELKARO_BUS_HOST});
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string program = argv.front();
        argv.erase(argv.begin());
        host = std::make_unique<BusHost>(*bus, argv, program);
        ASSERT_TRUE(host->WaitUntilServing()) << host->process().Err();
    }

    // The role client as the caller, running on.
    std::unique_ptr<ChildProcess> Client(Caller caller, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/python3", VELKARO_ROLE_CLIENT, bus->address()};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string name = "client" + std::to_string(++clients_);
        return std::make_unique<ChildProcess>(accounts.As(caller, argv), bus->environment(),
                                              dir / (name + ".out"), dir / (name + ".err"));
    }
    // ... to its end; its standard output.
    std::string RunClient(Caller caller, const std::vector<std::string>& args) {
        const std::unique_ptr<ChildProcess> client = Client(caller, args);
        EXPECT_EQ(client->Wait(std::chrono::seconds(60)), 0) << client->Err();
        return client->Out();
    }

    RoleAccounts accounts;
    TempDir dir;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<BusHost> host;

  private:
    int clients_ = 0;
};

// Where each interface's methods are called.
std::string PathOf(const std::string& interface) {
    if (interface == tlb::kLinkServerInterface || interface == tlb::kUnknownInterface) {
        return std::string(tlb::kClassObjectPath) + "/1";
    }
    return interface == tlb::kClassFactoryInterface ? tlb::kClassObjectPath
                                                    : tlb::kPointsObjectPath;
}

// Every method of the role table, as the role client's "try" takes them.
std::vector<std::string> EveryMethod() {
    std::vector<std::string> calls;
    for (const MethodRole& method : kMethodRoles) {
        calls.push_back(PathOf(method.interface) + "," + method.interface + "," + method.member);
    }
    return calls;
}

struct CallerCase {
    const char* what;
    Caller caller;
    std::optional<BusRole> role;  // none: may call nothing
};

class RoleOfACaller : public RolesOnTheSystemBus, public testing::WithParamInterface<CallerCase> {};

TEST_P(RoleOfACaller, CallsTheMethodsOfItsRoleAndOfTheRolesBelowAndNoOthers) {
    StartHost();
    std::vector<std::string> args = {"try", tlb::kBusName};
    const std::vector<std::string> calls = EveryMethod();
    args.insert(args.end(), calls.begin(), calls.end());
    const nlohmann::json got = nlohmann::json::parse(RunClient(GetParam().caller, args));
    for (const MethodRole& method : kMethodRoles) {
        const bool allowed = GetParam().role && method.role <= *GetParam().role;
        const std::string key = std::string(method.interface) + "." + method.member;
        EXPECT_EQ(got.value(key, "missing"), allowed ? "passed" : "denied") << key;
    }
    // No call of the table did anything.
    EXPECT_TRUE(host->process().Running());
    EXPECT_TRUE(host->Counts().empty());
}

INSTANTIATE_TEST_SUITE_P(Callers, RoleOfACaller,
                         testing::Values(CallerCase{"reader", Caller::Reader, BusRole::Read},
                                         CallerCase{"writer", Caller::Writer, BusRole::Write},
                                         CallerCase{"admin", Caller::Admin, BusRole::Admin},
                                         CallerCase{"in the groups of reader and admin",
                                                    Caller::ReaderAndAdmin, BusRole::Admin},
                                         CallerCase{"root", Caller::Root, BusRole::Admin},
                                         CallerCase{"in no group", Caller::Outsider, std::nullopt}),
                         test::CaseName());

TEST_F(RolesOnTheSystemBus, RefusesAnOutsiderThatCallsTheServersUniqueName) {
    StartHost();
    BusClient root(*bus);
    const QString owner = root.connection().interface()->serviceOwner(test::kBusName).value();
    ASSERT_TRUE(owner.startsWith(':')) << owner.toStdString();
    std::vector<std::string> args = {"try", owner.toStdString()};
    const std::vector<std::string> calls = EveryMethod();
    args.insert(args.end(), calls.begin(), calls.end());
    const nlohmann::json got = nlohmann::json::parse(RunClient(Caller::Outsider, args));
    ASSERT_EQ(got.size(), std::size(kMethodRoles));
    for (const auto& [member, outcome] : got.items()) {
        EXPECT_EQ(outcome, "denied") << member;
    }
}

TEST_F(RolesOnTheSystemBus, SendsItsSignalsToEveryRoleAndToNoOneElse) {
    StartHost({"--animate"});
    const std::vector<Caller> members = {Caller::Reader, Caller::Writer, Caller::Admin};
    std::map<Caller, std::unique_ptr<ChildProcess>> listeners;
    for (const Caller caller : {Caller::Outsider, Caller::Reader, Caller::Writer, Caller::Admin}) {
        listeners[caller] = Client(caller, {"listen"});
    }
    auto count = [&](Caller caller) {
        const std::string out = listeners[caller]->Out();
        std::size_t n = 0;
        for (std::size_t at = out.find("PointsChanged"); at != std::string::npos;
             at = out.find("PointsChanged", at + 1)) {
            ++n;
        }
        return n;
    };
    for (auto& [caller, listener] : listeners) {
        ASSERT_TRUE(PollUntil([&] {
            return listener->Out().find("listening") != std::string::npos || !listener->Running();
        }));
        ASSERT_TRUE(listener->Running()) << listener->Err();
    }
    // Every signal from now on went to each listener that may have it, the outsider's included.
    std::map<Caller, std::size_t> before;
    for (const Caller caller : members) {
        before[caller] = count(caller);
    }
    for (const Caller caller : members) {
        EXPECT_TRUE(PollUntil([&] { return count(caller) >= before[caller] + 2; }))
            << static_cast<int>(caller) << ": " << listeners[caller]->Err();
    }
    ChildProcess& outsider = *listeners[Caller::Outsider];
    outsider.Signal(SIGUSR1);
    ASSERT_EQ(outsider.Wait(std::chrono::seconds(30)), 0) << outsider.Err();
    EXPECT_EQ(outsider.Out(), "listening\ndone 0\n");
}

TEST_F(RolesOnTheSystemBus, StillReleasesTheObjectsOfAClientThatLeaves) {
    StartHost();
    RunClient(Caller::Reader, {"create-and-leave"});
    ASSERT_TRUE(host->WaitFor("last released")) << host->process().Out();
    EXPECT_EQ(host->Counts(), (std::vector<int>{1, 0}));
}

struct SignalCase {
    const char* what;
    Caller sender;
    bool packagePolicy;  // else an open one, on which they arrive
};

class SignalsOfAUser : public RolesOnTheSystemBus,
                       public testing::WithParamInterface<SignalCase> {};

// A stand-in owns the name and follows every signal, which the server itself does not.
TEST_P(SignalsOfAUser, ReachTheServersNameOnlyWithoutThePackagesPolicy) {
    if (!GetParam().packagePolicy) {
        bus = SystemBus(dir,
                        std::string(kBusConfigStart) + PrivateBus::kOpenPolicy + "</busconfig>\n");
    }
    const std::unique_ptr<ChildProcess> standIn = std::make_unique<ChildProcess>(
        accounts.AsServer({"/usr/bin/python3", VELKARO_ROLE_CLIENT, bus->address(), "stand-in"}),
        bus->environment(), dir / "stand-in.out", dir / "stand-in.err");
    ASSERT_TRUE(PollUntil([&] {
        return standIn->Out().find("owner\n") != std::string::npos || !standIn->Running();
    }));
    ASSERT_TRUE(standIn->Running()) << standIn->Err();

    const std::string sender = RunClient(GetParam().sender, {"signals"});
    ASSERT_FALSE(sender.empty());
    const std::string unique = sender.substr(0, sender.find('\n'));
    // The bus routed the user's signals before its round trip; this call comes after them.
    BusClient root(*bus);
    const QDBusMessage reply =
        root.Call(QString::fromLatin1(tlb::kPointsObjectPath),
                  QString::fromLatin1(tlb::kPointsInterface), "GetStatistics");
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();

    const std::string seen = standIn->Out();
    const bool arrives = !GetParam().packagePolicy;
    for (const char* signal : {"Velkaro2.IPoints.PointsChanged", "org.example.Test.Broadcast"}) {
        EXPECT_EQ(seen.find("signal " + unique + " " + signal) != std::string::npos, arrives)
            << signal << " in:\n"
            << seen;
    }
    EXPECT_NE(seen.find("Velkaro2.IPoints.GetStatistics"), std::string::npos) << seen;
}

INSTANTIATE_TEST_SUITE_P(
    Senders, SignalsOfAUser,
    testing::Values(SignalCase{"outsider, the package's policy", Caller::Outsider, true},
                    SignalCase{"admin, the package's policy", Caller::Admin, true},
                    SignalCase{"outsider, an open policy", Caller::Outsider, false}),
    test::CaseName());

}  // namespace
}  // namespace velkaro
