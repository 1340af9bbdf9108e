#!/usr/bin/python3
"""A bus client of the soak and restart-storm benches: python3-dbus, as a plant's script would be.

  soak_client.py reader SECONDS OUT ID...       reads every ID over and over; writes one line
                                                "ID VALUE" for each value read with Quality 0
  soak_client.py writer SECONDS OUT READS WRITES   queues on-demand reads of the IDs in READS and
                                                writes to those in WRITES (comma lists); writes
                                                one line "ID VALUE" per write, before it is queued
A write's value is ID * 1000 + n, so that the checker knows whose value a number is. Calls that
fail while the server restarts are counted, not fatal. The last line is a JSON summary.
"""
import json
import sys
import time

import dbus

NAME = "Velkaro2.LinkServer"
UNKNOWN_ID = 65000
UNKNOWN_QUALITY = 256


def connect():
    bus = dbus.SessionBus()
    factory = bus.get_object(NAME, "/Velkaro2/LinkServer")
    path = factory.CreateInstance(dbus_interface="Velkaro2.IClassFactory")
    return dbus.Interface(bus.get_object(NAME, path), "Velkaro2.ILinkServer")


def reader(seconds, out, ids):
    counts = {"reads": 0, "good": 0, "failed_calls": 0, "bad_unknown": 0, "bad_quality": 0}
    server = None
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if server is None:
                server = connect()
            for point in ids:
                before = int(server.ReadQuality(point))
                ok, value = server.SyncReadValue(point, 0.0)
                after = int(server.ReadQuality(point))
                counts["reads"] += 1
                for q in (before, after):
                    if q not in (0, 255, 0x8100, 0x8200, 0x8400) and q & 0xFF00 != 0x8300:
                        counts["bad_quality"] += 1
                        out.write("BADQ %d %d\n" % (point, q))
                if before == 0 and after == 0 and ok:
                    counts["good"] += 1
                    out.write("%d %r\n" % (point, float(value)))
            if int(server.ReadQuality(UNKNOWN_ID)) != UNKNOWN_QUALITY:
                counts["bad_unknown"] += 1
        except dbus.exceptions.DBusException:
            counts["failed_calls"] += 1
            server = None
            time.sleep(0.05)
    return counts


def writer(seconds, out, reads, writes):
    counts = {"reads_queued": 0, "writes_queued": 0, "failed_calls": 0}
    server = None
    n = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if server is None:
                server = connect()
            for point in reads:
                server.ASyncRead(point)
                counts["reads_queued"] += 1
            for point in writes:
                n = (n + 1) % 1000
                value = point * 1000 + n
                out.write("%d %r\n" % (point, float(value)))
                out.flush()
                server.ASyncWriteValue(point, float(value))
                counts["writes_queued"] += 1
            time.sleep(0.02)
        except dbus.exceptions.DBusException:
            counts["failed_calls"] += 1
            server = None
            time.sleep(0.05)
    return counts


def ids(text):
    return [int(x) for x in text.split(",") if x]


def main():
    mode, seconds, path = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    with open(path, "w") as out:
        if mode == "reader":
            counts = reader(seconds, out, [int(x) for x in sys.argv[4:]])
        else:
            counts = writer(seconds, out, ids(sys.argv[4]), ids(sys.argv[5]))
        out.write(json.dumps(counts) + "\n")


if __name__ == "__main__":
    main()
