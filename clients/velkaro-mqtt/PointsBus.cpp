/*
 * Passes calls between the bridge and the client library's bus: writes go down through StartWrite,
 * and server news and write answers come back up to the bridge. Attach has to come before Start,
 * because the upward calls use bridge_ without a null check.
 */
#include "clients/velkaro-mqtt/PointsBus.h"

namespace velkaro::mqtt {

namespace {

client::PointsBusSettings SettingsOf(const Config& config) {
    return {.systemBus = config.systemBus,
            .reconnectMin = std::chrono::milliseconds(config.reconnectMinMs),
            .reconnectMax = std::chrono::milliseconds(config.reconnectMaxMs)};
}

}  // namespace

PointsBus::PointsBus(const Config& config, LogFunction log)
    : bus_(SettingsOf(config), *this, std::move(log)) {}

void PointsBus::StartWrite(const PendingWrite& write) {
    bus_.Write(write.ID, write.request.raw, write.request.value, write.request.rawValue,
               [this, write](const client::WriteOutcome& outcome) {
                   if (outcome.answered) {
                       bridge_->OnWriteAnswer(write, outcome.ok, outcome.reason);
                   } else {
                       bridge_->OnWriteFailed(write, outcome.reason);
                   }
               });
}

void PointsBus::OnServerUp(std::vector<PointInfo> points,
                           const std::vector<PointReading>& readings) {
    bridge_->OnServerUp(std::move(points), readings);
}

void PointsBus::OnServerGone() {
    bridge_->OnServerGone();
}

bool PointsBus::OnPointsChanged(const std::vector<PointReading>& readings) {
    return bridge_->OnPointsChanged(readings);
}

}  // namespace velkaro::mqtt
