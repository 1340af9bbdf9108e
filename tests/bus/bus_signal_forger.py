#!/usr/bin/python3
"""A client that sends a signal straight to one connection, as any user of a bus may, with any
path, interface, member and string arguments it likes: a signal that claims to come from
somebody else. Prints its own unique name.

    bus_signal_forger.py DESTINATION PATH INTERFACE MEMBER [STRING...]

It then pings the destination and waits for the answer. The bus hands one connection's
messages to another in the order they were sent, and the server handles them in that order, so
by the time this ends the server has handled the signal.
"""
import sys

import dbus
import dbus.lowlevel

destination, path, interface, member, *strings = sys.argv[1:]

bus = dbus.SessionBus()
signal = dbus.lowlevel.SignalMessage(path, interface, member)
signal.set_destination(destination)
if strings:
    signal.append(*strings, signature="s" * len(strings))
bus.send_message(signal)
bus.call_blocking(destination, "/", "org.freedesktop.DBus.Peer", "Ping", "", ())
print(bus.get_unique_name())
