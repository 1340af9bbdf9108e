/*
 * Carries the bus's news into the Plant and asks for statistics at an interval. The owner's loop
 * polls until Deadline and then calls Process, which lets the bus run its callbacks and starts a
 * fetch that is due. statisticsDue_ is the schedule: the farthest time point means that nothing is
 * planned, because the server is gone or an answer is pending.
 */
#include "clients/velkaro-web/Link.h"

namespace velkaro::web {

namespace {

using Clock = std::chrono::steady_clock;

client::PointsBusSettings SettingsOf(const Config& config) {
    return {.systemBus = config.systemBus};
}

}  // namespace

Link::Link(const Config& config, Plant& plant, client::LogFunction log)
    : config_(config), plant_(plant), bus_(SettingsOf(config), *this, std::move(log)) {}

Clock::time_point Link::Deadline() const {
    return std::min(bus_.Deadline(), statisticsDue_);
}

void Link::Process() {
    bus_.Process();
    // Tested after the bus has run, since its callbacks may have moved the due time.
    if (Clock::now() >= statisticsDue_ && !fetching_) {
        FetchStatistics();
    }
}

void Link::StartWrites(WriteRelay& relay) {
    relay.StartWaiting([this](const WriteAsk& ask, client::WriteDone done) {
        bus_.Write(ask.ID, ask.raw, ask.value, ask.rawValue, std::move(done));
    });
}

void Link::OnServerUp(std::vector<PointConfigRow> points,
                      const std::vector<PointValueRow>& readings) {
    plant_.ServerUp(std::move(points), readings);
    FetchStatistics();
    bus_.RecentEntries(Plant::kKeptEntries,
                       [this](std::optional<std::vector<LogEntryRow>> entries, const std::string&) {
                           // If the tail could not be read, the log kept so far stays.
                           if (entries) {
                               plant_.SetLog(std::move(*entries));
                           }
                       });
}

void Link::OnServerGone() {
    plant_.ServerGone();
    statisticsDue_ = Clock::time_point::max();
}

bool Link::OnPointsChanged(const std::vector<PointValueRow>& readings) {
    return plant_.Changed(readings);
}

void Link::OnEntriesLogged(const std::vector<LogEntryRow>& entries) {
    plant_.Logged(entries);
}

void Link::FetchStatistics() {
    // Cleared while the answer is pending; a due time left in the past would make Deadline wake
    // the loop again and again.
    statisticsDue_ = Clock::time_point::max();
    fetching_ = true;
    bus_.GetStatistics([this](std::optional<client::Statistics> s, const std::string&) {
        fetching_ = false;
        // An answer that arrives late would otherwise put statistics into the view that ServerGone
        // emptied, and schedule another fetch.
        if (!bus_.ServerUp()) {
            return;  // gone meanwhile: the plant has no statistics then
        }
        plant_.SetStatistics(std::move(s));
        // The interval counts from the answer, so a slow server is not asked faster than it
        // replies.
        statisticsDue_ = Clock::now() + config_.statisticsInterval;
    });
}

}  // namespace velkaro::web
