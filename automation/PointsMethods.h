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

namespace velkaro {

// A point's value fields as one complete update left them: (qdqqd) on the bus.
struct PointValueRow {
    uint16_t ID = 0;
    double Value = 0.0;
    uint16_t RealValue = 0;
    uint16_t Quality = 0;
    double TimeStamp = 0.0;  // OLE date
};

// A point's configuration as read from the configuration file: (qsiiiiddisiiiiii) on the bus.
struct PointConfigRow {
    uint16_t ID = 0;
    std::string TagName;  // well-formed UTF-8
    int32_t COMPort = 0;
    int32_t ModbusID = 0;      // 1 to 255
    int32_t RegisterType = 0;  // the register kind: 0, 1, 3 or 4
    int32_t Address = 0;       // 1-based, as configured
    double Mult = 0.0;
    double Delta = 0.0;
    int32_t Accuracy = 0;
    std::string RequestToRead;  // "R": polled cyclically; anything else: read on demand only
    int32_t BaudRate = 0;
    int32_t StopBits = 0;
    int32_t DataBits = 0;
    int32_t Parity = 0;
    int32_t SWControl = 0;
    int32_t HWControl = 0;
};

// One row per ID, in the order asked; an unknown ID gives Quality 256, Value and RealValue 0
// and the current time. No IDs at all: every point, by ascending ID.
std::vector<PointValueRow> ReadPoints(LinkServerSession& session, const std::vector<uint16_t>& IDs);

// Every point, by ascending ID.
std::vector<PointConfigRow> ListPoints(LinkServerSession& session);

// The points whose Value, RealValue or Quality changed since the last call, with their values
// as they are now; empty when none did. Each point comes once however often it changed, with
// its latest values, and a change made while this runs comes with the next call.
std::vector<PointValueRow> TakeChangedPoints(LinkServerSession& session);

}  // namespace velkaro
