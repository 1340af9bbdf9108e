// A plain libdbus client connection of the bus benchmarks, so that their figures are the
// server's and the daemon's, not a client library's.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "interface/Velkaro2_TLB.h"

namespace velkaro::bench {

struct Unref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, Unref>;

// A client connection of its own to the bus.
class Client {
  public:
    explicit Client(const std::string& address) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ == nullptr || !dbus_bus_register(connection_, &error)) {
            throw std::runtime_error(std::string("no bus: ") + error.message);
        }
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    }
    ~Client() {
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool HasOwner(const char* name) { return dbus_bus_name_has_owner(connection_, name, nullptr); }
    // The answer, or an exception with the error.
    Message Call(DBusMessage* call) {
        DBusError error;
        dbus_error_init(&error);
        Message reply(dbus_connection_send_with_reply_and_block(connection_, call, 30000, &error));
        if (!reply) {
            const std::string text = error.message;
            dbus_error_free(&error);
            throw std::runtime_error(text);
        }
        return reply;
    }

    // Sends count copies of call, at most window of them awaiting their answers; the calls a
    // second.
    double Rate(DBusMessage* call, int count, int window) {
        int sent = 0;
        int answered = 0;
        const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        while (answered < count) {
            for (; sent < count && sent - answered < window; ++sent) {
                const Message copy(dbus_message_copy(call));
                dbus_connection_send(connection_, copy.get(), nullptr);
            }
            dbus_connection_read_write(connection_, -1);
            while (DBusMessage* raw = dbus_connection_pop_message(connection_)) {
                const Message m(raw);
                if (dbus_message_get_type(m.get()) == DBUS_MESSAGE_TYPE_ERROR) {
                    throw std::runtime_error(std::string("error answer: ") +
                                             dbus_message_get_error_name(m.get()));
                }
                answered += dbus_message_get_type(m.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
            }
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return count / took.count();
    }

  private:
    DBusConnection* connection_ = nullptr;
};

inline Message MethodCall(const char* name, const char* path, const char* interface,
                          const char* member) {
    return Message(dbus_message_new_method_call(name, path, interface, member));
}

// A new LinkServer object of the server; its path.
inline std::string CreateLinkServer(Client& client) {
    const Message create = MethodCall(tlb::kBusName, tlb::kClassObjectPath,
                                      tlb::kClassFactoryInterface, "CreateInstance");
    const Message created = client.Call(create.get());
    const char* object = nullptr;
    if (!dbus_message_get_args(created.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &object,
                               DBUS_TYPE_INVALID)) {
        throw std::runtime_error("CreateInstance gave no object");
    }
    return object;
}

// SyncReadValue(id) on a LinkServer object.
inline Message SyncReadValueCall(const std::string& object, dbus_uint16_t id) {
    Message read =
        MethodCall(tlb::kBusName, object.c_str(), tlb::kLinkServerInterface, "SyncReadValue");
    const double value = 0;
    dbus_message_append_args(read.get(), DBUS_TYPE_UINT16, &id, DBUS_TYPE_DOUBLE, &value,
                             DBUS_TYPE_INVALID);
    return read;
}

// Whether a SyncReadValue call answers a good point holding value.
inline bool ReadsGoodValue(Client& client, DBusMessage* read, double value) {
    const Message answer = client.Call(read);
    dbus_bool_t good = FALSE;
    double got = 0;
    dbus_message_get_args(answer.get(), nullptr, DBUS_TYPE_BOOLEAN, &good, DBUS_TYPE_DOUBLE, &got,
                          DBUS_TYPE_INVALID);
    return good && got == value;
}

}  // namespace velkaro::bench
