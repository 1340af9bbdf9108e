// The bus side of velkaro-web: the client library's bus, whose news goes into the Plant, the
// statistics fetched at an interval while the server is up, and the tail of the server's log,
// read when the server comes and followed from its signal.
#pragma once

#include <chrono>

#include "clients/lib/PointsBus.h"
#include "clients/velkaro-web/Config.h"
#include "clients/velkaro-web/Plant.h"
#include "clients/velkaro-web/WriteRelay.h"

namespace velkaro::web {

class Link : private client::PointsListener {
  public:
    Link(const Config& config, Plant& plant, client::LogFunction log);

    void Start() { bus_.Start(); }
    int Fd() const { return bus_.Fd(); }
    short PollEvents() const { return bus_.PollEvents(); }
    std::chrono::steady_clock::time_point Deadline() const;
    // After poll: the bus, then the statistics when they are due.
    void Process();
    // Starts the writes that wait in the relay.
    void StartWrites(WriteRelay& relay);

  private:
    void OnServerUp(std::vector<PointConfigRow> points,
                    const std::vector<PointValueRow>& readings) override;
    void OnServerGone() override;
    bool OnPointsChanged(const std::vector<PointValueRow>& readings) override;
    void OnEntriesLogged(const std::vector<LogEntryRow>& entries) override;
    void FetchStatistics();

    Config config_;
    Plant& plant_;
    client::PointsBus bus_;
    std::chrono::steady_clock::time_point statisticsDue_ =
        std::chrono::steady_clock::time_point::max();
    bool fetching_ = false;
};

}  // namespace velkaro::web
