#!/usr/bin/env python3
"""Decodes archive day files (<arc>/YYYY/YYYY-MM/YYYY-MM-DD_<name>.ora) independently of the
runtime, from the item format: date marks and items back to back, big-endian.

Usage: ora_decode.py <archive directory>
Prints, for every day file in path order, "F <path relative to the directory>", then one line
per entry: "M <day>" for a date mark, "S <time of day> <kind> <level>" for a system item and
"I <time of day> <kind> <level> <id> <value part in hex>" for any other item. A damaged or
torn entry prints "E <offset> <reason>" and ends that file.
"""
import os
import struct
import sys

ALARM_VALUE = {1: 0, 2: 1, 3: 2, 4: 4, 5: 2, 6: 4, 7: 4, 8: 8, 9: 8, 10: 8, 11: 2, 31: 4}
GROUP_WIDTH = {18: 1, 19: 2, 20: 4, 21: 2, 22: 4, 23: 4, 24: 8, 25: 8, 26: 8, 27: 2}


def entry_size(b, p):
    """Size of the entry at p, or a reason why it cannot be read."""
    left = len(b) - p
    if left < 6:
        return None, "torn"
    if b[p] & 0x80:
        return 6, None
    if left < 8:
        return None, "torn"
    t = b[p + 6] & 0x1F
    count = b[p + 7]
    if t == 0:
        size = 8
    elif t == 12:
        if left < 12:
            return None, "torn"
        size = 14 + 2 * struct.unpack(">H", b[p + 10:p + 12])[0]
    elif t in ALARM_VALUE:
        size = 10 + ALARM_VALUE[t]
    elif t == 17:
        size = 10 + (32 if count == 0 else (count + 7) // 8)
    elif t in GROUP_WIDTH:
        size = 10 + GROUP_WIDTH[t] * count
        if size - 10 > 200:
            return None, "group too large"
    else:
        return None, "invalid type %d" % t
    if size > left:
        return None, "torn"
    return size, None


def decode(b):
    lines = []
    p = 0
    while p < len(b):
        size, why = entry_size(b, p)
        if size is None:
            lines.append("E %d %s" % (p, why))
            break
        if b[p] & 0x80:
            lines.append("M %d" % struct.unpack(">H", b[p + 4:p + 6])[0])
        else:
            tod = int.from_bytes(b[p:p + 6], "big")
            kind, level = b[p + 6], b[p + 7]
            if kind & 0x1F == 0:
                lines.append("S %d %d %d" % (tod, kind, level))
            else:
                ident = struct.unpack(">H", b[p + 8:p + 10])[0]
                lines.append("I %d %d %d %d %s" % (tod, kind, level, ident, b[p + 10:p + size].hex()))
        p += size
    return lines


def main():
    root = sys.argv[1]
    files = []
    for d, _, names in os.walk(root):
        for n in names:
            if n.lower().endswith(".ora"):
                files.append(os.path.relpath(os.path.join(d, n), root))
    for f in sorted(files):
        print("F " + f)
        with open(os.path.join(root, f), "rb") as h:
            for line in decode(h.read()):
                print(line)


if __name__ == "__main__":
    main()
