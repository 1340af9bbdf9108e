// How the RS-485 keys of a port become the kernel's RS-485 settings (struct serial_rs485) and
// the direction that the serial port component switches itself where the driver has no RS-485
// mode. Pure functions, checked by tables without a device.
#pragma once

#include <linux/serial.h>

#include <chrono>
#include <string>

#include "core/PortsSection.h"

namespace velkaro {

// The driver's settings with those of the keys put in; whatever has no key stays as the driver
// had it.
serial_rs485 WithKeys(serial_rs485 driver, const PortRs485& keys);

// What the driver took otherwise than asked, as "RTS after send off (asked on), delay before
// send 100 ms (asked 500 ms)"; "" when it took everything as asked.
std::string Rs485Changes(const serial_rs485& asked, const serial_rs485& took);

// The direction switched by RTS around each frame: RTS at onSend while the frame is sent and
// at afterSend otherwise, with the delays between RTS and the frame. Without keys RTS is on
// while sending; equal levels are taken as the kernel takes them, on while sending and off
// after.
struct RtsDirection {
    bool onSend = true;
    bool afterSend = false;
    std::chrono::milliseconds before{0};
    std::chrono::milliseconds after{0};
};
RtsDirection RtsDirectionOf(const PortRs485& keys);

}  // namespace velkaro
