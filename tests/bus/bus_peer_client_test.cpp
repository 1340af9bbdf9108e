// The server driven by clients that the project did not write: python3-dbus, dbus-send and
// gdbus, each parsing the server's introspection data and speaking the bus in its own way.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/BusHost.h"

namespace velkaro {
namespace {

using nlohmann::json;
using test::BusClient;
using test::BusHost;
using test::PrivateBus;
using test::RunResult;

// Every test gets a fresh bus and a fresh host process on it. The foreign programs run as child
// processes on the same bus, and the tests judge them by exit status and printed text, then check
// the host's own output for what happened to the object count. Expected strings therefore follow
// each tool's way of printing.
class ForeignClients : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(host.WaitUntilServing()) << host.process().Err(); }

    // The environment handed over is that of the private bus, so "--session" in a tool's arguments
    // leads there and not to the session of the user running the tests.
    RunResult Run(std::vector<std::string> argv) {
        return test::Run(argv, bus.environment(), bus.dir().path());
    }
    // The extra arguments must come last: dbus-send takes what follows the member name as the
    // message's contents, each written as type:value, such as boolean:true.
    RunResult DbusSend(const std::string& path, const std::string& method,
                       const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {"/usr/bin/dbus-send",         "--session", "--print-reply",
                                         "--dest=Velkaro2.LinkServer", path,        method};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv);
    }

    // The bus must be declared before the host, which is built from it; destruction runs in
    // reverse, so the host goes while its bus still exists.
    PrivateBus bus;
    BusHost host{bus};
};

TEST_F(ForeignClients, Python3DbusReadsWritesAndReleasesItsObject) {
    const RunResult run = Run({"/usr/bin/python3", VELKARO_PYTHON_CLIENT});
    ASSERT_EQ(run.status, 0) << run.err;
    // The script prints one JSON object keyed by the calls it made. Its status is checked first,
    // so that a failed script shows its error output instead of a parse exception.
    const json got = json::parse(run.out);
    EXPECT_EQ(got["path"], "/Velkaro2/LinkServer/1");
    EXPECT_EQ(got["GetPortCount"], 2);
    EXPECT_EQ(got["GetModbusID"], -56);
    EXPECT_EQ(got["SyncReadValue"], json::parse("[true, 49.0]"));
    // A call that fails still returns both its values: false comes with 0.0 here, and with "kept"
    // for the unknown name below.
    EXPECT_EQ(got["SyncReadValue unknown"], json::parse("[false, 0.0]"));
    EXPECT_EQ(got["GetName"], json::parse(R"([true, "Насос"])"));
    EXPECT_EQ(got["GetName unknown"], json::parse(R"([false, "kept"])"));
    EXPECT_EQ(got["ReadQuality unknown"], 256);
    EXPECT_EQ(got["GetBaudRate"], 19200);
    EXPECT_EQ(got["ASyncWriteValue"], true);
    EXPECT_EQ(got["ASyncWriteValue input register"], false);
    EXPECT_EQ(got["GetServerName"], json::parse(R"([true, "Velkaro II"])"));
    EXPECT_EQ(got["foreign call"], "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(got["after release"], "org.freedesktop.DBus.Error.UnknownObject");
    // The release is checked on the server's side too, through the count that the host reports.
    EXPECT_TRUE(host.WaitFor("last released"));
}

TEST_F(ForeignClients, DbusSendReadsTheTypeLibraryWithItsTab) {
    BusClient owner(bus);
    const QString object = owner.CreateInstance();
    const RunResult run =
        DbusSend(object.toStdString(), "org.freedesktop.DBus.Introspectable.Introspect");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("<interface name=\"Velkaro2.ILinkServer\">"), std::string::npos);
    // The tab has to arrive as a character reference, because an XML parser turns a literal tab in
    // an attribute value into a space.
    EXPECT_NE(run.out.find("масштабированного&#9;значения"), std::string::npos);
}

