// A Modbus TCP slave built on libmodbus (modbus_tcp_listen), the real peer whose MBAP framing
// we did not write: on a loopback port of its own (bound to port 0), one connection at a time,
// on a thread of its own, from a mapping of holding registers that the test sets.
#pragma once

#include <modbus.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace velkaro::test {

class LibmodbusTcpSlave {
  public:
    LibmodbusTcpSlave();
    ~LibmodbusTcpSlave();
    LibmodbusTcpSlave(const LibmodbusTcpSlave&) = delete;
    LibmodbusTcpSlave& operator=(const LibmodbusTcpSlave&) = delete;

    uint16_t Port() const { return port_; }
    void SetHoldingRegister(int address, uint16_t value);
    uint16_t HoldingRegister(int address);
    int Answered() const { return answered_.load(); }
    int Connections() const { return connections_.load(); }
    // The connection now served ends with a reset (RST), as by a device server that restarts;
    // the slave goes on listening.
    void ResetConnection() { reset_.store(true); }

  private:
    void Serve();
    void ServeConnection(int fd);

    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    std::mutex lock_;  // the mapping
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reset_{false};
    std::atomic<int> answered_{0};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace velkaro::test
