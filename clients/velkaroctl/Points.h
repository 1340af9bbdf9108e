// What velkaroctl reads of the server: the points in bulk through Velkaro2.IPoints (their
// configuration and values in one call each), and the ports, their PLCs and the point IDs of
// each kind through ILinkServer.
#pragma once

#include <QDBusArgument>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "clients/lib/PointKinds.h"
#include "clients/velkaroctl/LinkClient.h"
#include "interface/PointRows.h"

namespace velkaro::ctl {

using client::KindOf;
using client::kPointKinds;
using client::PointKind;

struct PlcInfo {
    int32_t plc = 0;                           // position in its port
    int slave = 0;                             // 1 to 255
    std::array<std::vector<uint16_t>, 4> ids;  // by kPointKinds
};

struct PortInfo {
    int32_t port = 0;    // position in the server's list
    int32_t com = 0;     // n of COMn
    std::string device;  // its line, as [ports] names it; empty where the server does not say
    std::vector<PlcInfo> plcs;
};

std::vector<PortInfo> ReadPorts(LinkClient& client);

// Every point's configuration, by ascending ID (ListPoints).
std::vector<PointConfigRow> ListAll(LinkClient& client);
// The value rows of the points (ReadPoints); no IDs: every point.
std::vector<PointValueRow> ReadValues(LinkClient& client, const std::vector<uint16_t>& IDs = {});
// The rows of an a(qdtqd) argument, as ReadPoints answers and PointsChanged carries them.
std::vector<PointValueRow> ValueRows(const QDBusArgument& argument);

// The point that "ID|NAME" stands for: digits are an ID, anything else a name (the last point
// of that name in file order, as the server looks names up); nullptr when there is none.
const PointConfigRow* FindPoint(const std::vector<PointConfigRow>& points, const std::string& text);

}  // namespace velkaro::ctl
