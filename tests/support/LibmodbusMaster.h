// A libmodbus RTU master on a device path, for tests that check a slave against a master we
// did not write, and for the benchmarks that measure us against it.
#pragma once

#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace velkaro::test {

using ModbusPtr = std::unique_ptr<modbus_t, void (*)(modbus_t*)>;

// Raises std::runtime_error when the master cannot be made or connected.
inline ModbusPtr OpenLibmodbusMaster(const std::string& path, int slave,
                                     std::chrono::milliseconds responseTimeout) {
    ModbusPtr ctx(modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1), [](modbus_t* m) {
        modbus_close(m);
        modbus_free(m);
    });
    if (ctx == nullptr) {
        throw std::runtime_error(std::string("modbus_new_rtu: ") + modbus_strerror(errno));
    }
    modbus_set_slave(ctx.get(), slave);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(responseTimeout);
    modbus_set_response_timeout(ctx.get(), static_cast<uint32_t>(us.count() / 1'000'000),
                                static_cast<uint32_t>(us.count() % 1'000'000));
    if (modbus_connect(ctx.get()) != 0) {
        throw std::runtime_error("modbus_connect " + path + ": " + modbus_strerror(errno));
    }
    return ctx;
}

}  // namespace velkaro::test
