#!/usr/bin/env python3
"""UDP peer of the remote-data-connection tests, independent of the block's own codec.

send <dport>: reads JSON lists from its input, one per line, sends the datagrams each
  describes to 127.0.0.1:<dport> and prints "sent"; exits at the end of its input. A datagram
  is {"src": address, "sport": port, "len": bytes of filler} or
  {"src": address, "sport": port, "values": [16 numbers], "counter": n, "id": n}, sent from
  a socket bound to its source address and port.
recv <port>: binds 127.0.0.1:<port>, prints "ready", then prints the first datagram that
  arrives as its length and the 16 doubles, counter and id unpacked big-endian.
"""
import json
import socket
import struct
import sys


def main():
    mode = sys.argv[1]
    if mode == "send":
        dport = int(sys.argv[2])
        socks = {}
        for line in sys.stdin:
            for d in json.loads(line):
                key = (d["src"], d["sport"])
                if key not in socks:
                    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    s.bind(key)
                    socks[key] = s
                if "len" in d:
                    data = b"x" * d["len"]
                else:
                    vals = [float(v) for v in d["values"]]
                    data = struct.pack(">16dII", *vals, d["counter"] & 0xFFFFFFFF, d["id"])
                socks[key].sendto(data, ("127.0.0.1", dport))
            print("sent", flush=True)
        return 0
    if mode == "recv":
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", int(sys.argv[2])))
        s.settimeout(60)
        print("ready", flush=True)
        data, _ = s.recvfrom(4096)
        out = [str(len(data))]
        if len(data) == 136:
            f = struct.unpack(">16dII", data)
            out += [repr(x) for x in f[:16]] + [str(f[16]), str(f[17])]
        print(" ".join(out), flush=True)
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
