// A client of interface Velkaro2.IPoints on the session or system bus, through sd-bus, run by
// the caller's main loop (poll on Fd, then Process). It follows the owner of the server's name:
// when an owner appears it lists the points and reads them all, then takes PointsChanged from
// that owner only; when the owner goes (or a new one takes the name) the listener hears that
// the server is gone. Every call goes to the owner it follows and never starts a server by bus
// activation. A lost bus connection is opened again after a backoff.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/lib/Backoff.h"
#include "clients/lib/ServerOwner.h"
#include "clients/lib/Statistics.h"
#include "interface/LogRows.h"
#include "interface/PointRows.h"

#include <systemd/sd-bus.h>

namespace velkaro::client {

struct PointsBusSettings {
    bool systemBus = false;
    std::chrono::milliseconds reconnectMin{500};
    std::chrono::milliseconds reconnectMax{30000};
};

// What the bus tells its user; every call comes from Process (or Start).
class PointsListener {
  public:
    virtual ~PointsListener() = default;
    // The server's points and their readings, at its start or after it changed its points.
    virtual void OnServerUp(std::vector<PointConfigRow> points,
                            const std::vector<PointValueRow>& readings) = 0;
    // The server is gone, or found not to be there.
    virtual void OnServerGone() = 0;
    // False when the readings name points the listener does not know (the server started a new
    // session): the bus lists them again.
    virtual bool OnPointsChanged(const std::vector<PointValueRow>& readings) = 0;
    // Entries of the server's event log, as the server logged them (EntriesLogged).
    virtual void OnEntriesLogged(const std::vector<LogEntryRow>&) {}
};

// The end of a Write or WriteRaw call: answered by the server (ok and its reason), or not
// (reason says why: no server, no answer, the bus lost).
struct WriteOutcome {
    bool answered = false;
    bool ok = false;
    std::string reason;
};
using WriteDone = std::function<void(const WriteOutcome&)>;
// GetStatistics' answer, or nothing and the reason.
using StatisticsDone = std::function<void(std::optional<Statistics>, const std::string& error)>;
// RecentEntries' answer, or nothing and the reason.
using EntriesDone =
    std::function<void(std::optional<std::vector<LogEntryRow>>, const std::string& error)>;
using LogFunction = std::function<void(const std::string&)>;

class PointsBus {
  public:
    PointsBus(const PointsBusSettings& settings, PointsListener& listener, LogFunction log);
    ~PointsBus();
    PointsBus(const PointsBus&) = delete;
    PointsBus& operator=(const PointsBus&) = delete;

    // Opens the bus (or schedules the next attempt).
    void Start();

    // For the main loop's poll: the bus's descriptor (-1 while there is none), the events it
    // waits for, and the time of its next timeout or reconnection attempt.
    int Fd() const;
    short PollEvents() const;
    std::chrono::steady_clock::time_point Deadline() const;
    // After poll: dispatches what arrived, handles timeouts and reconnects.
    void Process();

    // Whether the listener has the points of a server that runs now.
    bool ServerUp() const { return up_; }

    // Write(ID, value) or, with raw, WriteRaw(ID, rawValue); done is called once, always.
    void Write(uint16_t ID, bool raw, double value, uint64_t rawValue, WriteDone done);
    void GetStatistics(StatisticsDone done);
    // The last count entries of the server's event log; done is called once, always.
    void RecentEntries(uint32_t count, EntriesDone done);

  private:
    struct Call;
    struct SlotDeleter {
        void operator()(sd_bus_slot* s) const;
    };
    using Slot = std::unique_ptr<sd_bus_slot, SlotDeleter>;
    using Answer = std::function<void(sd_bus_message*)>;
    using Failure = std::function<void(const std::string&)>;

    bool Open();
    // Subscribes handler to the server's signal member, into match.
    int WatchSignal(const char* member, sd_bus_message_handler_t handler, Slot& match);
    void Lost(const std::string& why);
    void OwnerIs(std::string_view owner);
    void List();
    void Read();
    // ListPoints or ReadPoints (of every point, noIDs), answered to handler.
    void StartListing(const char* method, sd_bus_message_handler_t handler, bool noIDs);
    void RetryListing(const std::string& why);
    // Whether a listing call was answered, and its answer read; otherwise a retry is planned
    // where one helps.
    bool ListingAnswered(sd_bus_message* m, const char* method);
    bool ListingRead(int readResult, const char* method);
    // A call of IPoints to the owner: nullptr, or the message to append the arguments to.
    sd_bus_message* NewCall(const char* method);
    // Sends m (taking it) and hands its answer to answer, or why it failed to failure.
    void Send(sd_bus_message* m, uint64_t timeoutUs, Answer answer, Failure failure);

    static int OnNameOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnGetNameOwner(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnPointsChanged(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnEntriesLogged(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnListPoints(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnReadPoints(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnCallReply(sd_bus_message* m, void* self, sd_bus_error*);

    PointsBusSettings settings_;
    PointsListener& listener_;
    LogFunction log_;
    sd_bus* bus_ = nullptr;
    Slot ownerMatch_;
    Slot changedMatch_;
    Slot loggedMatch_;
    Slot pendingCall_;                                 // GetNameOwner, ListPoints or ReadPoints
    std::map<uint64_t, std::unique_ptr<Call>> calls_;  // by the order they were made
    uint64_t nextCall_ = 1;

    ServerOwner owner_;
    bool up_ = false;  // the listener has the owner's points
    std::vector<PointConfigRow> listed_;

    Backoff busBackoff_;
    Backoff listBackoff_;
    std::chrono::steady_clock::time_point reopenAt_{};  // while bus_ is null
    std::chrono::steady_clock::time_point relistAt_ = std::chrono::steady_clock::time_point::max();
    std::string lastError_;  // logged once until something else happens
};

}  // namespace velkaro::client
