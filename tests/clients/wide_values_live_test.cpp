// Values of two and four registers on a live line: the real server polling a libmodbus slave
// that holds float32, int32, uint32, int64 and float64 values in each of the four orders, read
// through Velkaro2.IPoints and written by Write, WriteRaw and a set through velkaro-mqtt. What
// the slave's registers must hold comes from Python's struct with explicit byte orders, an
// encoder that shares nothing with the server's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "interface/Velkaro2_TLB.h"
#include "tests/support/BusctlPoints.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/MqttBroker.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

namespace velkaro::test {
namespace {

using nlohmann::json;

// The registers of each value, and its raw value (the big-endian bytes as one integer), as
// struct packs them: ABCD is ">", DCBA is "<", CDAB and BADC swap the words or the bytes of
// each word of ">".
constexpr const char* kEncoder = R"(
import json, struct, sys
codes = {"float32": "f", "int32": "i", "uint32": "I", "int64": "q", "float64": "d"}
out = []
for fmt, order, value in json.load(sys.stdin):
    big = struct.pack(">" + codes[fmt], value)
    words = [big[i:i + 2] for i in range(0, len(big), 2)]
    if order in ("CDAB", "DCBA"):
        words.reverse()
    if order in ("BADC", "DCBA"):
        words = [w[::-1] for w in words]
    if order == "DCBA":
        assert b"".join(words) == struct.pack("<" + codes[fmt], value)
    out.append({"registers": [int.from_bytes(w, "big") for w in words],
                "raw": int.from_bytes(big, "big")})
print(json.dumps(out))
)";

struct Order {
    const char* name;
    const char* word;
    const char* byte;
};
constexpr Order kOrders[] = {{"ABCD", "big", "big"},
                             {"CDAB", "little", "big"},
                             {"BADC", "big", "little"},
                             {"DCBA", "little", "little"}};

// A format with a value read from the slave, one written by Write, the bits of one written by
// WriteRaw and one set through MQTT. The numbers travel to Python as JSON as they stand.
struct Format {
    const char* name;
    const char* tag;
    json read;
    json write;
    json raw;
    json set;
};
const std::vector<Format>& Formats() {
    static const std::vector<Format> formats = {
        {"float32", "f32", -1234.5, 20.5, 0.15625, -0.5},
        {"int32", "i32", -123456789, -2147483648LL, -1, 42},
        {"uint32", "u32", 3000000000LL, 4294967295LL, 123456789, 7},
        // 1e18 is exact in a double; the raw and the set need all 64 bits.
        {"int64", "i64", -1234567890123456789LL, 1000000000000000000LL, -1234567890123456789LL,
         4611686018427387905LL},
        {"float64", "f64", 3.141592653589793, -0.1, 1e300, 2.718281828459045},
    };
    return formats;
}

struct Point {
    int ID;
    std::string tag;  // also its MQTT topic level
    const Format* format;
    const Order* order;
    int address;  // 0-based, as the slave's mapping counts
};

std::string Number(const json& n) {
    if (n.is_number_float()) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", n.get<double>());
        return text;
    }
    return n.dump();
}

// The value that the point shows for a number: a float's with its 6 decimals.
double Shown(const json& n) {
    return n.is_number_float() ? std::nearbyint(n.get<double>() * 1e6) / 1e6 : n.get<double>();
}

class WideValuesLive : public testing::Test {
  protected:
    WideValuesLive() {
        std::string items;
        for (const Format& f : Formats()) {
            for (const Order& o : kOrders) {
                const int ID = static_cast<int>(points.size()) + 1;
                points.push_back({ID, std::string(f.tag) + o.name, &f, &o, 4 * (ID - 1)});
                items += "[Item" + std::to_string(ID) + "]\nEnabled=1\nKT=" + points.back().tag +
                         "\nCOMPort=1\nModbusID=1\nRegisterType=4\nAddress=" +
                         std::to_string(4 * (ID - 1) + 1) + "\nFormat=" + f.name +
                         "\nWordOrder=" + o.word + "\nByteOrder=" + o.byte +
                         "\nUnit=kWh\nDescription=" + f.name + " " + o.name +
                         (f.read.is_number_float() ? "\nAccuracy=6" : "") +
                         "\nBaudRate=115200\nDataBits=8\nStopBits=1\nParity=0\n";
            }
        }
        dir.Write("readdata.ini",
                  "[common]\ncount=" + std::to_string(points.size()) +
                      "\nChangeInterval=20\nLogFile=" + (dir / "modbus.log").string() +
                      "\n[ports]\nCOM1=" + pty.slavePath() + "\n" + items);
    }
    ~WideValuesLive() override {
        for (auto* p : {&bridge, &server}) {
            if (*p) {
                (*p)->Signal(SIGTERM);
                (*p)->Wait(std::chrono::seconds(10));
            }
        }
    }

