// The 38 methods of ILinkServer as plain functions of the session. A LinkServer object holds
// nothing of its own: every object works on the one session of the process, so the bus only
// carries the call here and back.
//
// No method fails: an unknown ID or an index out of range gives the method's not-found result
// (false, 0, 0.0, 256 or an [in, out] argument left as it came in). While no session exists the
// methods answer as for an empty one: no ports, every ID unknown.
//
// Types are those of the bus: VT_I4 int32_t, VT_UI2 uint16_t, VT_BOOL bool, VT_R8 and VT_DATE
// double, VT_BSTR std::string (UTF-8), VT_I8 int64_t, VT_I1 int8_t. An [in, out] parameter is
// a reference, replaced only where the method says so.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/OleDate.h"
#include "core/OnDemandQueue.h"
#include "core/PointDatabase.h"
#include "engine/PortStatistics.h"
#include "interface/PortRows.h"

namespace velkaro {

// What the methods need of the session. The application implements it; every call comes on
// the main thread.
class LinkServerSession {
  public:
    virtual ~LinkServerSession() = default;

    // The current session's points, ports and PLCs; nullptr while no session exists. Never
    // structures half built or half released: a call nested into a restart sees the previous
    // session whole, or none.
    virtual const PointDatabase* Database() const = 0;
    // The current session's one-shot request queues; nullptr exactly when Database() is.
    virtual OnDemandQueues* Queues() = 0;
    // The point value lock: held while reading RealValue, Value, Quality and TimeStamp.
    virtual std::mutex& PointValueLock() = 0;

    virtual double StartTime() const = 0;  // OLE date
    virtual std::string VersionText() const = 0;
    virtual std::string ServerName() const = 0;
    // The current local date and time as an OLE date.
    virtual double Now() const { return NowOleDate(); }

    // What every port and slave of the session did, in the order of the port list; snapshots
    // taken without holding up the port threads. None while no session runs.
    virtual std::vector<PortStatistics> Statistics() const { return {}; }
    // Every port of the session and its line, in the order of the port list. None while no
    // session runs.
    virtual std::vector<PortDeviceRow> PortDevices() const { return {}; }

    // A full restart from the configuration file; true once the new session runs.
    virtual bool Restart() = 0;
    // Stops the session and closes the server as its Exit button does.
    virtual bool Kill() = 0;
};

// The point with this ID in the current session, or nullptr.
const PointRecord* FindPoint(LinkServerSession& session, uint16_t ID);
// The raw value that gives the point the scaled value Value: the scaling inverted and rounded
// (ties to even); for a coil 1 when that is above 0.5, else 0. None when it lies outside 0 to
// 65535 (a coil: below 0), or when there is none (Mult 0, a value that is no finite number).
std::optional<uint64_t> RawValueToWrite(const PointRecord& point, double Value);
// A raw value of the point's format; a coil takes any, as on.
bool TakesRawValue(const PointRecord& point, uint64_t raw);
// What the methods of one register say of a point (SyncReadRealValue, GetBit): a value of 16
// bits or less as the format reads it (a bit field's value), and of a wider one the register
// at Address as the device sent it.
uint16_t RegisterOf(const PointRecord& point, uint64_t RealValue);
// The raw value for the scaled Value, for whichever point a restart carries the write to.
RawValueRule ScaledWrite(double Value);

// The session.
int32_t GetPortCount(LinkServerSession& session);
bool GetStartTime(LinkServerSession& session, double& VarStartTime);
bool Restart(LinkServerSession& session);
bool Kill(LinkServerSession& session);
bool GetVersion(LinkServerSession& session, std::string& VarVersionString);
bool GetServerName(LinkServerSession& session, std::string& VarServerName);

// Names and IDs.
uint16_t GetIDbyName(LinkServerSession& session, std::string_view TagName);
bool GetName(LinkServerSession& session, uint16_t ID, std::string& VarName);

// Cached values.
bool SyncReadValue(LinkServerSession& session, uint16_t ID, double& VarValue);
uint16_t SyncReadRealValue(LinkServerSession& session, uint16_t ID);
bool ReadTimeStamp(LinkServerSession& session, uint16_t ID, double& VarTimeStamp);
uint16_t ReadQuality(LinkServerSession& session, uint16_t ID);
bool GetBit(LinkServerSession& session, uint16_t ID, int32_t BitNumber);

// One-shot requests: true means queued, not carried out.
bool ASyncRead(LinkServerSession& session, uint16_t ID);
bool ASyncWriteValue(LinkServerSession& session, uint16_t ID, double Value);
bool ASyncWriteRealValue(LinkServerSession& session, uint16_t ID, uint16_t Value);

// The topology: 0-based positions in the port list, a port's PLCs and a PLC's ID lists.
int32_t GetPLCCount(LinkServerSession& session, int32_t PortID);
int32_t GetSerialNumber(LinkServerSession& session, int32_t PortID);
int8_t GetModbusID(LinkServerSession& session, int32_t PortID, int32_t PLCid);
int32_t GetDInputsCount(LinkServerSession& session, int32_t PortID, int32_t PLCid);
int32_t GetAInputsCount(LinkServerSession& session, int32_t PortID, int32_t PLCid);
int32_t GetDOutputsCount(LinkServerSession& session, int32_t PortID, int32_t PLCid);
int32_t GetAOutputsCount(LinkServerSession& session, int32_t PortID, int32_t PLCid);
uint16_t GetDInputID(LinkServerSession& session, int32_t PortID, int32_t PLCid, int32_t TagNum);
uint16_t GetAInputID(LinkServerSession& session, int32_t PortID, int32_t PLCid, int32_t TagNum);
uint16_t GetDOutputID(LinkServerSession& session, int32_t PortID, int32_t PLCid, int32_t TagNum);
uint16_t GetAOutputID(LinkServerSession& session, int32_t PortID, int32_t PLCid, int32_t TagNum);

// Point configuration, as read from the configuration file.
uint16_t GetRegister(LinkServerSession& session, uint16_t ID);
bool GetMultiplicate(LinkServerSession& session, uint16_t ID, double& VarMult);
bool GetMinusOf(LinkServerSession& session, uint16_t ID, double& VarMinusOf);
int32_t GetNumFp(LinkServerSession& session, uint16_t ID);
bool GetEnable(LinkServerSession& session, uint16_t ID);
int64_t GetBaudRate(LinkServerSession& session, uint16_t ID);
int32_t GetDataBits(LinkServerSession& session, uint16_t ID);
int32_t GetStopBits(LinkServerSession& session, uint16_t ID);
int32_t GetParity(LinkServerSession& session, uint16_t ID);
int32_t GetSWControl(LinkServerSession& session, uint16_t ID);
int32_t GetHWControl(LinkServerSession& session, uint16_t ID);

}  // namespace velkaro
