// What the bridge knows of the server's points: the configuration of each (ListPoints) and its
// last reading (ReadPoints, PointsChanged), as the bus interface carries them.
#pragma once

#include <cstdint>
#include <string>

namespace velkaro::mqtt {

struct PointInfo {
    uint16_t ID = 0;
    std::string TagName;
    int32_t COMPort = 0;
    int32_t ModbusID = 0;
    int32_t RegisterType = 4;  // 0 coils, 1 discrete inputs, 3 input, 4 holding registers
    int32_t Address = 1;
    double Mult = 1.0;
    double Delta = 0.0;
    int32_t Accuracy = 0;
    std::string RequestToRead;

    bool operator==(const PointInfo&) const = default;
};

struct PointReading {
    uint16_t ID = 0;
    double Value = 0.0;
    uint16_t RealValue = 0;
    uint16_t Quality = 0;
    double TimeStamp = 0.0;  // OLE date on the server's local clock
};

}  // namespace velkaro::mqtt
