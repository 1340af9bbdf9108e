#!/usr/bin/python3
"""A client of the server on a bus with the system bus policy, run as one of the test's users.

  bus_role_client.py ADDRESS try DEST PATH,INTERFACE,MEMBER...
      Calls each member with an argument that no method takes, so that nothing is done: the
      server answers InvalidArgs (or another error of its own) when the bus let the call
      through. Prints one JSON object, INTERFACE.MEMBER -> "denied" (refused by the bus) or
      "passed".
  bus_role_client.py ADDRESS create-and-leave
      Creates an object and leaves the bus without releasing it.
  bus_role_client.py ADDRESS listen
      Says "listening" once it follows PointsChanged, then "PointsChanged" for each. On SIGUSR1
      it makes a round trip to the bus, so that every signal the bus sent it before has come,
      says "done N" with the number of signals and ends.
  bus_role_client.py ADDRESS stand-in
      Owns the server's name and follows every signal on the bus; says "owner", then one line
      per message that reaches it: "signal SENDER INTERFACE.MEMBER" or "call SENDER
      INTERFACE.MEMBER" (calls are answered with an empty reply).
  bus_role_client.py ADDRESS signals
      Sends the server's name a signal, and a broadcast one, then makes a round trip to the bus
      (after which the bus has routed both) and says its unique name.
"""
import json
import signal
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

NAME = "Velkaro2.LinkServer"
BUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")


def connect(address, mainloop=False):
    if mainloop:
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    return dbus.bus.BusConnection(address)


def round_trip(bus):
    bus.call_blocking(*BUS, "GetId", "", [])


def say(line):
    print(line, flush=True)


def try_calls(bus, dest, calls):
    got = {}
    for call in calls:
        path, interface, member = call.split(",")
        try:
            bus.call_blocking(dest, path, interface, member, "a{sv}", [{}])
            got[interface + "." + member] = "passed"
        except dbus.exceptions.DBusException as e:
            refused = (e.get_dbus_name() == "org.freedesktop.DBus.Error.AccessDenied"
                       and e.get_dbus_message().startswith("Rejected send message"))
            got[interface + "." + member] = "denied" if refused else "passed"
    say(json.dumps(got))


def listen(bus):
    count = [0]

    def changed(*_):
        count[0] += 1
        say("PointsChanged")

    def finish():
        round_trip(bus)
        # Signals read during the round trip are dispatched before an idle callback runs.
        GLib.idle_add(lambda: (say("done %d" % count[0]), loop.quit()))
        return GLib.SOURCE_REMOVE

    bus.add_signal_receiver(changed, "PointsChanged", "Velkaro2.IPoints", NAME)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, finish)
    say("listening")
    loop.run()


def stand_in(bus):
    def seen(_, message):
        kind = {dbus.lowlevel.MESSAGE_TYPE_SIGNAL: "signal",
                dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL: "call"}.get(message.get_type())
        if kind is None:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        say("%s %s %s.%s" % (kind, message.get_sender(), message.get_interface(),
                             message.get_member()))
        if kind == "signal":
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        bus.send_message(dbus.lowlevel.MethodReturnMessage(message))
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    bus.add_message_filter(seen)
    bus.add_match_string("type='signal'")
    if bus.request_name(NAME) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit("stand-in: the name is taken")
    say("owner")
    GLib.MainLoop().run()


def send_signals(bus):
    to_server = dbus.lowlevel.SignalMessage("/Velkaro2/Points", "Velkaro2.IPoints",
                                            "PointsChanged")
    to_server.set_destination(NAME)
    bus.send_message(to_server)
    bus.send_message(dbus.lowlevel.SignalMessage("/", "org.example.Test", "Broadcast"))
    round_trip(bus)
    say(bus.get_unique_name())


def main():
    address, mode = sys.argv[1], sys.argv[2]
    if mode == "try":
        try_calls(connect(address), sys.argv[3], sys.argv[4:])
    elif mode == "create-and-leave":
        bus = connect(address)
        say(bus.call_blocking(NAME, "/Velkaro2/LinkServer", "Velkaro2.IClassFactory",
                              "CreateInstance", "", []))
    elif mode == "listen":
        listen(connect(address, mainloop=True))
    elif mode == "stand-in":
        stand_in(connect(address, mainloop=True))
    elif mode == "signals":
        send_signals(connect(address))
    else:
        sys.exit("unknown mode " + mode)


main()
