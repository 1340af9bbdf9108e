#!/usr/bin/python3
"""A Modbus TCP master on pymodbus's client, the peer we did not write for the gateway tests.

  pymodbus_tcp_client.py PORT OP ...

Each OP runs in turn on one connection to 127.0.0.1:PORT and prints one line of JSON:
  rh:UNIT:ADDRESS:COUNT  read holding registers   -> {"values": [...]}
  ri:UNIT:ADDRESS:COUNT  read input registers
  rc:UNIT:ADDRESS:COUNT  read coils               -> {"values": [0, 1, ...]}
  wr:UNIT:ADDRESS:VALUE  write a single register  -> {"ok": true}
  wm:UNIT:ADDRESS:V,V..  write multiple registers
  wc:UNIT:ADDRESS:0|1    write a single coil
An exception answer prints {"exception": CODE}; no answer {"error": "..."}.
"""
import json
import logging
import sys

from pymodbus.client import ModbusTcpClient


def run(client, op):
    kind, unit, address, arg = op.split(":")
    unit, address = int(unit), int(address)
    if kind in ("rh", "ri", "rc"):
        call = {"rh": client.read_holding_registers, "ri": client.read_input_registers,
                "rc": client.read_coils}[kind]
        answer = call(address, int(arg), slave=unit)
    elif kind == "wr":
        answer = client.write_register(address, int(arg), slave=unit)
    elif kind == "wm":
        answer = client.write_registers(address, [int(v) for v in arg.split(",")], slave=unit)
    elif kind == "wc":
        answer = client.write_coil(address, arg == "1", slave=unit)
    else:
        return {"error": "unknown op " + kind}
    if answer is None or not hasattr(answer, "function_code"):
        return {"error": str(answer)}
    if answer.isError():
        code = getattr(answer, "exception_code", None)
        return {"exception": code} if code is not None else {"error": str(answer)}
    if kind in ("rh", "ri"):
        return {"values": list(answer.registers)}
    if kind == "rc":
        return {"values": [int(b) for b in answer.bits[: int(arg)]]}
    return {"ok": True}


def main():
    logging.basicConfig(level=logging.CRITICAL)
    client = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=5, retries=0)
    if not client.connect():
        print(json.dumps({"error": "no connection"}))
        return 1
    for op in sys.argv[2:]:
        try:
            print(json.dumps(run(client, op)), flush=True)
        except Exception as e:  # a closed connection, a timeout: the line says which
            print(json.dumps({"error": type(e).__name__ + ": " + str(e)}), flush=True)
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
