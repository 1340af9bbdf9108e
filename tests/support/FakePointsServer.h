// A stand-in for the server's Velkaro2.IPoints on a test's bus: ListPoints, ReadPoints, the
// PointsChanged signal, Write and WriteRaw with the answers that the test sets, on a thread of
// its own through sd-bus. Stop() leaves the bus as a server that ends does; Start() comes back
// as a restarted one (a new unique name).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/velkaro-mqtt/Points.h"

#include <systemd/sd-bus.h>

namespace velkaro::test {

class FakePointsServer {
  public:
    struct WriteCall {
        uint16_t id = 0;
        bool raw = false;
        double value = 0.0;     // Write
        uint64_t rawValue = 0;  // WriteRaw
    };
    struct Answer {
        bool ok = true;
        std::string reason;
    };
    using WriteHandler = std::function<Answer(const WriteCall&)>;

    explicit FakePointsServer(std::string busAddress);
    ~FakePointsServer();
    FakePointsServer(const FakePointsServer&) = delete;
    FakePointsServer& operator=(const FakePointsServer&) = delete;

    // What ListPoints and ReadPoints give from the next call on.
    void SetPoints(std::vector<mqtt::PointInfo> points, std::vector<mqtt::PointReading> readings);
    void Start();
    void Stop();
    // New readings, kept and sent in one PointsChanged.
    void Change(const std::vector<mqtt::PointReading>& readings);
    // Confirms every write unless told otherwise.
    void OnWrite(WriteHandler handler);
    // While held, writes get no answer; releasing answers them in the order they came.
    void HoldWrites(bool hold);
    std::vector<WriteCall> Writes() const;
    int ListCalls() const;

  private:
    struct Held {
        sd_bus_message* call;
        WriteCall write;
    };
    static int ListPoints(sd_bus_message* m, void* self, sd_bus_error*);
    static int ReadPoints(sd_bus_message* m, void* self, sd_bus_error*);
    static int Write(sd_bus_message* m, void* self, sd_bus_error*);
    void Run(sd_bus* bus);
    // Runs on the server's thread and waits for it.
    void OnThread(const std::function<void(sd_bus*)>& task);
    void ReplyWrite(sd_bus_message* call, const WriteCall& write);

    std::string address_;
    std::thread thread_;
    bool stop_ = false;
    mutable std::mutex mutex_;
    std::vector<std::function<void(sd_bus*)>> tasks_;
    std::vector<mqtt::PointInfo> points_;
    std::vector<mqtt::PointReading> readings_;
    WriteHandler handler_;
    bool hold_ = false;
    std::vector<Held> held_;
    std::vector<WriteCall> writes_;
    int listCalls_ = 0;
};

}  // namespace velkaro::test
