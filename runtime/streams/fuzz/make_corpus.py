#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_stream (run from this folder; the files are checked in).

A seed is one ring-size byte, then operations: an operation byte (its value modulo 18
picks the reader, see fuzz_stream.cpp) followed by the bytes that reader takes.
"""
import os
import struct
import uuid

OP = dict(XS=0, XW=1, XL=2, XDW=3, XF=4, XD=5, XLG=6, SHORT=7, LONG=8, STATIC=9, CLSID=10,
          XAV=11, XIV=12, XARR=13, XARRDATA=14, OBJ=15, TOPOBJ=16, DUMMY=17)


def ss(text):
    if text is None:
        return struct.pack('>h', -1)
    u = text.encode('utf-16-be')
    return struct.pack('>h', len(u) // 2) + u


def ls(text):
    u = text.encode('utf-16-be')
    return struct.pack('>i', len(u) // 2) + u


def op(name, payload=b'', high=0):
    return bytes([OP[name] + 18 * high]) + payload


def header(flags, avi, es, cap, head, tail):
    return struct.pack('>HHHhhiii', flags, avi, 0, es, 1, cap, head, tail)


SEEDS = {
    'numbers': bytes([0]) + op('XS', struct.pack('>h', -2)) + op('XW', struct.pack('>H', 7))
    + op('XL', struct.pack('>i', -5)) + op('XDW', struct.pack('>I', 0x12345678))
    + op('XF', struct.pack('>f', 1.5)) + op('XD', struct.pack('>d', 1.0))
    + op('XLG', struct.pack('>q', -2)),
    'texts_small_ring': bytes([1]) + op('SHORT', ss('hello world'), 1) + op('SHORT', ss(None))
    + op('LONG', ls('a longer text that wraps around a small ring'), 2)
    + op('STATIC', ss('truncated text')) + op('CLSID', uuid.UUID('34E2C3A5-9D41-4E6B-A7C2-5B13E8F06D27').bytes),
    'anyvalues': bytes([2]) + b''.join(
        op('XAV', struct.pack('>H', w) + v) for w, v in [
            (0x18C0, b''), (0x20C0, b'\xab'), (0x30C0, struct.pack('>h', -2)),
            (0x40C0, struct.pack('>i', 7)), (0x50C0, struct.pack('>H', 9)),
            (0x60C0, struct.pack('>I', 9)), (0x70C0, struct.pack('>f', 0.5)),
            (0x80C0, struct.pack('>d', -0.1)), (0x90C0, struct.pack('>d', 2.0)),
            (0xA0C0, struct.pack('>q', 1 << 40)), (0xB0C0, struct.pack('>h', -301)),
            (0xC0C0, ss('txt')), (0xD0C0, b'')])
    + op('XIV', struct.pack('>hhH', 1, 2, 0x80C0) + struct.pack('>d', 3.0)),
    'arrays': bytes([3])
    + op('XARRDATA', header(0x1200, 0x8100, 8, 3, 1, 2) + struct.pack('>i', 2) + struct.pack('>dd', 1, 2))
    + op('XARRDATA', header(0, 0x3000, 2, 4, 4, 0) + struct.pack('>i', 4) + struct.pack('>hhhh', 1, 2, 3, 4))
    + op('XARRDATA', header(0, 0xF000, 12, 2, 2, 0) + struct.pack('>i', 2)
         + struct.pack('>Hi', 0x40C0, 5) + struct.pack('>H', 0xC0C0) + ss('el'))
    + op('XARRDATA', header(0, 0xA000, 8, 3, 3, 0) + struct.pack('>i', 3))
    + op('XARR', header(0, 0x2000, 1, 10, -1, -1)),
    # Node (used index 0) with a Leaf (1) and a Node child; then no object; then a top-level
    # executive (reference -200) holding no children.
    'objects': bytes([4]) + op('OBJ', struct.pack('>hhh', 0, 11, 2) + struct.pack('>hi', 1, 0x01020304)
                               + struct.pack('>hhh', 0, 22, 0))
    + op('OBJ', struct.pack('>h', -1))
    + op('TOPOBJ', struct.pack('>hhh', -200, 5, 0)),
    'hostile_counts': bytes([0]) + op('SHORT', struct.pack('>h', 32767) + b'\x00A')
    + op('LONG', struct.pack('>i', 0x7FFFFFFF)),
    'hostile_header': bytes([0]) + op('XARRDATA', header(0, 0x8000, 4, 3, -1, -1)),
    'hostile_objects': bytes([0]) + op('OBJ', struct.pack('>hhh', 0, 1, 1) + struct.pack('>h', 7)),
    'deep_objects': bytes([0]) + op('OBJ', struct.pack('>hhh', 0, 1, 1) * 300),
}

here = os.path.dirname(os.path.abspath(__file__))
for name, data in SEEDS.items():
    with open(os.path.join(here, 'corpus', name), 'wb') as f:
        f.write(data)
