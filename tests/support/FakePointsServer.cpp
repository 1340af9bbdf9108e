/*
 * Serves a scripted set of points over sd-bus to the client under test. Start connects, publishes
 * the methods and hands the connection to a thread running Run, which from then on is the only one
 * to use it. Test calls that need the bus go through OnThread, which queues a task and blocks
 * until Run has executed it. The points, readings, recorded writes and held calls are shared
 * between the two threads under mutex_, which is not recursive, so it is released before a handler
 * runs or a task is awaited.
 */
#include "tests/support/FakePointsServer.h"

#include <systemd/sd-bus.h>

#include "core/PointRecord.h"

#include <future>
#include <stdexcept>

namespace velkaro::test {

namespace {

// The first negative result is carried through to the return, skipping the remaining appends. No
// readings give an empty array, not an error.
int AppendReadings(sd_bus_message* m, const std::vector<mqtt::PointReading>& readings) {
    int r = sd_bus_message_open_container(m, 'a', kValueRowSignature);
    for (const auto& p : readings) {
        if (r >= 0) {
            r = sd_bus_message_append(m, kValueRowSignature, p.ID, p.Value, p.RealValue, p.Quality,
                                      p.TimeStamp);
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// sd-bus reports failure as a negative errno, hence -r for strerror.
void Check(int r, const char* what) {
    if (r < 0) {
        throw std::runtime_error(std::string("fake server: ") + what + ": " + strerror(-r));
    }
}

}  // namespace

FakePointsServer::FakePointsServer(std::string busAddress) : address_(std::move(busAddress)) {}

// Destroying a std::thread that is still joinable would terminate the process, so the thread is
// joined first.
FakePointsServer::~FakePointsServer() {
    Stop();
}

// Both lists change under one lock, so a bus call never meets new points with old readings. No
// signal is sent.
void FakePointsServer::SetPoints(std::vector<mqtt::PointInfo> points,
                                 std::vector<mqtt::PointReading> readings) {
    std::lock_guard lock(mutex_);
    points_ = std::move(points);
    readings_ = std::move(readings);
}

int FakePointsServer::ListPoints(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* server = static_cast<FakePointsServer*>(self);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    std::lock_guard lock(server->mutex_);
    ++server->listCalls_;
    r = r < 0 ? r : sd_bus_message_open_container(reply, 'a', kConfigRowSignature);
    for (const auto& p : server->points_) {
        if (r >= 0) {
            // The arguments are variadic and read by signature, so their order and types must fit
            // it exactly; the six literals are the same for all points.
            r = sd_bus_message_append(
                reply, kConfigRowSignature, p.ID, p.TagName.c_str(), p.COMPort, p.ModbusID,
                p.RegisterType, p.Address, p.Mult, p.Delta, p.Accuracy, p.RequestToRead.c_str(),
                9600, 1, 8, 0, 0, 0, p.Format.c_str(), p.WordOrder.c_str(), p.ByteOrder.c_str(),
                p.Bit, p.BitWidth, p.Unit.c_str(), p.Description.c_str(), p.WriteFunction.c_str());
        }
    }
    r = r < 0 ? r : sd_bus_message_close_container(reply);
    r = r < 0 ? r : sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int FakePointsServer::ReadPoints(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* server = static_cast<FakePointsServer*>(self);
    std::vector<uint16_t> ids;
    int r = sd_bus_message_enter_container(m, 'a', "q");
    uint16_t id = 0;
    while (r >= 0 && (r = sd_bus_message_read(m, "q", &id)) > 0) {
        ids.push_back(id);
    }
    std::vector<mqtt::PointReading> answer;
    {
        std::lock_guard lock(server->mutex_);
        // An empty ID list asks for all readings.
        if (ids.empty()) {
            answer = server->readings_;
        }
        for (uint16_t wanted : ids) {
            // Each requested ID gets one row, in request order and repeated if asked twice; an ID
            // without a reading gets zeros and kQualityUnknownID.
            mqtt::PointReading unknown{wanted, 0, 0, kQualityUnknownID, 0};
            for (const auto& p : server->readings_) {
                if (p.ID == wanted) {
                    unknown = p;
                }
            }
            answer.push_back(unknown);
        }
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    r = r < 0 ? r : AppendReadings(reply, answer);
    r = r < 0 ? r : sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int FakePointsServer::Write(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* server = static_cast<FakePointsServer*>(self);
    WriteCall write;
    // Both bus methods land here; the member name decides whether the second argument is read as
    // "t" or "d".
    write.raw = std::string(sd_bus_message_get_member(m)) == "WriteRaw";
    const int r = write.raw ? sd_bus_message_read(m, "qt", &write.id, &write.rawValue)
                            : sd_bus_message_read(m, "qd", &write.id, &write.value);
    if (r < 0) {
        return r;
    }
    std::unique_lock lock(server->mutex_);
    server->writes_.push_back(write);
    if (server->hold_) {
        // The extra reference keeps the call alive after this handler returns, so that it can be
        // answered later.
        server->held_.push_back(Held{sd_bus_message_ref(m), write});
        return 1;  // answered later
    }
    // ReplyWrite locks mutex_ itself and would deadlock if it were still held here.
    lock.unlock();
    server->ReplyWrite(m, write);
    return 1;
}

void FakePointsServer::ReplyWrite(sd_bus_message* call, const WriteCall& write) {
    WriteHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    // The handler runs unlocked on the server's thread, so it may call Writes or SetPoints, but
    // not Change, which would wait for this same thread.
    const Answer answer = handler ? handler(write) : Answer{true, ""};
    sd_bus_reply_method_return(call, "bs", answer.ok, answer.reason.c_str());
}

void FakePointsServer::Start() {
    sd_bus* bus = nullptr;
    Check(sd_bus_new(&bus), "sd_bus_new");
    Check(sd_bus_set_address(bus, address_.c_str()), "address");
    Check(sd_bus_set_bus_client(bus, 1), "bus client");
    Check(sd_bus_start(bus), "start");
    // Static because sd-bus keeps a pointer to the table for as long as the object is registered.
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ListPoints", "", "a(qsiiiiddisiiiiiisssiisss)",
                      &FakePointsServer::ListPoints, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ReadPoints", "aq", "a(qdtqd)", &FakePointsServer::ReadPoints,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Write", "qd", "bs", &FakePointsServer::Write, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("WriteRaw", "qt", "bs", &FakePointsServer::Write, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PointsChanged", "a(qdtqd)", 0),
        SD_BUS_VTABLE_END,
    };
    Check(sd_bus_add_object_vtable(bus, nullptr, "/Velkaro2/Points", "Velkaro2.IPoints", kVtable,
                                   this),
          "vtable");
    // Requested after the vtable is in place, so a client that sees the name appear finds the
    // methods there.
    Check(sd_bus_request_name(bus, "Velkaro2.LinkServer", 0), "name");
    // Reset before the thread exists; left true by an earlier Stop, it would end Run on its first
    // pass.
    stop_ = false;
    thread_ = std::thread([this, bus] { Run(bus); });
}

void FakePointsServer::Run(sd_bus* bus) {
    while (true) {
        std::vector<std::function<void(sd_bus*)>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
            // Leaves only when no task is queued, otherwise a caller blocked in OnThread would
            // never be woken.
            if (stop_ && tasks.empty()) {
                break;
            }
        }
        for (auto& task : tasks) {
            task(bus);
        }
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        sd_bus_wait(bus, 5000);  // 5 ms: tasks are looked at that often
    }
    {
        std::lock_guard lock(mutex_);
        // Writes still held at the end get no reply; only their references are dropped.
        for (Held& h : held_) {
            sd_bus_message_unref(h.call);
        }
        held_.clear();
    }
    sd_bus_flush_close_unref(bus);
}

void FakePointsServer::OnThread(const std::function<void(sd_bus*)>& task) {
    // std::function needs a copyable callable and a promise can only be moved, so it is shared.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        std::lock_guard lock(mutex_);
        // With no server running the task is dropped, so Change then only updates the stored
        // readings.
        if (!thread_.joinable()) {
            return;
        }
        tasks_.push_back([task, done](sd_bus* bus) {
            task(bus);
            done->set_value();
        });
    }
    finished.wait();
}

void FakePointsServer::Stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Joined without the lock, which Run needs in order to see stop_.
    thread_.join();
}

void FakePointsServer::Change(const std::vector<mqtt::PointReading>& readings) {
    {
        std::lock_guard lock(mutex_);
        // Maps each 16-bit ID to its index in readings_, -1 for none. With stored IDs 1 and 5,
        // at[5] is 1; a change for 5 and 9 replaces that entry, while 9 is signalled but not
        // stored.
        std::vector<int> at(65536, -1);
        for (std::size_t i = 0; i < readings_.size(); ++i) {
            at[readings_[i].ID] = static_cast<int>(i);
        }
        for (const auto& changed : readings) {
            if (at[changed.ID] >= 0) {
                readings_[at[changed.ID]] = changed;
            }
        }
    }
    OnThread([&](sd_bus* bus) {
        sd_bus_message* signal = nullptr;
        int r = sd_bus_message_new_signal(bus, &signal, "/Velkaro2/Points", "Velkaro2.IPoints",
                                          "PointsChanged");
        r = r < 0 ? r : AppendReadings(signal, readings);
        r = r < 0 ? r : sd_bus_send(bus, signal, nullptr);
        sd_bus_message_unref(signal);
        Check(r, "PointsChanged");
    });
}

void FakePointsServer::OnWrite(WriteHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void FakePointsServer::HoldWrites(bool hold) {
    std::vector<Held> release;
    {
        std::lock_guard lock(mutex_);
        hold_ = hold;
        if (!hold) {
            // Swapping hands the references to this call, so Run's cleanup cannot release them a
            // second time.
            release.swap(held_);
        }
    }
    if (!release.empty()) {
        OnThread([&](sd_bus*) {
            for (Held& h : release) {
                ReplyWrite(h.call, h.write);
                sd_bus_message_unref(h.call);
            }
        });
    }
}

// Includes held writes, since they are recorded before the hold is checked.
std::vector<FakePointsServer::WriteCall> FakePointsServer::Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

int FakePointsServer::ListCalls() const {
    std::lock_guard lock(mutex_);
    return listCalls_;
}

}  // namespace velkaro::test