TEST_F(ForeignClients, DbusSendIsRefusedAnotherClientsObject) {
    BusClient owner(bus);
    const QString object = owner.CreateInstance();
    // Introspect on another client's object is answered, as the test above shows, but a method of
    // its interface is not. dbus-send reports the error reply on standard error and with a
    // non-zero status.
    const RunResult run = DbusSend(object.toStdString(), "Velkaro2.ILinkServer.GetPortCount");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
        << run.err;
}

// dbus-send leaves the bus once it has its answer: what it created or locked ends with it.
TEST_F(ForeignClients, DbusSendsObjectAndLockEndWhenItLeaves) {
    const RunResult created =
        DbusSend("/Velkaro2/LinkServer", "Velkaro2.IClassFactory.CreateInstance");
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_NE(created.out.find("object path \"/Velkaro2/LinkServer/1\""), std::string::npos)
        << created.out;
    // The object must be gone before the lock is taken, or the count could go from 1 to 2 and the
    // sequence at the end would differ.
    ASSERT_TRUE(host.WaitFor("last released"));
    const RunResult locked =
        DbusSend("/Velkaro2/LinkServer", "Velkaro2.IClassFactory.LockServer", {"boolean:true"});
    ASSERT_EQ(locked.status, 0) << locked.err;
    EXPECT_TRUE(test::PollUntil([&] { return host.Counts().size() == 4; }));
    // The first 1 and 0 are the object and its end, the second pair the lock and its end. Neither
    // was given back by a call; dbus-send's leaving did it.
    EXPECT_EQ(host.Counts(), (std::vector<int>{1, 0, 1, 0}));
}

TEST_F(ForeignClients, GdbusParsesTheIntrospectionOfBothObjects) {
    BusClient owner(bus);
    const QString object = owner.CreateInstance();
    for (const std::string& path : {std::string("/Velkaro2/LinkServer"), object.toStdString()}) {
        const RunResult run = Run({"/usr/bin/gdbus", "introspect", "--session", "--dest",
                                   "Velkaro2.LinkServer", "--object-path", path});
        ASSERT_EQ(run.status, 0) << path << ": " << run.err;
        EXPECT_NE(run.out.find("interface Velkaro2."), std::string::npos) << run.out;
    }
    const RunResult run = Run({"/usr/bin/gdbus", "introspect", "--session", "--dest",
                               "Velkaro2.LinkServer", "--object-path", object.toStdString()});
    // gdbus prints signatures rebuilt from the XML it parsed, padding "in" to the width of "out",
    // hence the two spaces.
    EXPECT_NE(run.out.find("SyncReadValue(in  q ID,"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("@Velkaro2.HelpString"), std::string::npos);
}

// The nodes above the objects answer Introspect too, so that a client that walks the tree from
// "/" finds the class object and its interfaces. Objects below it are shown to their owners
// only: another client's walk does not list them, and so does not grow with every client.
TEST_F(ForeignClients, GdbusWalksTheTreeFromTheRootToTheClassObjectButNotToAnothersObject) {
    BusClient owner(bus);
    const QString object = owner.CreateInstance();
    const RunResult run = Run({"/usr/bin/gdbus", "introspect", "--session", "--dest",
                               "Velkaro2.LinkServer", "--object-path", "/", "--recurse"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The closing " {" makes each match a whole node name: "node /Velkaro2 {" is not found in the
    // line for /Velkaro2/LinkServer.
    for (const std::string& node :
         {std::string("node /Velkaro2 {"), std::string("node /Velkaro2/LinkServer {")}) {
        EXPECT_NE(run.out.find(node), std::string::npos) << node << " in\n" << run.out;
    }
    EXPECT_NE(run.out.find("interface Velkaro2.IClassFactory"), std::string::npos);
    // The owner is still connected and its object exists during the walk, so its absence comes
    // from who is asking.
    EXPECT_EQ(run.out.find("node " + object.toStdString() + " {"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace velkaro
