// The point record: one configured data point of readdata.ini, with its last value.
#pragma once

#include <cstdint>
#include <string>

namespace velkaro {

// Register kinds, as used in point records, poll requests and every dispatch by kind.
enum RegisterKindCode : int32_t {
    kCoils = 0,
    kDiscreteInputs = 1,
    kInputRegisters = 3,
    kHoldingRegisters = 4,
};

// Point qualities.
inline constexpr uint16_t kQualityGood = 0;
inline constexpr uint16_t kQualityReadMissed = 255;
inline constexpr uint16_t kQualityUnknownID = 256;  // only ever an answer to a client
inline constexpr uint16_t kQualityNotReadYet = 0x8100;
inline constexpr uint16_t kQualityWriteMissed = 0x8200;
// A request of the point was answered by an exception: the base, or-ed with the exception code
// (0x8302 for exception 02, 0x830B for 0x0B).
inline constexpr uint16_t kQualityException = 0x8300;

struct PointRecord {
    std::string TagName;       // first 10 characters of KT
    uint8_t ModbusID = 1;      // slave address, cut to 8 bits
    std::string RegisterType;  // the configured type character (at most one)
    int32_t RegisterKind = kHoldingRegisters;
    int32_t Address = 1;  // 1-based; frames carry Address - 1
    double Mult = 1.0;
    double Delta = 0.0;
    std::string RequestToRead;  // exactly "R": polled cyclically
    int32_t Accuracy = 0;
    // Value fields: changed by the port threads under the point value lock.
    uint16_t RealValue = 0;
    double Value = 0.0;
    double TimeStamp = 0.0;  // OLE date
    uint8_t MissedReply = 0;
    uint16_t Quality = kQualityNotReadYet;
    uint8_t ChangeMarked = 0;  // waiting in the database's Changes for clients to be told
    uint32_t ID = 0;           // holds the 16-bit point ID
    uint8_t Planned = 0;
    int32_t COMPort = 0;
    int32_t BaudRate = 300;
    int32_t StopBits = 2;
    int32_t DataBits = 5;
    int32_t Parity = 0;
    int32_t SWControl = 0;
    int32_t HWControl = 0;
    uint16_t LineSettings = 0;
};

}  // namespace velkaro
