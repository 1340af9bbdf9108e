// The plant that the bus test host serves, and the values its points hold: two ports, COM1
// with slave 200 and COM3 with slaves 2 and 7. Port 0 is COM1, port 1 is COM3.
//
//   ID  name      port  slave  kind              address  state
//   1   Pump      COM3  2      holding register  100      read: RealValue 25, Value 49.00
//   2   Valve     COM3  2      coil              1        not read yet
//   3   Level     COM3  7      input register    70000    read missed twice (255)
//   4   Switch    COM1  200    discrete input    1        read: RealValue 0x8000
//   5   Spare     none  1      holding register  1        on no port: unknown by ID
//   6   Насос     COM1  200    holding register  1        not read yet; float32, words little,
//                                                           unit m³/h, a description
//   7   T + bad   COM1  200    holding register  1        a name that is not UTF-8
//   8   Pressure  COM3  2      holding register  101      not read yet
#pragma once

#include <vector>

#include "tests/support/LinkServerBench.h"

namespace velkaro::test {

inline const std::vector<PointSpec>& BusPlant() {
    static const std::vector<PointSpec> points = {
        {.ID = 1,
         .TagName = "Pump",
         .COMPort = 3,
         .ModbusID = 2,
         .RegisterType = "4",
         .Address = 100,
         .Mult = 2.0,
         .Delta = 1.0,
         .Accuracy = 2,
         .BaudRate = 19200,
         .DataBits = 7,
         .StopBits = 2,
         .Parity = 2,
         .SWControl = 1,
         .HWControl = 2},
        {.ID = 2, .TagName = "Valve", .COMPort = 3, .ModbusID = 2, .RegisterType = "0"},
        {.ID = 3,
         .TagName = "Level",
         .COMPort = 3,
         .ModbusID = 7,
         .RegisterType = "3",
         .Address = 70000},
        {.ID = 4, .TagName = "Switch", .COMPort = 1, .ModbusID = 200, .RegisterType = "1"},
        {.ID = 5, .TagName = "Spare", .COMPort = 0, .ModbusID = 1, .RegisterType = "4"},
        {.ID = 6, .TagName = "Насос", .COMPort = 1, .ModbusID = 200, .RegisterType = "4"},
        {.ID = 7, .TagName = "T\xC1\x80", .COMPort = 1, .ModbusID = 200, .RegisterType = "4"},
        {.ID = 8,
         .TagName = "Pressure",
         .COMPort = 3,
         .ModbusID = 2,
         .RegisterType = "4",
         .Address = 101},
    };
    return points;
}

inline constexpr double kPumpTimeStamp = 45292.5;
inline constexpr double kLevelTimeStamp = 45292.4;
inline constexpr double kSwitchTimeStamp = 45292.3;

// Starts the session on the plant and gives the points their values, as polling would have.
// The lines of its ports, as [ports] might name them (the port list's order, COM1 first).
inline const std::vector<PortDeviceRow> kBusPlantDevices = {{1, "/dev/ttyUSB0"},
                                                            {3, "tcp://plc-hall2:502"}};

inline void StartBusPlant(BenchSession& session) {
    session.Start(BusPlant());
    session.Devices = kBusPlantDevices;
    PointRecord& nasos = session.Point(6);
    nasos.Layout = {PointFormat::Float32, true, false, 0, 0};
    nasos.Unit = "m³/h";
    nasos.Description = "Förderpumpe \"Halle 2\"";
    nasos.WriteMultiple = 1;
    PointRecord& pump = session.Point(1);
    pump.RealValue = 25;
    pump.Value = 49.0;
    pump.Quality = 0;
    pump.TimeStamp = kPumpTimeStamp;
    PointRecord& level = session.Point(3);
    level.RealValue = 7;
    level.Value = 7.0;
    level.Quality = 255;
    level.TimeStamp = kLevelTimeStamp;
    PointRecord& sw = session.Point(4);
    sw.RealValue = 0x8000;
    sw.Value = 32768.0;
    sw.Quality = 0;
    sw.TimeStamp = kSwitchTimeStamp;
}

}  // namespace velkaro::test
