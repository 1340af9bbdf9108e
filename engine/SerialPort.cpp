/*
 * Hands out the termios component as a SerialPort that the caller owns.
 */
#include "engine/SerialPort.h"

#include "engine/TermiosSerialPort.h"

namespace velkaro {

std::unique_ptr<SerialPort> MakeSerialPort(const PortDeviceMap& devices) {
    return std::make_unique<TermiosSerialPort>(devices);
}

}  // namespace velkaro
