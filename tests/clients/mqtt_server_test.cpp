// velkaro-mqtt with the real server: the executable polling simulated slaves on two
// pseudo-terminals, on a bus of the test's own, and Mosquitto with mosquitto_sub and
// mosquitto_pub. Line 1 is polled (a counter and a setpoint), line 2 holds a point read on
// demand only, so that the only request there is the write the test plans a fault for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.h"
#include "tests/support/MqttBroker.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace velkaro::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The extra text goes in as it stands, so it has to end with its own newline; without one, the
// next section header would be glued to its last key.
std::string Item(int n, const std::string& name, int port, int slave, int type, int address,
                 const std::string& extra) {
    return "[Item" + std::to_string(n) + "]\nEnabled=1\nKT=" + name +
           "\nCOMPort=" + std::to_string(port) + "\nModbusID=" + std::to_string(slave) +
           "\nRegisterType=" + std::to_string(type) + "\nAddress=" + std::to_string(address) +
           "\nBaudRate=115200\nDataBits=8\nStopBits=1\nParity=0\n" + extra;
}

// A message that never came becomes a JSON null and malformed text a discarded value, as the
// parser is told not to throw; neither equals an expected object, so a comparison fails instead of
// ending the test with an exception.
json Json(const std::optional<MqttMessage>& m) {
    return m ? json::parse(m->payload, nullptr, false) : json();
}

// The comparison has no tolerance, and a value not marked good does not count. The object check
// comes first because indexing any other kind of const JSON value throws.
bool ValueIs(const MqttMessage& m, double value) {
    const json j = json::parse(m.payload, nullptr, false);
    return j.is_object() && j["value"] == value && j["good"] == true;
}

class MqttWithTheServer : public ::testing::Test {
  protected:
    // The simulators answer on the master ends while the server is given the paths of the slave
    // ends, so the two meet as if over a serial line. The configuration is complete before a test
    // can call StartServer.
    MqttWithTheServer()
        : line1(pty1.masterFd(), sim::SimulatorOptions{}),
          line2(pty2.masterFd(), sim::SimulatorOptions{.addresses = {2}}) {
        dir.Write("readdata.ini",
                  "[common]\ncount=3\nChangeInterval=20\nLogFile=" + (dir / "modbus.log").string() +
                      "\n[ports]\nCOM1=" + pty1.slavePath() + "\nCOM2=" + pty2.slavePath() + "\n" +
                      Item(1, "Counter", 1, 1, 3, 1, "RequestToRead=R\n") +
                      Item(2, "Setpoint", 1, 1, 4, 2, "RequestToRead=R\nMult=0.1\nAccuracy=1\n") +
                      Item(3, "Remote", 2, 2, 4, 1, "RequestToRead=N\n"));
        // The file counts addresses from 1 and the simulator from 0: Address=2 of Setpoint is
        // offset 1 here. Its raw 123 times Mult 0.1 is the 12.3 that the first test waits for.
        line1.Set(1, 3, 0, 41);
        line1.Set(1, 4, 1, 123);
    }
    // The bridge is stopped before the server it talks to. This body runs before the members are
    // destroyed, so bus, broker and simulators are still there while both processes end. A pointer
    // is null if a test never started the process or StopServer reset it.
    ~MqttWithTheServer() override {
        for (auto* p : {&bridge, &server}) {
            if (*p) {
                (*p)->Signal(SIGTERM);
                (*p)->Wait(std::chrono::seconds(10));
            }
        }
    }
    // The number keeps the output of a second start apart from the first: server1.err, then
    // server2.err. Both starts read the same configuration directory.
    void StartServer() {
        const std::string n = std::to_string(++serverStarts);
        server = std::make_unique<ChildProcess>(
            std::vector<std::string>{VELKARO_EXECUTABLE, "--headless",
                                     "--config-dir=" + dir.path().string()},
            bus.environment(), dir / ("server" + n + ".out"), dir / ("server" + n + ".err"));
    }
    // The error output is read before the reset, which leaves the pointer null for Logs and the
    // destructor.
    void StopServer() {
        server->Signal(SIGTERM);
        EXPECT_EQ(server->Wait(std::chrono::seconds(20)), 0) << server->Err();
        server.reset();
    }
    void StartBridge() {
        bridge = std::make_unique<ChildProcess>(
            std::vector<std::string>{VELKARO_MQTT, "--host", "127.0.0.1", "--port",
                                     std::to_string(broker.port()), "--reconnect-min", "50",
                                     "--reconnect-max", "400"},
            bus.environment(), dir / "bridge.out", dir / "bridge.err");
    }
    std::string Logs() const {
        return "bridge:\n" + (bridge ? bridge->Err() : "") + "server:\n" +
               (server ? server->Err() : "");
    }
    // Each poll goes through the whole history and keeps the newest status, so after online,
    // offline an old "online" no longer satisfies the wait. With no status yet, the text compared
    // is empty.
    bool LastStatusIs(Subscriber& sub, const std::string& status) {
        return PollUntil([&] {
            std::string last;
            for (const auto& m : sub.Messages()) {
                if (m.topic == "velkaro/status") {
                    last = m.payload;
                }
            }
            return last == status;
        });
    }

    // Order matters: each simulator is built on the descriptor of a pair declared above it, and
    // destruction runs backwards, so the processes go first and the directory with their files
    // last.
    TempDir dir;
    PtyPair pty1;
    PtyPair pty2;
    sim::SlaveSimulator line1;
    sim::SlaveSimulator line2;
    PrivateBus bus;
    MqttBroker broker;
    std::unique_ptr<ChildProcess> server;
    std::unique_ptr<ChildProcess> bridge;
    int serverStarts = 0;
};

