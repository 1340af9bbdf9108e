/*
 * Serves holding registers over Modbus TCP on a loopback port that the kernel picks. One thread
 * accepts a master, answers it until it leaves, is reset or the slave stops, and then accepts the
 * next. The test's thread steers it through atomic flags and shares the registers under a mutex.
 */
#include "tests/support/LibmodbusTcpSlave.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

#include "tests/support/TcpPeer.h"

namespace velkaro::test {

namespace {

// The 50 ms limit lets the loops look at their flags again on a quiet line; a stop waits about
// that long.
bool ReadableSoon(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 50) > 0;
}

}  // namespace

LibmodbusTcpSlave::LibmodbusTcpSlave() {
    ctx_ = modbus_new_tcp("127.0.0.1", 0);
    mapping_ = modbus_mapping_new(0, 0, 0x10000, 0);
    listener_ = ctx_ != nullptr ? modbus_tcp_listen(ctx_, 1) : -1;
    if (mapping_ == nullptr || listener_ < 0) {
        throw std::runtime_error("libmodbus tcp slave: cannot listen");
    }
    sockaddr_in a{};
    socklen_t size = sizeof a;
    // The context was made with port 0, so the real port is known only after listening; it comes
    // in network byte order.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

LibmodbusTcpSlave::~LibmodbusTcpSlave() {
    stop_.store(true);
    thread_.join();
    close(listener_);
    modbus_mapping_free(mapping_);
    modbus_free(ctx_);
}

void LibmodbusTcpSlave::SetHoldingRegister(int address, uint16_t value) {
    const std::lock_guard lock(lock_);
    mapping_->tab_registers[address] = value;
}

uint16_t LibmodbusTcpSlave::HoldingRegister(int address) {
    const std::lock_guard lock(lock_);
    return mapping_->tab_registers[address];
}

void LibmodbusTcpSlave::Serve() {
    while (!stop_.load()) {
        if (!ReadableSoon(listener_)) {
            continue;
        }
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ++connections_;
        ServeConnection(fd);
        close(fd);
    }
}

void LibmodbusTcpSlave::ServeConnection(int fd) {
    modbus_set_socket(ctx_, fd);
    std::array<uint8_t, MODBUS_TCP_MAX_ADU_LENGTH> query{};
    while (!stop_.load()) {
        // exchange clears the request as it is seen, so one call ends one connection and the next
        // is served normally.
        if (reset_.exchange(false)) {
            TcpPeer::Reset(fd);
            return;
        }
        if (!ReadableSoon(fd)) {
            continue;
        }
        const int n = modbus_receive(ctx_, query.data());
        if (n < 0) {
            return;  // the master has closed the connection
        }
        if (n == 0) {
            continue;
        }
        // Held through the reply, since a write request changes the registers there.
        const std::lock_guard lock(lock_);
        if (modbus_reply(ctx_, query.data(), n, mapping_) >= 0) {
            ++answered_;
        }
    }
}

}  // namespace velkaro::test
