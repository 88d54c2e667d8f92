#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_wincon into ./corpus (run from this folder; the files are
checked in). A seed is one configuration record of the WinCon driver: XW run-time flags,
XL COM1 baud, XL COM3 baud, 7 slots of 5 XS + XW, 63 remotes of 4 XS + XDW, XS COM3 used,
XS COM1 used, XS watched-task count, then one short string (XS count, UTF-16 units) each."""
import os
import struct


def record(slots, remotes, com3, com1, names, count=None):
    b = struct.pack(">Hii", 1, 115200, 57600)
    for code, p1, p2, p3, p4, cfg in slots:
        b += struct.pack(">5hH", code, p1, p2, p3, p4, cfg)
    for code, c1, c2, c3, en in remotes:
        b += struct.pack(">4hI", code, c1, c2, c3, en)
    b += struct.pack(">hhh", com3, com1, len(names) if count is None else count)
    for n in names:
        b += struct.pack(">h", len(n)) + n.encode("utf-16-be")
    return b


EMPTY_SLOTS = [(0, 0, 0, 0, 0, 0)] * 7
EMPTY_REMOTES = [(0, 0, 0, 0, 0)] * 63
SLOTS = [(17, 0, 0, 0, 0, 0), (24, 0, 0, 0, 0, 0), (50, 0, 0, 0, 0, 0xF0F0), (80, 1, 2, 3, 0, 0),
         (90, 1, 1, 1, 0, 0), (60, 0, 0, 0, 0, 0), (300, -1, 256, 7, 8, 0xFFFF)]
REMOTES = [(17, 0, 0, 0, 0xFF), (24, 1, 2, 3, 0xF), (40, 0, 0, 0, 0), (64, 0, 0, 0, 0)] * 15 + \
          [(99, 0, 0, 0, 0xFFFFFFFF)] * 3
seeds = {
    "empty": record(EMPTY_SLOTS, EMPTY_REMOTES, 0, 0, []),
    "full": record(SLOTS, REMOTES, 1, 1, ["Task%d" % i for i in range(32)]),
    "names": record(EMPTY_SLOTS, EMPTY_REMOTES, 1, 0, ["A", "", "\u00e9t\u00e9"]),
    "too_many_tasks": record(EMPTY_SLOTS, EMPTY_REMOTES, 0, 0, [], count=33),
    "cut": record(SLOTS, REMOTES, 1, 1, ["Task"])[:-3],
}
os.makedirs("corpus", exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join("corpus", name), "wb") as f:
        f.write(data)
