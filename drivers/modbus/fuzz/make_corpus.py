#!/usr/bin/env python3
"""Writes the seed corpora of the Modbus fuzz targets (run from this directory)."""
import os
import struct

def pdu(name, side, func, count, body):
    os.makedirs("corpus_pdu", exist_ok=True)
    head = bytes([side | func]) + struct.pack(">H", count) if side else b"\x00\x00\x00"
    with open(os.path.join("corpus_pdu", name), "wb") as f:
        f.write(head + bytes(body))

# Requests (slave side) and responses (master side, with the request they answer).
pdu("req_fc1", 0, 0, 0, [0x01, 0x00, 0x13, 0x00, 0x13])
pdu("req_fc3_65535", 0, 0, 0, [0x03, 0x00, 0x00, 0xFF, 0xFF])
pdu("req_fc15", 0, 0, 0, [0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01])
pdu("req_fc16", 0, 0, 0, [0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02])
pdu("req_fc22", 0, 0, 0, [0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25])
pdu("req_fc23", 0, 0, 0, [0x17, 0x00, 0x03, 0x00, 0x06, 0x00, 0x0E, 0x00, 0x03, 0x06, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF])
pdu("rsp_fc1", 0x80, 1, 19, [0x01, 0x03, 0xCD, 0x6B, 0x05])
pdu("rsp_fc3", 0x80, 3, 3, [0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64])
pdu("rsp_exc", 0x80, 3, 3, [0x83, 0x02])
pdu("rsp_fc5", 0x80, 5, 1, [0x05, 0x00, 0xAC, 0xFF, 0x00])
pdu("rsp_fc17", 0x80, 17, 0, [0x11, 0x02, 0x09, 0xFF])

def sstr(s):
    u = s.encode("utf-16-be")
    return struct.pack(">h", len(u) // 2) + u

def config(name, kind, port, flags, items, conns, value_count=None):
    need = 0
    body = b""
    for (iname, station, addr, iflags, period, count, values) in items:
        body += sstr(iname) + struct.pack(">hHiih", station, addr, iflags, period, count)
        for v in values:
            body += v
        if iflags & 0x20 and (iflags & 0xF) <= 1:
            need += 1
        elif iflags & 0x60:
            need += (count - 1) // 2 + 1
        elif iflags & 0x200000:
            need += (count - 1) // 4 + 1
        else:
            need += count
    head = struct.pack(">H", 1) + sstr(port) + struct.pack(">iihhiHiIHi", len(items), 19200, 0x100, 2, 1000,
                                                             flags, 30000, 0, 502,
                                                             need if value_count is None else value_count)
    tail = struct.pack(">i", len(conns)) + b"".join(struct.pack(">IHHh", *c) for c in conns)
    os.makedirs("corpus_config", exist_ok=True)
    with open(os.path.join("corpus_config", name), "wb") as f:
        f.write(bytes([kind]) + head + body + tail)

word = lambda v: struct.pack(">HH", 0x5000, v)   # Word any-value
boolv = lambda v: struct.pack(">H", 0x1000 | (0x800 if v else 0))
config("serial_master", 0, "COM1:", 0, [("temps", 1, 100, 0x40 | 0x200 | 4, 250, 4, []),
                                         ("sp", 1, 7, 0x100 | 0x400 | 4, 0, 2, [word(5), word(6)]),
                                         ("view", 1, 100, 0x80000 | 0x20 | 0x200 | 4, 0, 2, [])], [])
config("serial_slave", 1, "/dev/ttyS0", 4, [("coils", 0, 0, 0x300 | 0x400 | 1, 0, 2, [boolv(1), boolv(0)]),
                                             ("regs", 0, 0, 0x300 | 4, 0, 50, [])], [])
config("tcp_master", 2, "", 8, [("a", 0, 0, 0x200 | 4, 0, 10, []), ("b", 1, 5, 0x200 | 0x20 | 1, 0, 20, [])],
       [(0x7F000001, 1502, 4, 1), (0x7F000001, 1503, 16, 255)])
config("tcp_slave", 3, "", 12, [("d", 0, 0, 0x300 | 0x200000 | 4, 0, 8, [])], [(0, 0, 0, 0)])
config("too_few_values", 0, "COM2:", 0, [("x", 1, 0, 0x200 | 4, 0, 5, [])], [], value_count=2)