    // Python's encoding of the value of each point, taken from the format by pick.
    std::vector<json> Encoded(json Format::*pick) {
        json cases = json::array();
        for (const Point& p : points) {
            cases.push_back({p.format->name, p.order->name, p.format->*pick});
        }
        dir.Write("cases.json", cases.dump());
        dir.Write("encode.py", kEncoder);
        const RunResult run = test::Run({"/bin/sh", "-c",
                                         "exec python3 " + (dir / "encode.py").string() + " < " +
                                             (dir / "cases.json").string()},
                                        bus.environment(), dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        const json out = json::parse(run.out, nullptr, false);
        return out.is_array() ? out.get<std::vector<json>>() : std::vector<json>(points.size());
    }
    void Hold(const std::vector<json>& encoded) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            int at = points[i].address;
            for (const json& r : encoded[i]["registers"]) {
                slave.SetHoldingRegister(at++, r.get<uint16_t>());
            }
        }
    }
    // The slave's registers for every point that does not hold what Python made.
    void ExpectHeld(const std::vector<json>& encoded, const std::string& how) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            std::vector<uint16_t> held;
            for (std::size_t k = 0; k < encoded[i]["registers"].size(); ++k) {
                held.push_back(slave.HoldingRegister(points[i].address + static_cast<int>(k)));
            }
            EXPECT_EQ(json(held), encoded[i]["registers"]) << points[i].tag << " by " << how;
        }
    }
    // The answer's data; null, and a failure unless quiet, when the call failed.
    json Call(const std::vector<std::string>& method, bool quiet = false) {
        const RunResult run =
            test::Run(BusctlPointsCall(bus, method), bus.environment(), dir.path());
        EXPECT_TRUE(quiet || run.status == 0) << run.err;
        return run.status == 0 ? json::parse(run.out)["data"] : json();
    }
    // Every point's value row; null while the server is not on the bus yet (quiet).
    json ReadAll(bool quiet = false) {
        const json data = Call({"ReadPoints", "aq", "0"}, quiet);
        return data.is_array() ? data[0] : json();
    }
    std::string Logs() const { return server ? server->Err() : ""; }

    TempDir dir;
    PtyPair pty;
    LibmodbusSlave slave{pty.masterFd(), 1};
    PrivateBus bus;
    std::vector<Point> points;
    std::unique_ptr<ChildProcess> server;
    std::unique_ptr<ChildProcess> bridge;
};

TEST_F(WideValuesLive, AreReadAndWrittenWholeInEveryOrder) {
    const std::vector<json> read = Encoded(&Format::read);
    Hold(read);
    server = std::make_unique<ChildProcess>(
        std::vector<std::string>{VELKARO_EXECUTABLE, "--headless",
                                 "--config-dir=" + dir.path().string()},
        bus.environment(), dir / "server.out", dir / "server.err");
    json rows;
    ASSERT_TRUE(PollUntil(
        [&] {
            rows = ReadAll(true);
            return rows.is_array() && rows.size() == points.size() &&
                   std::all_of(rows.begin(), rows.end(), [](const json& r) { return r[3] == 0; });
        },
        std::chrono::seconds(20)))
        << rows.dump() << Logs();
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_DOUBLE_EQ(rows[i][1].get<double>(), Shown(points[i].format->read)) << points[i].tag;
        EXPECT_EQ(rows[i][2].get<uint64_t>(), read[i]["raw"].get<uint64_t>()) << points[i].tag;
    }

    // Write: the scaled value, one function 16 request a point.
    const std::vector<json> written = Encoded(&Format::write);
    for (const Point& p : points) {
        EXPECT_EQ(Call({"Write", "qd", std::to_string(p.ID), Number(p.format->write)}),
                  json::parse(R"([true, ""])"))
            << p.tag << Logs();
    }
    ExpectHeld(written, "Write");
    rows = ReadAll();
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_DOUBLE_EQ(rows[i][1].get<double>(), Shown(points[i].format->write))
            << points[i].tag << ": the value after the confirmed write";
    }

    // WriteRaw: the bit pattern as it stands, up to 64 bits.
    const std::vector<json> raw = Encoded(&Format::raw);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(Call({"WriteRaw", "qt", std::to_string(points[i].ID), raw[i]["raw"].dump()}),
                  json::parse(R"([true, ""])"))
            << points[i].tag << Logs();
    }
    ExpectHeld(raw, "WriteRaw");

    // A set through the bridge: a number, or the raw bits where a double cannot hold it.
    MqttBroker broker;
    bridge = std::make_unique<ChildProcess>(
        std::vector<std::string>{VELKARO_MQTT, "--host", "127.0.0.1", "--port",
                                 std::to_string(broker.port())},
        bus.environment(), dir / "bridge.out", dir / "bridge.err");
    Subscriber sub(broker, {"velkaro/#"}, "sub");
    const std::optional<MqttMessage> state =
        sub.WaitFor("velkaro/" + points[0].tag, [](const MqttMessage& m) {
            return json::parse(m.payload, nullptr, false).value("good", false);
        });
    ASSERT_TRUE(state) << bridge->Err();
    const json payload = json::parse(state->payload);
    EXPECT_EQ(payload["unit"], "kWh");
    EXPECT_EQ(payload["description"], "float32 ABCD");
    EXPECT_EQ(payload["raw"].get<uint64_t>(), raw[0]["raw"].get<uint64_t>());
    sub.Ready(broker);
    const std::vector<json> set = Encoded(&Format::set);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const json& value = points[i].format->set;
        const bool wide =
            value.is_number_integer() && std::llabs(value.get<int64_t>()) > (1LL << 53);
        PublishMessage(broker, "velkaro/" + points[i].tag + "/set",
                       wide ? json{{"raw", set[i]["raw"]}}.dump() : Number(value));
    }
    for (const Point& p : points) {
        const std::optional<MqttMessage> result = sub.WaitFor("velkaro/" + p.tag + "/set/result");
        ASSERT_TRUE(result) << p.tag << bridge->Err();
        EXPECT_EQ(json::parse(result->payload)["result"], "confirmed") << result->payload;
    }
    ExpectHeld(set, "MQTT");
}

}  // namespace
}  // namespace velkaro::test
