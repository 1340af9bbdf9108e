// The [ports] values that name a line on the network, and those that do not.
#include "core/NetworkEndpoint.h"

#include <gtest/gtest.h>

#include "core/PortsSection.h"

namespace velkaro {
namespace {

// Runs texts through ParseNetworkEndpoint and IsNetworkDevice and compares what they make of them.
// Each row of the table is one EndpointCase for the parameterised test, which first settles
// whether the text names a network line and only then looks at the parsed fields. A text with a
// known scheme and a bad remainder still counts as a network line, and its Problem tells what is
// wrong.
struct EndpointCase {
    const char* text;
    bool network;
    NetworkFraming framing;
    const char* host;
    uint16_t port;
    const char* problem;
};

class NetworkEndpoints : public testing::TestWithParam<EndpointCase> {};

TEST_P(NetworkEndpoints, AreReadAsTheUserWroteThem) {
    const EndpointCase& c = GetParam();
    const std::optional<NetworkEndpoint> endpoint = ParseNetworkEndpoint(c.text);
    ASSERT_EQ(endpoint.has_value(), c.network);
    EXPECT_EQ(IsNetworkDevice(c.text), c.network);
    // Rows that are no network line stop here, so their framing, host, port and problem are
    // fillers.
    if (!endpoint) {
        return;
    }
    EXPECT_EQ(endpoint->Framing, c.framing);
    EXPECT_EQ(endpoint->Host, c.host);
    EXPECT_EQ(endpoint->Port, c.port);
    EXPECT_EQ(endpoint->Problem, c.problem);
}

constexpr auto kTcp = NetworkFraming::ModbusTcp;
constexpr auto kRtu = NetworkFraming::RtuOverTcp;

// The port range is tried at both ends: 1 and 65535 pass, 0 and 65536 do not. In each row with a
// problem the host is empty and the port 0, so a half-read address is never handed on.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkEndpoints,
    testing::Values(
        EndpointCase{"tcp://plc-7.plant:502", true, kTcp, "plc-7.plant", 502, ""},
        EndpointCase{"rtuovertcp://192.168.1.20:4001", true, kRtu, "192.168.1.20", 4001, ""},
        EndpointCase{"RtuOverTcp://gw:1", true, kRtu, "gw", 1, ""},
        EndpointCase{"tcp://[fd00::7]:65535", true, kTcp, "fd00::7", 65535, ""},
        EndpointCase{"tcp://fd00::7:502", true, kTcp, "", 0,
                     "an IPv6 address is written in brackets"},
        EndpointCase{"tcp://[fd00::7:502", true, kTcp, "", 0, "no ] after the IPv6 address"},
        EndpointCase{"tcp://plc", true, kTcp, "", 0, "no port after the host (host:port)"},
        EndpointCase{"tcp://plc:", true, kTcp, "", 0, "no port after the host (host:port)"},
        EndpointCase{"tcp://:502", true, kTcp, "", 0, "no host"},
        EndpointCase{"tcp://plc:0", true, kTcp, "", 0, "the port is no number from 1 to 65535"},
        EndpointCase{"tcp://plc:65536", true, kTcp, "", 0, "the port is no number from 1 to 65535"},
        EndpointCase{"tcp://plc:502/x", true, kTcp, "", 0, "the port is no number from 1 to 65535"},
        EndpointCase{"tcp://plc:-1", true, kTcp, "", 0, "the port is no number from 1 to 65535"},
        EndpointCase{"/dev/ttyUSB0", false, kTcp, "", 0, ""},
        EndpointCase{"udp://plc:502", false, kTcp, "", 0, ""},
        EndpointCase{"tcp:/plc:502", false, kTcp, "", 0, ""}));

// The key 5 belongs to COM5, so its text replaces the device path.
TEST(NetworkEndpoints, KeepTheirTextAsThePortsDevice) {
    // The plan shows the line as [ports] names it; nothing of a device path is made of it.
    EXPECT_EQ(DevicePathOf("COM5", {{5, "tcp://plc:502"}}), "tcp://plc:502");
}

}  // namespace
}  // namespace velkaro
