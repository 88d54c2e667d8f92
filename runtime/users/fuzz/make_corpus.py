#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_auth (run from this folder; the files are checked in).

A seed is one selector byte (ring size index in the low bits, 0x80 for a login form), then
a users file body or a login form.
"""
import os
import struct


def ss(text):
    if text is None:
        return struct.pack('>h', -1)
    u = text.encode('utf-16-be')
    return struct.pack('>h', len(u) // 2) + u


def version(major=2, minor=10):
    return struct.pack('>8h', major, minor, 3, 4382, 2014, 7, 12, 3)


def number(n, seed):
    b = bytearray((seed + 7 * i) & 0xFF for i in range(n))
    b[-1] |= 0x80
    return bytes(b)


def rsa(key_type, length, private, seed=1):
    out = struct.pack('>hIh', key_type if private else key_type | 0x40, 65537, length) + number(length, seed)
    if private:
        out += struct.pack('>h', length) + number(length, seed + 100)
    return out


def head(mode, fix_type, slot_types):
    return version() + struct.pack('>IB3xI', mode, fix_type, slot_types)


def user(name, password, rights, key=None):
    return ss(name) + ss(password) + struct.pack('>I', rights) + (key or b'')


SEEDS = {
    'empty_defaults': bytes([6]) + head(0xF007, 2, 0) + struct.pack('>HH', 2, 32) + bytes(32) + struct.pack('>h', 0),
    'golden_small_ring': bytes([1]) + head(0x0100F007, 1, 0x0D) + struct.pack('>HH', 1, 16) + bytes(range(16))
    + rsa(13, 64, True) + struct.pack('>h', 2) + user('ab', 'cd', 0x21) + user('k', '', 0x1020, rsa(13, 64, False, 9)),
    'slot2_type14': bytes([4]) + head(0x4007, 0, 0x000E0000) + rsa(14, 128, True) + struct.pack('>h', 1)
    + user(None, None, 0x2000),
    'bad_version': bytes([6]) + version(2, 9) + bytes(16),
    'count_65': bytes([6]) + head(0xF007, 0, 0) + struct.pack('>h', 65) + user('u', 'p', 0x20),
    'login_form': bytes([0x80 | 3]) + ss('operator') + ss('secret'),
}

if __name__ == '__main__':
    os.makedirs('corpus', exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join('corpus', name), 'wb') as f:
            f.write(data)
