// The bridge's side of the server: the client library's bus (clients/lib/PointsBus.h) with the
// bridge as its listener, and the bridge's writes as its calls.
#pragma once

#include <chrono>

#include "clients/lib/PointsBus.h"
#include "clients/velkaro-mqtt/Bridge.h"

namespace velkaro::mqtt {

class PointsBus : public ServerLink, private client::PointsListener {
  public:
    PointsBus(const Config& config, LogFunction log);

    void Attach(Bridge& bridge) { bridge_ = &bridge; }
    void Start() { bus_.Start(); }

    int Fd() const { return bus_.Fd(); }
    short PollEvents() const { return bus_.PollEvents(); }
    std::chrono::steady_clock::time_point Deadline() const { return bus_.Deadline(); }
    void Process() { bus_.Process(); }

    void StartWrite(const PendingWrite& write) override;

  private:
    void OnServerUp(std::vector<PointInfo> points,
                    const std::vector<PointReading>& readings) override;
    void OnServerGone() override;
    bool OnPointsChanged(const std::vector<PointReading>& readings) override;

    Bridge* bridge_ = nullptr;
    client::PointsBus bus_;
};

}  // namespace velkaro::mqtt
