// The rows of Velkaro2.IPoints (Velkaro2.IPoints.xml): one point's values, or its
// configuration, with the fields in the order in which they travel.
#pragma once

#include <cstdint>
#include <string>

namespace velkaro {

// The D-Bus signatures of the rows, as the interface definition gives them.
inline constexpr char kValueRowSignature[] = "(qdtqd)";
inline constexpr char kConfigRowSignature[] = "(qsiiiiddisiiiiiisssiisss)";

// A point's value fields as one complete update left them: kValueRowSignature on the bus.
struct PointValueRow {
    uint16_t ID = 0;
    double Value = 0.0;
    // The whole raw value: a float's bit pattern, all 64 bits of a 64-bit integer, a bit field's
    // value; of a coil or discrete input 0 or 1.
    uint64_t RealValue = 0;
    uint16_t Quality = 0;
    double TimeStamp = 0.0;  // OLE date
};

// A point's configuration as read from the configuration file: kConfigRowSignature on the bus.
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
    // How the raw value lies in the registers: the format's name ("uint16" by default; "" for a
    // coil or discrete input), the word and byte orders ("big" or "little"), and of a bit field
    // its lowest bit and its width (BitWidth 0: the whole register).
    std::string Format;
    std::string WordOrder;
    std::string ByteOrder;
    int32_t Bit = 0;
    int32_t BitWidth = 0;
    std::string Unit;           // well-formed UTF-8
    std::string Description;    // well-formed UTF-8
    std::string WriteFunction;  // "auto", or "multiple": writes by 15 and 16 only
};

}  // namespace velkaro
