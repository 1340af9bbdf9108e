// The least a server on the same bus library can do: one connection in a loop of its own,
// answering Value() with a double and Peer.Ping, nothing else. bus_bench measures the server
// against it: what the bus library and the daemon cost, without an event loop or a method table.
//
//   bus_minimal_server NAME      (on the session bus; prints "serving" once it holds NAME)
#include <dbus/dbus.h>

#include <cstdio>
#include <cstring>

namespace {

void Answer(DBusConnection* connection, DBusMessage* call) {
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(call, "Velkaro2.Bench.Minimal", "Value")) {
        reply = dbus_message_new_method_return(call);
        const double value = 49.0;
        dbus_message_append_args(reply, DBUS_TYPE_DOUBLE, &value, DBUS_TYPE_INVALID);
    } else if (dbus_message_is_method_call(call, DBUS_INTERFACE_PEER, "Ping")) {
        reply = dbus_message_new_method_return(call);
    } else {
        reply = dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
    }
    if (reply != nullptr) {
        dbus_connection_send(connection, reply, nullptr);
        dbus_message_unref(reply);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bus_minimal_server NAME\n");
        return 2;
    }
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (connection == nullptr ||
        dbus_bus_request_name(connection, argv[1], DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "bus_minimal_server: %s\n",
                     error.message != nullptr ? error.message : "the name is taken");
        return 1;
    }
    std::printf("serving\n");
    std::fflush(stdout);
    // Ends when the bus goes (the connection exits the process on its loss).
    while (dbus_connection_read_write(connection, -1)) {
        while (DBusMessage* message = dbus_connection_pop_message(connection)) {
            if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                Answer(connection, message);
            }
            dbus_message_unref(message);
        }
    }
    return 0;
}
