#!/usr/bin/python3
"""A Modbus TCP slave that takes several requests of a connection at once and answers them out
of order: the peer for the tests of a port with requests in flight.

  window_tcp_slave.py PORT MODE LOG

It serves holding registers (function 3) of every unit ID: register A holds 1000 + A. It reads
what the connection brings for 20 ms after a request, then answers what it holds, last first.
MODE "reverse" answers all; "drop:A" never answers a read that starts at register A; "vanish:N"
closes the first connection once it holds N requests unanswered, and serves later ones;
"latency:MS" answers each request MS milliseconds after it came, in order, however many wait
(as a slave behind a slow network does).
Each line of LOG: "held K" (the most requests held at once so far) or "dropped A".
"""
import select
import socket
import struct
import sys
import time


def answer(request):
    tid, _, _, unit, function, start, count = struct.unpack(">HHHBBHH", request)
    data = b"".join(struct.pack(">H", (1000 + start + i) & 0xFFFF) for i in range(count))
    pdu = bytes([function, len(data)]) + data
    return struct.pack(">HHHB", tid, 0, len(pdu) + 1, unit) + pdu, start


def serve_late(conn, latency):
    buffer = b""
    due = []  # (time, request), in order
    while True:
        timeout = max(0, due[0][0] - time.monotonic()) if due else 5
        readable, _, _ = select.select([conn], [], [], timeout)
        if readable:
            chunk = conn.recv(4096)
            if not chunk:
                return
            buffer += chunk
            while len(buffer) >= 12:
                due.append((time.monotonic() + latency, buffer[:12]))
                buffer = buffer[12:]
        while due and due[0][0] <= time.monotonic():
            conn.sendall(answer(due.pop(0)[1])[0])


def serve(conn, mode, log, first):
    if mode.startswith("latency:"):
        serve_late(conn, int(mode[8:]) / 1000.0)
        return
    buffer = b""
    most = 0
    while True:
        readable, _, _ = select.select([conn], [], [], 5)
        if not readable:
            continue
        chunk = conn.recv(4096)
        if not chunk:
            return
        buffer += chunk
        deadline = time.monotonic() + 0.02
        while time.monotonic() < deadline:
            readable, _, _ = select.select([conn], [], [], max(0, deadline - time.monotonic()))
            if readable:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                buffer += chunk
        held = []
        while len(buffer) >= 12:
            held.append(buffer[:12])
            buffer = buffer[12:]
        if len(held) > most:
            most = len(held)
            log.write("held %d\n" % most)
            log.flush()
        if first and mode.startswith("vanish:") and len(held) >= int(mode[7:]):
            conn.close()
            return
        for request in reversed(held):
            frame, start = answer(request)
            if mode == "drop:%d" % start:
                log.write("dropped %d\n" % start)
                log.flush()
                continue
            conn.sendall(frame)


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    log = open(sys.argv[3], "a")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    first = True
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            serve(conn, mode, log, first)
        except OSError:
            pass
        first = False
        conn.close()


if __name__ == "__main__":
    main()
