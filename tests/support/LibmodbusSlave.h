// A Modbus RTU slave built on libmodbus, the real peer whose framing and CRC we did not write.
// It serves one slave address on one end of a pseudo-terminal pair, on a thread of its own,
// from a mapping of coils, discrete inputs, input and holding registers (0-based protocol
// addresses, as on the wire) that the test sets and reads back.
#pragma once

#include <modbus.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace velkaro::test {

class LibmodbusSlave {
  public:
    struct Sizes {
        int coils = 0x10000;
        int discreteInputs = 0x10000;
        int holdingRegisters = 0x10000;
        int inputRegisters = 0x10000;
    };

    // Serves slave on fd (one end of a raw pseudo-terminal pair; not owned) until destroyed.
    LibmodbusSlave(int fd, int slave);
    LibmodbusSlave(int fd, int slave, Sizes sizes);
    ~LibmodbusSlave();
    LibmodbusSlave(const LibmodbusSlave&) = delete;
    LibmodbusSlave& operator=(const LibmodbusSlave&) = delete;

    // Runs use on the mapping while the slave does not answer.
    void WithMapping(const std::function<void(modbus_mapping_t& mapping)>& use);
    void SetHoldingRegister(int address, uint16_t value);
    uint16_t HoldingRegister(int address);
    void SetInputRegister(int address, uint16_t value);
    void SetCoil(int address, bool on);
    bool Coil(int address);
    void SetDiscreteInput(int address, bool on);

    // Requests it has taken in (counted before their answer goes out).
    int Received() const { return received_.load(); }
    // Requests it has answered (exception answers included), and the exception answers.
    int Answered() const { return answered_.load(); }
    int Exceptions() const { return exceptions_.load(); }
    // Requests taken in of the function whose (0-based) start address is address.
    int ReceivedOf(int function, int address);

    // From now on every request is answered with this exception code (0: normally again), as
    // a slave behind a gateway whose target has gone answers 0x0B.
    void AnswerWithException(int code) { exception_.store(code); }
    // From now on every answer is sent this long after its request has come in, as by a slave
    // slower than the line it is configured for.
    void DelayAnswers(std::chrono::microseconds delay) { delay_.store(delay); }

  private:
    void Serve();

    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    std::mutex lock_;  // the mapping
    int fd_;
    int stop_ = -1;  // eventfd
    std::atomic<int> received_{0};
    std::mutex countsLock_;
    std::map<std::pair<int, int>, int> receivedOf_;  // (function, start address) -> requests
    std::atomic<int> answered_{0};
    std::atomic<int> exceptions_{0};
    std::atomic<int> exception_{0};
    std::atomic<std::chrono::microseconds> delay_{std::chrono::microseconds(0)};
    std::thread thread_;
};

}  // namespace velkaro::test
