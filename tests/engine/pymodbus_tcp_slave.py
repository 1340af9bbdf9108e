#!/usr/bin/python3
"""A Modbus slave on pymodbus's TCP server, the peer for the network line tests.

  pymodbus_tcp_slave.py PORT FRAMER UNIT [ADDRESS=VALUE ...]

FRAMER is "socket" (Modbus TCP, MBAP) or "rtu" (RTU frames over TCP, as a serial device
server passes them). It serves one unit ID; holding register ADDRESS (0-based) holds VALUE.
Requests for other unit IDs get no answer.
"""
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartTcpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer


def main():
    port, framer, unit = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    holding = ModbusSequentialDataBlock(0, [0] * 200)
    for pair in sys.argv[4:]:
        address, value = pair.split("=")
        holding.setValues(int(address), [int(value)])
    slave = ModbusSlaveContext(hr=holding, zero_mode=True)
    context = ModbusServerContext(slaves={unit: slave}, single=False)
    logging.basicConfig(level=logging.CRITICAL)
    StartTcpServer(context=context, address=("127.0.0.1", port),
                   framer=ModbusRtuFramer if framer == "rtu" else ModbusSocketFramer,
                   allow_reuse_address=True)


if __name__ == "__main__":
    main()
