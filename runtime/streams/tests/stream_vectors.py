#!/usr/bin/env python3
"""Checks stream encodings written by the C++ test against Python's struct and uuid.

Usage: stream_vectors.py FILE -- FILE holds lines "name hex" produced by the stream; each
name is recomputed here independently and compared. Exit 0 when every line matches.
"""
import struct
import sys
import uuid


def short_string(text):
    if text is None:
        return struct.pack('>h', -1)
    units = text.encode('utf-16-be')
    return struct.pack('>h', len(units) // 2) + units


def long_string(text):
    if text is None:
        return struct.pack('>i', -1)
    units = text.encode('utf-16-be')
    return struct.pack('>i', len(units) // 2) + units


EXPECTED = {
    'XS_-2': struct.pack('>h', -2),
    'XS_32767': struct.pack('>h', 32767),
    'XW_65535': struct.pack('>H', 65535),
    'XL_-123456789': struct.pack('>i', -123456789),
    'XDW_DEADBEEF': struct.pack('>I', 0xDEADBEEF),
    'XF_1.5': struct.pack('>f', 1.5),
    'XF_-0.1': struct.pack('>f', -0.1),
    'XD_1.0': struct.pack('>d', 1.0),
    'XD_-0.1': struct.pack('>d', -0.1),
    'XD_1e300': struct.pack('>d', 1e300),
    'XLG_-2': struct.pack('>q', -2),
    'XLG_2^62': struct.pack('>q', 2 ** 62),
    'SS_null': short_string(None),
    'SS_On': short_string('On'),
    'SS_eacute_euro': short_string('\u00e9\u20ac'),
    'LS_Hello': long_string('Hello'),
    'CLSID_34E2C3A5': uuid.UUID('34E2C3A5-9D41-4E6B-A7C2-5B13E8F06D27').bytes,
    'CLSID_00112233': uuid.UUID('00112233-4455-6677-8899-AABBCCDDEEFF').bytes,
    'XAV_Double_-0.1': struct.pack('>Hd', 0x80C0, -0.1),
    'XAV_Long_-5': struct.pack('>Hi', 0x40C0, -5),
    'XAV_String_On': struct.pack('>H', 0xC0C0) + short_string('On'),
    'XAV_Bool_1': struct.pack('>H', 0x10C0 | 0x0800),
    'XIV_3_1_Float': struct.pack('>hhHf', 3, 1, 0x70C0, 0.25),
}


def main():
    seen = set()
    bad = 0
    with open(sys.argv[1], encoding='ascii') as f:
        for line in f:
            name, hexbytes = line.split()
            seen.add(name)
            want = EXPECTED.get(name)
            if want is None or want.hex() != hexbytes:
                print(f'{name}: stream {hexbytes}, python {want.hex() if want else "?"}')
                bad += 1
    missing = set(EXPECTED) - seen
    for name in sorted(missing):
        print(f'{name}: not written')
    return 1 if bad or missing else 0


if __name__ == '__main__':
    sys.exit(main())
