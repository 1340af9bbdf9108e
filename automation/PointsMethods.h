// Velkaro2.IPoints as plain functions of the session: whole plants in one call. Where
// ILinkServer answers one field of one point a call, these read the values or the
// configuration of many points at once, and hand out the points that changed since clients
// were last told, for the PointsChanged signal.
//
// Every call comes on the main thread. While no session exists there are no points: every ID
// is unknown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "automation/LinkServerMethods.h"
#include "interface/PointRows.h"
#include "interface/PortRows.h"

namespace velkaro {

// One row per ID, in the order asked; an unknown ID gives Quality 256, Value and RealValue 0
// and the current time. No IDs at all: every point, by ascending ID.
std::vector<PointValueRow> ReadPoints(LinkServerSession& session, const std::vector<uint16_t>& IDs);

// Every point, by ascending ID.
std::vector<PointConfigRow> ListPoints(LinkServerSession& session);
// One point's configuration row, as ListPoints gives it.
PointConfigRow ConfigRowOf(uint16_t ID, const PointRecord& point);

// Every port of the session with its line, by ascending port number; the texts valid UTF-8, as
// the bus carries only that.
std::vector<PortDeviceRow> ListPorts(LinkServerSession& session);

// The points whose Value, RealValue or Quality changed since the last call, with their values
// as they are now; empty when none did. Each point comes once however often it changed, with
// its latest values, and a change made while this runs comes with the next call.
std::vector<PointValueRow> TakeChangedPoints(LinkServerSession& session);

}  // namespace velkaro
