#!/usr/bin/python3
"""A client that the project did not write: python3-dbus, used as a script would use the server.

It takes the argument types from the server's introspection data, so plain Python numbers and
strings are sent as the interface definition says. Prints what it got as one JSON object.
"""
import json
import os
import sys

import dbus

NAME = "Velkaro2.LinkServer"

bus = dbus.SessionBus()
factory = bus.get_object(NAME, "/Velkaro2/LinkServer")
path = factory.CreateInstance(dbus_interface="Velkaro2.IClassFactory")
server = dbus.Interface(bus.get_object(NAME, path), "Velkaro2.ILinkServer")

got = {"path": str(path)}
if "--write-and-go" in sys.argv:
    # Queue a raw write and let go at once, as a script that does not wait for the answer.
    at = sys.argv.index("--write-and-go")
    got["ASyncWriteRealValue"] = bool(
        server.ASyncWriteRealValue(int(sys.argv[at + 1]), int(sys.argv[at + 2])))
    dbus.Interface(bus.get_object(NAME, path), "Velkaro2.IUnknown").Release()
    print(json.dumps(got))
    sys.exit(0)
if "--live" in sys.argv:
    # A session that polls a slave: read what it polled, and leave.
    got["GetModbusID"] = int(server.GetModbusID(0, 0))
    ok, value = server.SyncReadValue(1, 0.0)
    got["SyncReadValue"] = [bool(ok), float(value)]
    got["ReadQuality"] = int(server.ReadQuality(1))
    ok, text = server.GetServerName("")
    got["GetServerName"] = [bool(ok), str(text)]
    dbus.Interface(bus.get_object(NAME, path), "Velkaro2.IUnknown").Release()
    print(json.dumps(got, ensure_ascii=False))
    sys.exit(0)
got["GetPortCount"] = int(server.GetPortCount())
got["GetModbusID"] = int(server.GetModbusID(0, 0))
ok, value = server.SyncReadValue(1, 7.5)
got["SyncReadValue"] = [bool(ok), float(value)]
ok, value = server.SyncReadValue(99, 7.5)
got["SyncReadValue unknown"] = [bool(ok), float(value)]
ok, name = server.GetName(6, "")
got["GetName"] = [bool(ok), str(name)]
ok, name = server.GetName(99, "kept")
got["GetName unknown"] = [bool(ok), str(name)]
got["ReadQuality unknown"] = int(server.ReadQuality(99))
got["GetBaudRate"] = int(server.GetBaudRate(1))
got["ASyncWriteValue"] = bool(server.ASyncWriteValue(1, 9.0))
got["ASyncWriteValue input register"] = bool(server.ASyncWriteValue(3, 9.0))
ok, text = server.GetServerName("")
got["GetServerName"] = [bool(ok), str(text)]

# Another connection may not call this object.
other = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
try:
    other.call_blocking(NAME, path, "Velkaro2.ILinkServer", "GetPortCount", "", [])
    got["foreign call"] = "answered"
except dbus.exceptions.DBusException as e:
    got["foreign call"] = e.get_dbus_name()

dbus.Interface(bus.get_object(NAME, path), "Velkaro2.IUnknown").Release()
try:
    server.GetPortCount()
    got["after release"] = "answered"
except dbus.exceptions.DBusException as e:
    got["after release"] = e.get_dbus_name()

print(json.dumps(got, ensure_ascii=False))
