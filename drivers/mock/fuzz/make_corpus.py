#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_mockio into ./corpus (run from this folder; the files are
checked in). A seed is one configuration record of the simulation driver: XW run-time flags,
XL capacity, XL count, then per item XS type and five XD (big-endian)."""
import os
import struct


def record(capacity, items, count=None, flags=1):
    b = struct.pack(">Hii", flags, capacity, len(items) if count is None else count)
    for t, *d in items:
        b += struct.pack(">h5d", t, *d)
    return b


DEMO = [(4, 1.0, 0.0, 20.0, 0.0, 0.25), (5, 1.0, 0.0, 2.0, 0.8, 0.0),
        (0, 0.0, 0.0, 0.0, 0.0, 0.0), (0, 0.0, 0.0, 0.0, 0.0, 0.0)]
ALL = [(t, 2.0, 1.0, 1.5, 0.5, 0.1) for t in range(16)] + [(-1, 1.0, 1.0, 40.0, 2.0, 0.0)]
seeds = {
    "demo": record(20, DEMO),
    "all_types": record(40, ALL),
    "small_capacity": record(3, DEMO[:2]),
    "count_above_capacity": record(1, DEMO),
    "truncated": record(20, DEMO)[:-5],
}
os.makedirs("corpus", exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join("corpus", name), "wb") as f:
        f.write(data)
