// The server's side: a client of interface Velkaro2.IPoints on the session or system bus,
// through sd-bus, dispatched by the main thread. It follows the owner of the server's name:
// when an owner appears it lists the points and reads them all, then takes PointsChanged from
// that owner only; when the owner goes (or a new one takes the name) the bridge hears that the
// server is gone. A lost bus connection is opened again after a backoff.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "clients/lib/ServerOwner.h"
#include "clients/velkaro-mqtt/Backoff.h"
#include "clients/velkaro-mqtt/Bridge.h"

#include <systemd/sd-bus.h>

namespace velkaro::mqtt {

class PointsBus : public ServerLink {
  public:
    PointsBus(const Config& config, LogFunction log);
    ~PointsBus() override;
    PointsBus(const PointsBus&) = delete;
    PointsBus& operator=(const PointsBus&) = delete;

    void Attach(Bridge& bridge) { bridge_ = &bridge; }
    // Opens the bus (or schedules the next attempt).
    void Start();

    // For the main loop's poll: the bus's descriptor (-1 while there is none), the events it
    // waits for, and the time of its next timeout or reconnection attempt.
    int Fd() const;
    short PollEvents() const;
    std::chrono::steady_clock::time_point Deadline() const;
    // After poll: dispatches what arrived, handles timeouts and reconnects.
    void Process();

    void StartWrite(const PendingWrite& write) override;

  private:
    struct Call;
    struct SlotDeleter {
        void operator()(sd_bus_slot* s) const;
    };
    using Slot = std::unique_ptr<sd_bus_slot, SlotDeleter>;

    bool Open();
    void Lost(const std::string& why);
    void OwnerIs(std::string_view owner);
    void List();
    void Read();
    void RetryListing(const std::string& why);
    // Whether a listing call was answered, and its answer read; otherwise a retry is planned
    // where one helps.
    bool ListingAnswered(sd_bus_message* m, const char* method);
    bool ListingRead(int readResult, const char* method);

    static int OnNameOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnGetNameOwner(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnPointsChanged(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnListPoints(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnReadPoints(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnWriteReply(sd_bus_message* m, void* self, sd_bus_error*);

    Config config_;
    LogFunction log_;
    Bridge* bridge_ = nullptr;
    sd_bus* bus_ = nullptr;
    Slot ownerMatch_;
    Slot changedMatch_;
    Slot pendingCall_;                                  // GetNameOwner, ListPoints or ReadPoints
    std::map<uint64_t, std::unique_ptr<Call>> writes_;  // by write serial

    client::ServerOwner owner_;
    bool up_ = false;  // the bridge has the owner's points
    std::vector<PointInfo> listed_;

    Backoff busBackoff_;
    Backoff listBackoff_;
    std::chrono::steady_clock::time_point reopenAt_{};  // while bus_ is null
    std::chrono::steady_clock::time_point relistAt_ = std::chrono::steady_clock::time_point::max();
    std::string lastError_;  // logged once until something else happens
};

}  // namespace velkaro::mqtt
