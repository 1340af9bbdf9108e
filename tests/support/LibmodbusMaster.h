// A libmodbus RTU master on a device path, for tests that check a slave against a master we
// did not write.
#pragma once

#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

namespace velkaro::test {

using ModbusPtr = std::unique_ptr<modbus_t, void (*)(modbus_t*)>;

inline ModbusPtr OpenLibmodbusMaster(const std::string& path, int slave,
                                     std::chrono::milliseconds responseTimeout) {
    ModbusPtr ctx(modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1), [](modbus_t* m) {
        modbus_close(m);
        modbus_free(m);
    });
    EXPECT_NE(ctx, nullptr);
    modbus_set_slave(ctx.get(), slave);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(responseTimeout);
    modbus_set_response_timeout(ctx.get(), static_cast<uint32_t>(us.count() / 1'000'000),
                                static_cast<uint32_t>(us.count() % 1'000'000));
    EXPECT_EQ(modbus_connect(ctx.get()), 0) << modbus_strerror(errno);
    return ctx;
}

}  // namespace velkaro::test
