// The point record: one configured data point of readdata.ini, with its last value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interface/PointCodes.h"
#include "interface/PointFormat.h"

namespace velkaro {

// What the planning and the polling read of every point stands at the front, within the record's
// first two cache lines: a large plant's start reads these fields point by point.
struct PointRecord {
    std::string RequestToRead;  // exactly "R": polled cyclically
    int32_t RegisterKind = kHoldingRegisters;
    int32_t Address = 1;  // 1-based; frames carry Address - 1
    uint32_t ID = 0;      // holds the 16-bit point ID
    int32_t BaudRate = 300;
    int32_t StopBits = 2;
    int32_t DataBits = 5;
    int32_t Parity = 0;
    uint16_t LineSettings = 0;
    uint8_t Planned = 0;
    uint8_t ModbusID = 1;  // slave address, cut to 8 bits
    // How the raw value lies in the point's registers (Format, WordOrder, ByteOrder, Bit,
    // BitWidth); a coil or discrete input keeps the default, one bit.
    ValueLayout Layout;
    uint8_t WriteMultiple = 0;  // WriteFunction=multiple: writes by 15 or 16 only
    int32_t COMPort = 0;
    // Value fields: changed by the port threads under the point value lock.
    uint64_t RealValue = 0;  // the whole raw value: a float's bit pattern, a field's value
    double Value = 0.0;
    double TimeStamp = 0.0;  // OLE date
    uint8_t MissedReply = 0;
    uint16_t Quality = kQualityNotReadYet;
    uint8_t ChangeMarked = 0;  // waiting in the database's Changes for clients to be told
    double Mult = 1.0;
    double Delta = 0.0;
    std::string TagName;       // first 10 characters of KT
    std::string RegisterType;  // the configured type character (at most one)
    int32_t Accuracy = 0;
    std::string Unit;
    std::string Description;
    int32_t SWControl = 0;
    int32_t HWControl = 0;
};

// A register kind in words, as warnings and log entries name it: "coil", "discrete input",
// "input register", "holding register" (any other kind is read as a holding register).
inline std::string_view KindName(int32_t kind) {
    switch (kind) {
        case kCoils:
            return "coil";
        case kDiscreteInputs:
            return "discrete input";
        case kInputRegisters:
            return "input register";
        default:
            return "holding register";
    }
}

}  // namespace velkaro
