/*
 * Answers Modbus requests on a given descriptor, on a thread that runs from construction to
 * destruction. The thread waits for a request or the stop event, lets libmodbus parse the request,
 * counts it, sits out a set delay and sends a reply or a forced exception. Tests share the mapping
 * and the per-address counts with it, each under a mutex of its own, and atomics for the rest.
 */
#include "tests/support/LibmodbusSlave.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velkaro::test {

LibmodbusSlave::LibmodbusSlave(int fd, int slave) : LibmodbusSlave(fd, slave, Sizes{}) {}

LibmodbusSlave::LibmodbusSlave(int fd, int slave, Sizes sizes) : fd_(fd) {
    // The device name is never opened: the context works on the descriptor it is given.
    ctx_ = modbus_new_rtu("pty", 9600, 'N', 8, 1);
    mapping_ = modbus_mapping_new(sizes.coils, sizes.discreteInputs, sizes.holdingRegisters,
                                  sizes.inputRegisters);
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (ctx_ == nullptr || mapping_ == nullptr || stop_ < 0) {
        throw std::runtime_error(std::string("libmodbus slave: ") + std::strerror(errno));
    }
    modbus_set_slave(ctx_, slave);
    modbus_set_socket(ctx_, fd_);
    // Started last, because Serve uses the context, the mapping and the stop event from its first
    // round.
    thread_ = std::thread([this] { Serve(); });
}

LibmodbusSlave::~LibmodbusSlave() {
    // An eventfd takes eight bytes; the 1 makes stop_ readable and ends a poll that has no time
    // limit. Serve uses the handles until the join, so they are freed after it.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_, &one, sizeof one);
    thread_.join();
    close(stop_);
    modbus_mapping_free(mapping_);
    modbus_free(ctx_);  // without modbus_close: the descriptor is the test's
}

void LibmodbusSlave::Serve() {
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    while (true) {
        pollfd fds[2] = {{stop_, POLLIN, 0}, {fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        // poll reports these states unasked and returns at once while they last, so without the
        // pause the loop would spin.
        if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            // Nobody has the other end open: wait for the stop, or for someone to open it.
            poll(fds, 1, 20);
            continue;
        }
        if ((fds[1].revents & POLLIN) == 0) {
            continue;
        }
        const int received = modbus_receive(ctx_, query);
        if (received <= 0) {
            continue;
        }
        // The start address comes high byte first: 0x01 0x2C gives 0x0100 | 0x2C = 300.
        if (received >= 4) {
            const std::lock_guard counts(countsLock_);
            ++receivedOf_[{query[1], (query[2] << 8) | query[3]}];
        }
        ++received_;
        if (const auto delay = delay_.load(); delay.count() > 0) {
            std::this_thread::sleep_for(delay);
        }
        const int exception = exception_.load();
        // Locked only after the delay, so tests can use the mapping meanwhile, and held while the
        // reply reads or changes it.
        std::lock_guard lock(lock_);
        const bool ordinary = exception == 0;
        const int sent = ordinary ? modbus_reply(ctx_, query, received, mapping_)
                                  : modbus_reply_exception(ctx_, query, exception);
        if (sent > 0) {
            ++answered_;
            // An ordinary reply of five bytes is libmodbus's own exception answer.
            if (!ordinary || sent == 5) {
                // Five is address, function, code and two CRC bytes; the shortest read reply has
                // six.
                ++exceptions_;
            }
        }
    }
}

int LibmodbusSlave::ReceivedOf(int function, int address) {
    const std::lock_guard counts(countsLock_);
    const auto it = receivedOf_.find({function, address});
    return it == receivedOf_.end() ? 0 : it->second;
}

// The mutex is not recursive: use must not call the accessors below, which lock it again through
// here.
void LibmodbusSlave::WithMapping(const std::function<void(modbus_mapping_t&)>& use) {
    std::lock_guard lock(lock_);
    use(*mapping_);
}

void LibmodbusSlave::SetHoldingRegister(int address, uint16_t value) {
    WithMapping([&](modbus_mapping_t& m) { m.tab_registers[address] = value; });
}

uint16_t LibmodbusSlave::HoldingRegister(int address) {
    uint16_t value = 0;
    WithMapping([&](modbus_mapping_t& m) { value = m.tab_registers[address]; });
    return value;
}

void LibmodbusSlave::SetInputRegister(int address, uint16_t value) {
    WithMapping([&](modbus_mapping_t& m) { m.tab_input_registers[address] = value; });
}

void LibmodbusSlave::SetCoil(int address, bool on) {
    WithMapping([&](modbus_mapping_t& m) { m.tab_bits[address] = on ? 1 : 0; });
}

bool LibmodbusSlave::Coil(int address) {
    bool on = false;
    WithMapping([&](modbus_mapping_t& m) { on = m.tab_bits[address] != 0; });
    return on;
}

void LibmodbusSlave::SetDiscreteInput(int address, bool on) {
    WithMapping([&](modbus_mapping_t& m) { m.tab_input_bits[address] = on ? 1 : 0; });
}

}  // namespace velkaro::test