TEST_F(MqttWithTheServer, SlaveValuesAndWritesGoBothWays) {
    StartServer();
    StartBridge();
    Subscriber sub(broker, {"velkaro/#"}, "sub");
    ASSERT_TRUE(sub.WaitFor("velkaro/Setpoint", [](const MqttMessage& m) {
        return ValueIs(m, 12.3);
    })) << Logs();
    EXPECT_TRUE(LastStatusIs(sub, "online"));
    // A register that changes at the slave reaches the subscriber.
    line1.Set(1, 3, 0, 4242);
    EXPECT_TRUE(sub.WaitFor("velkaro/Counter", [](const MqttMessage& m) {
        return ValueIs(m, 4242);
    })) << Logs();

    // A write that the slave confirms, scaled by the point's Mult.
    sub.Ready(broker);
    PublishMessage(broker, "velkaro/Setpoint/set", "20.5");
    // The whole object is compared, so an additional field would fail too. 20.5 divided by Mult
    // 0.1 is raw 205.
    EXPECT_EQ(Json(sub.WaitFor("velkaro/Setpoint/set/result")),
              json::parse(R"({"result":"confirmed","value":20.5,"raw":205})"))
        << Logs();
    EXPECT_EQ(line1.Get(1, 4, 1), 205);
    EXPECT_TRUE(
        sub.WaitFor("velkaro/Setpoint", [](const MqttMessage& m) { return ValueIs(m, 20.5); }));

    // A write that the slave refuses with an exception (the server asks twice), and one it
    // never answers.
    ASSERT_EQ(line2.Stats().requests, 0u) << "line 2 is not polled";
    // Two faults, one for each time the server asks: with a single one the second request would go
    // through and the write would be confirmed.
    line2.Plan(sim::Fault{.exception = uint8_t{0x02}});
    line2.Plan(sim::Fault{.exception = uint8_t{0x02}});
    PublishMessage(broker, "velkaro/Remote/set", R"({"raw": 7})");
    const json refused = Json(sub.WaitFor("velkaro/Remote/set/result"));
    EXPECT_EQ(refused["result"], "refused") << refused.dump() << Logs();
    // The default of -1 turns a missing code into a failed comparison; the 2 is the exception code
    // planned above.
    EXPECT_EQ(refused.value("code", -1), 2);
    EXPECT_EQ(line2.Get(2, 4, 0), 0);
    line2.Plan(sim::Fault{.noAnswer = true});
    line2.Plan(sim::Fault{.noAnswer = true});
    PublishMessage(broker, "velkaro/Remote/set", R"({"raw": 8})");
    // This topic has already carried the refusal, so the message is chosen by its content and not
    // just by its topic.
    EXPECT_TRUE(sub.WaitFor("velkaro/Remote/set/result", [](const MqttMessage& m) {
        return json::parse(m.payload)["result"] == "no answer";
    })) << Logs();
    // Out of range of a 16-bit register.
    PublishMessage(broker, "velkaro/Setpoint/set", "1e9");
    // 1e9 divided by Mult 0.1 is raw 1e10, far beyond 65535.
    EXPECT_TRUE(sub.WaitFor("velkaro/Setpoint/set/result", [](const MqttMessage& m) {
        return json::parse(m.payload)["result"] == "out of range";
    })) << Logs();
}

TEST_F(MqttWithTheServer, TheBrokerAndTheServerRestartedUnderIt) {
    StartServer();
    StartBridge();
    {
        // Seeing "online" here proves that the bridge was connected before the broker stops;
        // otherwise the test could pass on a first connection made afterwards. The scope ends this
        // subscriber before its broker goes.
        Subscriber sub(broker, {"velkaro/status"}, "first");
        ASSERT_TRUE(LastStatusIs(sub, "online")) << Logs();
    }
    // The broker goes (and forgets everything: no persistence); the slave's value changes.
    broker.Stop();
    // The register stays at 777 from here on, so no later change can bring the value to the new
    // subscriber.
    line1.Set(1, 3, 0, 777);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // polled while it is gone
    broker.Start();
    Subscriber sub(broker, {"velkaro/#"}, "after-broker");
    EXPECT_TRUE(sub.WaitFor("velkaro/Counter", [](const MqttMessage& m) {
        return ValueIs(m, 777);
    })) << Logs();
    ASSERT_TRUE(LastStatusIs(sub, "online")) << Logs();

    // The server ends: offline. It starts again: online, and its points flow again.
    StopServer();
    EXPECT_TRUE(LastStatusIs(sub, "offline")) << Logs();
    // A value not used before, so that a Counter message from before the restart cannot satisfy
    // the wait for 888.
    line1.Set(1, 3, 0, 888);
    StartServer();
    EXPECT_TRUE(LastStatusIs(sub, "online")) << Logs();
    EXPECT_TRUE(sub.WaitFor("velkaro/Counter", [](const MqttMessage& m) {
        return ValueIs(m, 888);
    })) << Logs();
    sub.Ready(broker);
    // Commands must work again after both restarts, with the bridge started only once: 1.5 divided
    // by 0.1 is raw 15.
    PublishMessage(broker, "velkaro/Setpoint/set", "1.5");
    EXPECT_EQ(Json(sub.WaitFor("velkaro/Setpoint/set/result"))["result"], "confirmed") << Logs();
    EXPECT_EQ(line1.Get(1, 4, 1), 15);
    EXPECT_THAT(bridge->Err(), HasSubstr("the server is gone"));
}

}  // namespace
}  // namespace velkaro::test
