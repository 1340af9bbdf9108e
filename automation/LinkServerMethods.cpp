/*
 * Answers a client's calls about ports, PLCs and points from the session's database, cached values
 * and request queues, keeping nothing between calls. A call first turns an ID or a position into a
 * record through FindPoint, FindPort or FindPlc, which give nullptr when there is no database or
 * no match. Configuration is then read without a lock, while the value fields are copied under the
 * point value lock by ReadValues and judged on that copy. Writes go the other way: a scaled value
 * is turned back into a raw one, checked against the point, and handed to a queue.
 */
#include "automation/LinkServerMethods.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/BusText.h"
#include "base/Extended.h"
#include "interface/PointScaling.h"

namespace velkaro {

namespace {

// The value fields of a point as one complete update left them; the port threads change them
// under the same lock, so a pair such as Quality and Value is never half old and half new.
struct PointValues {
    // The raw value before scaling, wide enough for a value that spans several registers.
    uint64_t RealValue = 0;
    double Value = 0.0;
    // An OLE date, as session.Now() is, which ReadTimeStamp gives in its place for an unknown ID.
    double TimeStamp = 0.0;
    uint16_t Quality = 0;
};

// The lock lasts just for the copy, so callers test and convert without holding up the port
// threads. The mutex is not recursive: a caller that already holds it must not come here.
PointValues ReadValues(LinkServerSession& session, const PointRecord& point) {
    const std::lock_guard lock(session.PointValueLock());
    return {point.RealValue, point.Value, point.TimeStamp, point.Quality};
}

// Positions run from 0 to count - 1, so an empty list has none: with a count of 3, index 2 passes
// while 3 and -1 do not. The sign is tested before the cast, which would turn a negative index
// into a huge unsigned one.
bool InRange(int32_t index, std::size_t count) {
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

// PortID is a position in the port list, not the port number that GetSerialNumber returns. The
// record stays owned by the list, so the pointer is for use within the call.
const PortRecord* FindPort(LinkServerSession& session, int32_t PortID) {
    const PointDatabase* database = session.Database();
    if (database == nullptr || !InRange(PortID, database->PortList.size())) {
        return nullptr;
    }
    return database->PortList[PortID].get();
}

// The port is checked first, then the PLC against the chosen port's PLCs.
const PlcRecord* FindPlc(LinkServerSession& session, int32_t PortID, int32_t PLCid) {
    // PLCid counts within this port alone: the same number on another port is another PLC, and
    // neither is the slave address.
    const PortRecord* port = FindPort(session, PortID);
    if (port == nullptr || !InRange(PLCid, port->PLCs.size())) {
        return nullptr;
    }
    return port->PLCs[PLCid].get();
}

using IDList = std::vector<uint16_t> PlcRecord::*;

// The pointer to member picks one of the PLC's four ID lists, so the four count methods share one
// lookup. An empty list and an unknown PLC both give 0.
int32_t ListCount(LinkServerSession& session, int32_t PortID, int32_t PLCid, IDList list) {
    const PlcRecord* plc = FindPlc(session, PortID, PLCid);
    return plc != nullptr ? static_cast<int32_t>((plc->*list).size()) : 0;
}

uint16_t ListID(LinkServerSession& session, int32_t PortID, int32_t PLCid, int32_t TagNum,
                IDList list) {
    const PlcRecord* plc = FindPlc(session, PortID, PLCid);
    if (plc == nullptr || !InRange(TagNum, (plc->*list).size())) {
        return 0;
    }
    return (plc->*list)[TagNum];
}

// An unknown ID gives 0, which may also be a configured value; ReadQuality tells the two apart,
// since it has a quality of its own for an unknown ID.
int32_t ConfiguredNumber(LinkServerSession& session, uint16_t ID, int32_t PointRecord::*field) {
    const PointRecord* point = FindPoint(session, ID);
    return point != nullptr ? point->*field : 0;
}

// Writes var on success only, so the client's own value survives an unknown ID.
bool ConfiguredReal(LinkServerSession& session, uint16_t ID, double PointRecord::*field,
                    double& var) {
    const PointRecord* point = FindPoint(session, ID);
    if (point == nullptr) {
        return false;
    }
    var = point->*field;
    return true;
}

}  // namespace

// The pointer belongs to the database that is current now. A restart replaces that database, so
// look the point up afresh in each call and do not keep it.
const PointRecord* FindPoint(LinkServerSession& session, uint16_t ID) {
    const PointDatabase* database = session.Database();
    return database != nullptr ? database->FindPointByID(ID) : nullptr;
}

// A value out of range is refused, never clipped or written without its sign.
std::optional<uint64_t> RawValueToWrite(const PointRecord& point, double Value) {
    // Five arguments select the overload of PointScaling.h, so this is no call to itself. The last
    // one says whether the coil rule applies in place of the register range.
    return RawValueToWrite(Value, point.Mult, point.Delta, point.Layout,
                           point.RegisterKind == kCoils);
}

bool TakesRawValue(const PointRecord& point, uint64_t raw) {
    return point.RegisterKind == kCoils || IsRawOf(raw, point.Layout);
}

uint16_t RegisterOf(const PointRecord& point, uint64_t RealValue) {
    // One register or a bit field already fits 16 bits. A wider value cannot simply be cut to its
    // low half: which half of 0x12345678 stands in the first register depends on the layout's word
    // order, so RegistersOf splits it.
    if (point.Layout.FieldWidth != 0 || point.Layout.Registers() == 1) {
        return static_cast<uint16_t>(RealValue);
    }
    return RegistersOf(RealValue, point.Layout)[0];
}

// Value is captured by copy, because the rule lives on in the queue after the call has returned.
// It converts again with the scaling of the point it is given, as a raw number worked out for the
// old Mult and Delta could mean another value under new ones.
RawValueRule ScaledWrite(double Value) {
    return [Value](const PointRecord& point) { return RawValueToWrite(point, Value); };
}

int32_t GetPortCount(LinkServerSession& session) {
    const PointDatabase* database = session.Database();
    return database != nullptr ? static_cast<int32_t>(database->PortList.size()) : 0;
}

bool GetStartTime(LinkServerSession& session, double& VarStartTime) {
    VarStartTime = session.StartTime();
    return true;
}

bool Restart(LinkServerSession& session) {
    return session.Restart();
}

bool Kill(LinkServerSession& session) {
    return session.Kill();
}

bool GetVersion(LinkServerSession& session, std::string& VarVersionString) {
    // The bus carries well-formed UTF-8 only, so text is converted on its way out, here and in the
    // methods below.
    VarVersionString = ValidUtf8(session.VersionText());
    return true;
}

bool GetServerName(LinkServerSession& session, std::string& VarServerName) {
    VarServerName = ValidUtf8(session.ServerName());
    return true;
}

// Names are compared byte for byte, so upper and lower case differ. The conversion is tried only
// for a malformed name that did not match directly.
uint16_t GetIDbyName(LinkServerSession& session, std::string_view TagName) {
    const PointDatabase* database = session.Database();
    if (database == nullptr) {
        return 0;
    }
    // Clients know a name as GetName shows it: one that is not well-formed UTF-8 has U+FFFD in
    // place of its stray bytes, and is found by that form as well as by its own bytes.
    return database->FindIDWhere([TagName](const std::string& name) {
        return name == TagName || (!IsValidUtf8(name) && ValidUtf8(name) == TagName);
    });
}

bool GetName(LinkServerSession& session, uint16_t ID, std::string& VarName) {
    const PointRecord* point = FindPoint(session, ID);
    if (point == nullptr) {
        return false;
    }
    VarName = ValidUtf8(point->TagName);
    return true;
}

bool SyncReadValue(LinkServerSession& session, uint16_t ID, double& VarValue) {
    const PointRecord* point = FindPoint(session, ID);
    // Cleared before the first return, so that a false result comes with 0.0 and not with whatever
    // the client passed in. False covers both an unknown ID and a quality that is not good.
    VarValue = 0.0;
    if (point == nullptr) {
        return false;
    }
    const PointValues values = ReadValues(session, *point);
    if (values.Quality != kQualityGood) {
        return false;
    }
    VarValue = values.Value;
    return true;
}

// The answer 0 has three meanings: a register that holds 0, a quality that is not good, or an
// unknown ID. SyncReadValue separates the first from the others.
uint16_t SyncReadRealValue(LinkServerSession& session, uint16_t ID) {
    const PointRecord* point = FindPoint(session, ID);
    if (point == nullptr) {
        return 0;
    }
    const PointValues values = ReadValues(session, *point);
    return values.Quality == kQualityGood ? RegisterOf(*point, values.RealValue) : 0;
}

bool ReadTimeStamp(LinkServerSession& session, uint16_t ID, double& VarTimeStamp) {
    const PointRecord* point = FindPoint(session, ID);
    if (point == nullptr) {
        VarTimeStamp = session.Now();
        return false;
    }
    // The quality is not consulted: the time is given for a point of bad quality too.
    VarTimeStamp = ReadValues(session, *point).TimeStamp;
    return true;
}

uint16_t ReadQuality(LinkServerSession& session, uint16_t ID) {
    const PointRecord* point = FindPoint(session, ID);
    return point != nullptr ? ReadValues(session, *point).Quality : kQualityUnknownID;
}

// Bit 0 is the lowest: for a register of 0x0005 bits 0 and 2 are true and bit 1 is false. Unlike
// SyncReadRealValue this does not look at the quality, so the bit comes from the raw value last
// stored.
bool GetBit(LinkServerSession& session, uint16_t ID, int32_t BitNumber) {
    const PointRecord* point = FindPoint(session, ID);
    if (point == nullptr || BitNumber < 0 || BitNumber > 15) {
        return false;
    }
    return ((RegisterOf(*point, ReadValues(session, *point).RealValue) >> BitNumber) & 1U) != 0;
}

bool ASyncRead(LinkServerSession& session, uint16_t ID) {
    // The queueing passes over an unknown ID; the client is told true all the same. Only a
    // full queue is a refusal.
    if (OnDemandQueues* queues = session.Queues()) {
        return queues->QueueRead(ID).Refusal != QueueRefusal::QueueFull;
    }
    // Without a session there is no queue, and the answer is the one for an unknown ID.
    return true;
}

// Only coils and holding registers can be written in Modbus; the two input kinds are refused
// before a raw value is worked out.
bool ASyncWriteValue(LinkServerSession& session, uint16_t ID, double Value) {
    const PointRecord* point = FindPoint(session, ID);
    OnDemandQueues* queues = session.Queues();
    if (point == nullptr || queues == nullptr ||
        (point->RegisterKind != kCoils && point->RegisterKind != kHoldingRegisters)) {
        return false;
    }
    // Converted here so that a value out of range is refused to the client at once. The scaled
    // Value still travels with the request, as the rule that ScaledWrite makes.
    const std::optional<uint64_t> raw = RawValueToWrite(*point, Value);
    if (!raw) {
        return false;
    }
    // The queueing finds the point again; nothing here touches it afterwards.
    if (point->RegisterKind == kCoils) {
        return static_cast<bool>(queues->QueueCoilWrite(ID, *raw, {}, ScaledWrite(Value)));
    }
    return static_cast<bool>(queues->QueueRegisterWrite(ID, *raw, {}, ScaledWrite(Value)));
}

// Takes the raw value itself, so no scaling applies and no rule goes with the request. A coil
// passes Value on without a format check.
bool ASyncWriteRealValue(LinkServerSession& session, uint16_t ID, uint16_t Value) {
    const PointRecord* point = FindPoint(session, ID);
    OnDemandQueues* queues = session.Queues();
    if (point == nullptr || queues == nullptr) {
        return false;
    }
    if (point->RegisterKind == kCoils) {
        return static_cast<bool>(queues->QueueCoilWrite(ID, Value));
    }
    // A value of several registers is no raw value of one: Write and WriteRaw of IPoints
    // write it whole.
    if (point->RegisterKind == kHoldingRegisters && point->Layout.Registers() == 1 &&
        TakesRawValue(*point, Value)) {
        return static_cast<bool>(queues->QueueRegisterWrite(ID, Value));
    }
    // Reached by the input kinds, by holding registers whose value spans several registers, and by
    // a raw value that the point's format does not have.
    return false;
}

int32_t GetPLCCount(LinkServerSession& session, int32_t PortID) {
    const PortRecord* port = FindPort(session, PortID);
    return port != nullptr ? static_cast<int32_t>(port->PLCs.size()) : 0;
}

int32_t GetSerialNumber(LinkServerSession& session, int32_t PortID) {
    const PortRecord* port = FindPort(session, PortID);
    return port != nullptr ? port->PortNumber : 0;
}

// A client gets the address back by taking the low 8 bits: 200 arrives as -56, and -56 & 0xFF is
// 200 again.
int8_t GetModbusID(LinkServerSession& session, int32_t PortID, int32_t PLCid) {
    const PlcRecord* plc = FindPlc(session, PortID, PLCid);
    // Slave addresses 128 to 255 arrive as -128 to -1.
    return plc != nullptr ? static_cast<int8_t>(plc->ModbusID) : 0;
}

// A client walks a PLC by asking for the count and then for the IDs at 0 to count - 1. A restart
// in between may change both, and a position that is gone gives ID 0.
int32_t GetDInputsCount(LinkServerSession& session, int32_t PortID, int32_t PLCid) {
    return ListCount(session, PortID, PLCid, &PlcRecord::DInputIDs);
}

int32_t GetAInputsCount(LinkServerSession& session, int32_t PortID, int32_t PLCid) {
    return ListCount(session, PortID, PLCid, &PlcRecord::AInputIDs);
}

int32_t GetDOutputsCount(LinkServerSession& session, int32_t PortID, int32_t PLCid) {
    return ListCount(session, PortID, PLCid, &PlcRecord::DOutputIDs);
}

int32_t GetAOutputsCount(LinkServerSession& session, int32_t PortID, int32_t PLCid) {
    return ListCount(session, PortID, PLCid, &PlcRecord::AOutputIDs);
}

uint16_t GetDInputID(LinkServerSession& session, int32_t PortID, int32_t PLCid, int32_t TagNum) {
    return ListID(session, PortID, PLCid, TagNum, &PlcRecord::DInputIDs);
}

uint16_t GetAInputID(LinkServerSession& session, int32_t PortID, int32_t PLCid, int32_t TagNum) {
    return ListID(session, PortID, PLCid, TagNum, &PlcRecord::AInputIDs);
}

uint16_t GetDOutputID(LinkServerSession& session, int32_t PortID, int32_t PLCid, int32_t TagNum) {
    return ListID(session, PortID, PLCid, TagNum, &PlcRecord::DOutputIDs);
}

uint16_t GetAOutputID(LinkServerSession& session, int32_t PortID, int32_t PLCid, int32_t TagNum) {
    return ListID(session, PortID, PLCid, TagNum, &PlcRecord::AOutputIDs);
}

// Address is held in 32 bits and narrowed to the bus type, which keeps 0 to 65535 unchanged.
uint16_t GetRegister(LinkServerSession& session, uint16_t ID) {
    return static_cast<uint16_t>(ConfiguredNumber(session, ID, &PointRecord::Address));
}

bool GetMultiplicate(LinkServerSession& session, uint16_t ID, double& VarMult) {
    return ConfiguredReal(session, ID, &PointRecord::Mult, VarMult);
}

// Delta is the scaling term that RawValueToWrite uses together with Mult.
bool GetMinusOf(LinkServerSession& session, uint16_t ID, double& VarMinusOf) {
    return ConfiguredReal(session, ID, &PointRecord::Delta, VarMinusOf);
}

int32_t GetNumFp(LinkServerSession& session, uint16_t ID) {
    return ConfiguredNumber(session, ID, &PointRecord::Accuracy);
}

bool GetEnable(LinkServerSession& /*session*/, uint16_t /*ID*/) {
    return true;  // every loaded point is enabled; the ID is not consulted
}

// The line settings stand in the point's record, so this and the methods below take a point ID and
// not a PortID.
int64_t GetBaudRate(LinkServerSession& session, uint16_t ID) {
    return ConfiguredNumber(session, ID, &PointRecord::BaudRate);
}

int32_t GetDataBits(LinkServerSession& session, uint16_t ID) {
    return ConfiguredNumber(session, ID, &PointRecord::DataBits);
}

int32_t GetStopBits(LinkServerSession& session, uint16_t ID) {
    return ConfiguredNumber(session, ID, &PointRecord::StopBits);
}

int32_t GetParity(LinkServerSession& session, uint16_t ID) {
    return ConfiguredNumber(session, ID, &PointRecord::Parity);
}

int32_t GetSWControl(LinkServerSession& session, uint16_t ID) {
    return ConfiguredNumber(session, ID, &PointRecord::SWControl);
}

int32_t GetHWControl(LinkServerSession& session, uint16_t ID) {
    return ConfiguredNumber(session, ID, &PointRecord::HWControl);
}

}  // namespace velkaro
