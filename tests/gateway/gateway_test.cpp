// The Modbus TCP gateway in the server as users run it: the headless velkaro polling a libmodbus
// slave on a pseudo-terminal, and Modbus TCP masters we did not write (libmodbus's
// modbus_new_tcp, pymodbus's client) reading and writing through it while the polling goes on.
// The tests run in a network namespace of their own, so the gateway's port is theirs.
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/LibmodbusTcpSlave.h"
#include "tests/support/LogEntries.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
constexpr auto kPatience = 20000ms;
constexpr int kGatewayPort = 15020;

// Holding registers 1 and 2, a uint32 at 3 and 4, and coil 1 of slave 1 on COM1, polled, and a
// register of COM2, whose line has nobody behind it; [gateway] with the lines given.
std::string Config(const test::PtyPair& pty, const test::PtyPair& silent,
                   const std::filesystem::path& log, const std::string& gateway) {
    std::string ini = "[common]\ncount=5\nLogFile=" + log.string() +
                      "\n[ports]\nCOM1=" + pty.slavePath() + "\nCOM2=" + silent.slavePath() +
                      "\n[gateway]\nPort=" + std::to_string(kGatewayPort) + "\n" + gateway +
                      "Unit1=COM1\n";
    const char* items[] = {
        "COMPort=1\nRegisterType=4\nAddress=1\n", "COMPort=1\nRegisterType=4\nAddress=2\n",
        "COMPort=1\nRegisterType=4\nAddress=3\nFormat=uint32\n",
        "COMPort=1\nRegisterType=0\nAddress=1\n", "COMPort=2\nRegisterType=4\nAddress=1\n"};
    for (int i = 1; i <= 5; ++i) {
        ini += "[Item" + std::to_string(i) +
               "]\nEnabled=1\nModbusID=1\nBaudRate=115200\nDataBits=8\nStopBits=1\n" + items[i - 1];
    }
    return ini;
}

using ModbusPtr = std::unique_ptr<modbus_t, void (*)(modbus_t*)>;

ModbusPtr TcpMaster(int unit) {
    ModbusPtr ctx(modbus_new_tcp("127.0.0.1", kGatewayPort), [](modbus_t* m) {
        modbus_close(m);
        modbus_free(m);
    });
    modbus_set_slave(ctx.get(), unit);
    modbus_set_response_timeout(ctx.get(), 5, 0);
    return ctx;
}

// A plain socket to the gateway, for bytes no master would send; reads wait 5 s at most.
int ConnectedSocket() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kGatewayPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

class TheGateway : public testing::Test {
  protected:
    TheGateway() : slave(pty.masterFd(), 1, Sizes()) {
        slave.SetHoldingRegister(0, 11);
        slave.SetHoldingRegister(1, 22);
        slave.SetHoldingRegister(2, 0x0001);
        slave.SetHoldingRegister(3, 0x0002);
        slave.SetHoldingRegister(40, 4040);  // polled by nobody
        slave.SetCoil(0, true);
    }
    static test::LibmodbusSlave::Sizes Sizes() {
        test::LibmodbusSlave::Sizes sizes;
        sizes.holdingRegisters = 100;  // a read past it is refused: exception 02
        return sizes;
    }

    // On no bus unless env gives one.
    void Start(const std::string& gateway = "", test::Environment env = {}) {
        StartWith(Config(pty, silent, log, gateway), std::move(env));
        // The values are in once a few passes have gone by, and the gateway answers.
        ASSERT_TRUE(test::PollUntil([&] { return slave.ReceivedOf(0x03, 0) >= 3; }, kPatience));
        ASSERT_TRUE(test::PollUntil(
            [&] {
                auto ctx = TcpMaster(1);
                return modbus_connect(ctx.get()) == 0;
            },
            kPatience));
    }
    void StartWith(const std::string& ini, test::Environment env = {}) {
        dir.Write("readdata.ini", ini);
        if (env.empty()) {
            env = {{"XDG_DATA_HOME", (dir / "data").string()},
                   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt}};
        }
        server = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{VELKARO_EXECUTABLE, "--headless",
                                     "--config-dir=" + dir.path().string()},
            env, dir / "out", dir / "err");
        ASSERT_TRUE(test::PollUntil(
            [&] { return test::CountLogged(log, "Modbus TCP gateway listens on") == 1; },
            kPatience))
            << test::TempDir::ReadAll(log) << server->Err();
    }

    // What pymodbus's client prints for each op, a line each.
    std::vector<std::string> Pymodbus(const std::vector<std::string>& ops) {
        std::vector<std::string> command{"/usr/bin/python3", VELKARO_PYMODBUS_CLIENT,
                                         std::to_string(kGatewayPort)};
        command.insert(command.end(), ops.begin(), ops.end());
        test::ChildProcess client(command, {}, dir / "py-out", dir / "py-err");
        EXPECT_EQ(client.Wait(kPatience), 0) << client.Err();
        std::vector<std::string> lines;
        std::istringstream out(client.Out());
        for (std::string line; std::getline(out, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    test::TempDir dir;
    test::PtyPair pty;
    test::PtyPair silent;
    test::LibmodbusSlave slave;
    std::filesystem::path log = dir / "modbus.log";
    std::unique_ptr<test::ChildProcess> server;
};

TEST_F(TheGateway, AnswersPolledRegistersFromTheValuesAndTheRestFromTheSlave) {
    Start();
    auto ctx = TcpMaster(1);
    ASSERT_EQ(modbus_connect(ctx.get()), 0);
    const int polledBefore = slave.ReceivedOf(0x03, 0);
    uint16_t r[4] = {};
    // Registers 0 to 3 are points with good values: none of these reads reaches the slave as
    // a read starting at 1 or 2.
    ASSERT_EQ(modbus_read_registers(ctx.get(), 1, 3, r), 3);
    EXPECT_EQ(r[0], 22);
    EXPECT_EQ(r[1], 0x0001);  // the uint32's high word, as the slave has it
    EXPECT_EQ(r[2], 0x0002);
    EXPECT_EQ(slave.ReceivedOf(0x03, 1), 0);
    // Register 40 is nobody's point: the slave's own answer.
    ASSERT_EQ(modbus_read_registers(ctx.get(), 40, 1, r), 1);
    EXPECT_EQ(r[0], 4040);
    EXPECT_EQ(slave.ReceivedOf(0x03, 40), 1);
    // A read that spans a point and an address of none goes to the slave as it is.
    ASSERT_EQ(modbus_read_registers(ctx.get(), 3, 2, r), 2);
    EXPECT_EQ(slave.ReceivedOf(0x03, 3), 1);
    uint8_t bits[1] = {};
    ASSERT_EQ(modbus_read_bits(ctx.get(), 0, 1, bits), 1);
    EXPECT_EQ(bits[0], 1);
    // The polling went on meanwhile.
    EXPECT_TRUE(
        test::PollUntil([&] { return slave.ReceivedOf(0x03, 0) > polledBefore + 2; }, kPatience));
}

TEST_F(TheGateway, WritesReachTheSlaveAndTheValues) {
    Start();
    auto ctx = TcpMaster(1);
    ASSERT_EQ(modbus_connect(ctx.get()), 0);
    ASSERT_EQ(modbus_write_register(ctx.get(), 1, 777), 1);
    EXPECT_EQ(slave.HoldingRegister(1), 777);
    // The written value is the server's at once: a read of it from the values gives it.
    uint16_t r[1] = {};
    ASSERT_EQ(modbus_read_registers(ctx.get(), 1, 1, r), 1);
    EXPECT_EQ(r[0], 777);
    const uint16_t wide[2] = {0x1234, 0x5678};
    ASSERT_EQ(modbus_write_registers(ctx.get(), 2, 2, wide), 2);
    EXPECT_EQ(slave.HoldingRegister(3), 0x5678);
    ASSERT_EQ(modbus_write_bit(ctx.get(), 0, 0), 1);
    EXPECT_FALSE(slave.Coil(0));
    uint8_t bits[1] = {1};
    ASSERT_EQ(modbus_read_bits(ctx.get(), 0, 1, bits), 1);
    EXPECT_EQ(bits[0], 0);
}

TEST_F(TheGateway, PassesTheSlavesExceptionsAndSaysWhenNoneAnswers) {
    Start("Unit9=COM2:1\nResponseTime=200\n");
    auto ctx = TcpMaster(1);
    ASSERT_EQ(modbus_connect(ctx.get()), 0);
    uint16_t r[1] = {};
    // Another function (23, read/write registers) passes through to the slave and back.
    const uint16_t written[1] = {4141};
    ASSERT_EQ(modbus_write_and_read_registers(ctx.get(), 41, 1, written, 40, 1, r), 1)
        << modbus_strerror(errno);
    EXPECT_EQ(r[0], 4040);
    EXPECT_EQ(slave.HoldingRegister(41), 4141);
    // Past the slave's registers: its own exception 02.
    EXPECT_EQ(modbus_read_registers(ctx.get(), 500, 1, r), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // Unit 9 is slave 1 of COM2, where nobody answers: 0x0B, gateway target device failed to
    // respond.
    modbus_set_slave(ctx.get(), 9);
    EXPECT_EQ(modbus_read_registers(ctx.get(), 0, 1, r), -1);
    EXPECT_EQ(errno, EMBXGTAR);
    // Unit 5 is in no table: 0x0A, gateway path unavailable.
    modbus_set_slave(ctx.get(), 5);
    EXPECT_EQ(modbus_read_registers(ctx.get(), 0, 1, r), -1);
    EXPECT_EQ(errno, EMBXGPATH);
}

// A request that breaks the framing ends the connection; one that frames well but says
// nothing sound is answered with an exception, and the gateway serves the next client.
TEST_F(TheGateway, MalformedRequestsAndTooManyConnections) {
    Start("MaxConnections=2\n");
    const auto connect = ConnectedSocket;
    const auto exchange = [](int fd, std::vector<uint8_t> request) {
        EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        std::vector<uint8_t> answer(300);
        const ssize_t n = recv(fd, answer.data(), answer.size(), 0);
        answer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return answer;
    };
    const int a = connect();
    // A read of 0 registers: exception 03, the connection stays.
    EXPECT_EQ(exchange(a, {0, 7, 0, 0, 0, 6, 1, 0x03, 0, 0, 0, 0}),
              (std::vector<uint8_t>{0, 7, 0, 0, 0, 3, 1, 0x83, 0x03}));
    // A length of 300: no request is that long; the gateway closes the connection.
    EXPECT_TRUE(exchange(a, {0, 8, 0, 0, 0x01, 0x2C, 1, 0x03}).empty());
    close(a);
    // Another protocol ID: closed as well.
    const int b = connect();
    EXPECT_TRUE(exchange(b, {0, 9, 0, 5, 0, 6, 1, 0x03, 0, 0, 0, 1}).empty());
    close(b);
    // Two connections are served; a third is closed at once.
    const int c = connect();
    const int d = connect();
    std::this_thread::sleep_for(100ms);  // both taken up before the third comes
    const int e = connect();
    EXPECT_TRUE(exchange(e, {0, 1, 0, 0, 0, 6, 1, 0x03, 0, 0, 0, 1}).empty());
    EXPECT_EQ(exchange(c, {0, 2, 0, 0, 0, 6, 1, 0x03, 0, 0, 0, 1}).size(), 11u);
    EXPECT_EQ(exchange(d, {0, 3, 0, 0, 0, 6, 1, 0x03, 0, 0, 0, 1}).size(), 11u);
    close(c);
    close(d);
    close(e);
    EXPECT_TRUE(server->Running());
}

TEST_F(TheGateway, PymodbusReadsAndWritesThroughIt) {
    Start();
    const std::vector<std::string> lines =
        Pymodbus({"rh:1:0:2", "rh:1:40:1", "wr:1:40:99", "rh:1:40:1", "wm:1:0:5,6", "rh:1:0:2",
                  "rc:1:0:1", "wc:1:0:0", "rc:1:0:1", "rh:1:500:1", "rh:0:0:1"});
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], R"({"values": [11, 22]})");
    EXPECT_EQ(lines[1], R"({"values": [4040]})");
    EXPECT_EQ(lines[2], R"({"ok": true})");
    EXPECT_EQ(lines[3], R"({"values": [99]})");
    EXPECT_EQ(lines[4], R"({"ok": true})");
    EXPECT_EQ(lines[5], R"({"values": [5, 6]})");
    EXPECT_EQ(lines[6], R"({"values": [1]})");
    EXPECT_EQ(lines[7], R"({"ok": true})");
    EXPECT_EQ(lines[8], R"({"values": [0]})");
    EXPECT_EQ(lines[9], R"({"exception": 2})");
    EXPECT_EQ(lines[10], R"({"exception": 10})");  // unit 0 is in no table
}

// Values older than MaxAge go to the slave: with 0, every read does.
TEST_F(TheGateway, MaxAgeZeroPassesEveryReadOn) {
    Start("MaxAge=0\n");
    auto ctx = TcpMaster(1);
    ASSERT_EQ(modbus_connect(ctx.get()), 0);
    uint16_t r[1] = {};
    ASSERT_EQ(modbus_read_registers(ctx.get(), 1, 1, r), 1);
    EXPECT_EQ(r[0], 22);
    EXPECT_EQ(slave.ReceivedOf(0x03, 1), 1);
}

// A request more than a line may hold waiting is refused at once with 0x06; the one waiting
// ends as unanswered.
TEST_F(TheGateway, RefusesRequestsPastTheLinesQueueLimit) {
    Start("Unit9=COM2:1\nQueueLimit=1\nResponseTime=300\n");
    const int fd = ConnectedSocket();
    // Two reads for nobody's slave in one write: the second finds the line's queue full.
    const std::vector<uint8_t> two{0, 1, 0, 0, 0, 6, 9, 0x03, 0, 0, 0, 1,
                                   0, 2, 0, 0, 0, 6, 9, 0x03, 0, 0, 0, 1};
    ASSERT_EQ(send(fd, two.data(), two.size(), MSG_NOSIGNAL), static_cast<ssize_t>(two.size()));
    const auto answer = [&] {
        std::vector<uint8_t> got(9);
        std::size_t have = 0;
        while (have < got.size()) {
            const ssize_t n = recv(fd, got.data() + have, got.size() - have, 0);
            if (n <= 0) {
                break;
            }
            have += static_cast<std::size_t>(n);
        }
        return got;
    };
    EXPECT_EQ(answer(), (std::vector<uint8_t>{0, 2, 0, 0, 0, 3, 9, 0x83, 0x06}));
    EXPECT_EQ(answer(), (std::vector<uint8_t>{0, 1, 0, 0, 0, 3, 9, 0x83, 0x0B}));
    close(fd);
}

// Each session reads [gateway] anew: a restart with other settings listens by them, and one
// without the section ends the gateway.
TEST_F(TheGateway, FollowsTheSessionsThroughRestarts) {
    Start();
    dir.Write("readdata.ini", Config(pty, silent, log, "MaxAge=0\n"));
    server->Signal(SIGHUP);
    ASSERT_TRUE(test::PollUntil(
        [&] { return test::CountLogged(log, "Modbus TCP gateway listens on") == 2; }, kPatience));
    auto ctx = TcpMaster(1);
    ASSERT_TRUE(test::PollUntil([&] { return modbus_connect(ctx.get()) == 0; }, kPatience));
    uint16_t r[1] = {};
    const int before = slave.ReceivedOf(0x03, 1);
    ASSERT_EQ(modbus_read_registers(ctx.get(), 1, 1, r), 1);
    EXPECT_EQ(r[0], 22);
    EXPECT_EQ(slave.ReceivedOf(0x03, 1), before + 1);  // MaxAge=0: from the slave
    // The same settings again: the connection stays through the restart.
    server->Signal(SIGHUP);
    ASSERT_TRUE(test::PollUntil(
        [&] { return test::CountLogged(log, "Starting Velkaro Session") == 3; }, kPatience));
    ASSERT_TRUE(
        test::PollUntil([&] { return modbus_read_registers(ctx.get(), 1, 1, r) == 1; }, kPatience));
    std::string ini = Config(pty, silent, log, "");
    ini.replace(ini.find("[gateway]"), 9, "[notgateway]");
    dir.Write("readdata.ini", "[common]\nForeignSections=notgateway\n" + ini.substr(9));
    server->Signal(SIGHUP);
    ASSERT_TRUE(test::PollUntil(
        [&] { return test::CountLogged(log, "Modbus TCP gateway stopped") == 2; }, kPatience));
    EXPECT_NE(modbus_connect(TcpMaster(1).get()), 0);
    EXPECT_TRUE(server->Running());
}

// A line on the network that frames Modbus TCP frames an answer by the request it answers:
// requests of the master's functions pass, any other is refused with 0x01 without reaching the
// line, which goes on.
TEST_F(TheGateway, OnAModbusTcpLinePassesTheMastersFunctionsOnly) {
    test::LibmodbusTcpSlave device;
    device.SetHoldingRegister(0, 5);
    device.SetHoldingRegister(40, 4040);
    StartWith("[common]\ncount=1\nLogFile=" + log.string() + "\n[ports]\nCOM1=tcp://127.0.0.1:" +
              std::to_string(device.Port()) + "\n[gateway]\nPort=" + std::to_string(kGatewayPort) +
              "\n[Item1]\nEnabled=1\nCOMPort=1\nModbusID=1\nRegisterType=4\nAddress=1\n");
    auto ctx = TcpMaster(1);
    ASSERT_TRUE(test::PollUntil([&] { return modbus_connect(ctx.get()) == 0; }, kPatience));
    uint16_t r[1] = {};
    ASSERT_EQ(modbus_read_registers(ctx.get(), 40, 1, r), 1) << modbus_strerror(errno);
    EXPECT_EQ(r[0], 4040);
    const uint16_t written[1] = {1};
    EXPECT_EQ(modbus_write_and_read_registers(ctx.get(), 41, 1, written, 40, 1, r), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    const int answered = device.Answered();
    EXPECT_TRUE(test::PollUntil([&] { return device.Answered() > answered + 3; }, kPatience));
    EXPECT_EQ(device.Connections(), 1);  // the line never broke
}

// velkaroctl raw: a command-line master through the server, on the bus method Transact.
TEST_F(TheGateway, VelkaroctlRawPassesOneRequestAndShowsTheAnswer) {
    test::PrivateBus bus;
    Start("", bus.environment());
    ASSERT_TRUE(
        test::PollUntil([&] { return bus.NameHasOwner("Velkaro2.LinkServer"); }, kPatience));
    const auto raw = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {VELKAROCTL, "raw"});
        return test::Run(args, bus.environment(), bus.dir().path());
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string shown;  // on standard output for status 0, else on standard error
    };
    const Case cases[] = {
        {{"1", "1", "03 0028 0001"}, 0, "03 02 0f c8\n"},  // register 40: 4040
        {{"COM1", "1", "0600290063"}, 0, "06 00 29 00 63\n"},
        {{"1", "1", "03 01f4 0001"}, 1, "answered exception 2"},  // past its registers
        {{"--timeout=100", "2", "1", "03 0000 0001"}, 1, "exception 11 (no answer)"},
        {{"9", "1", "03 0000 0001"}, 1, "no port"},
        {{"1", "0", "03 0000 0001"}, 2, "SLAVE"},
        {{"1", "1", "03 0g"}, 2, "HEXPDU"},
    };
    for (const Case& c : cases) {
        const test::RunResult r = raw(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.shown);
        } else {
            EXPECT_THAT(r.err, HasSubstr(c.shown));
        }
    }
    EXPECT_EQ(slave.HoldingRegister(41), 99);
}

}  // namespace
}  // namespace velkaro
