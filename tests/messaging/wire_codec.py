#!/usr/bin/env python3
"""Independent codec of the request-routing wire records, written from their
tables with struct and UTF-16LE-free byte fields.

Each input line: <type> <fields> <hex of a block made elsewhere>
Each output line: <hex of our block for the fields> <fields decoded from the
given block, or "error:<reason>">

Fields are space-free tokens joined by ';':
  message  call=<32 hex>;reply=<u32>;mode=<0|1>;payload=<hex or ->
  replies  call=..;replier=<u32>;replies=<hex or ->:<u32>,...  (or - when none)
  delivery call=..;result=<u32>;last=<0|1>;replier=<u32>;bytes=<hex or ->
  ack      call=..
"""
import struct
import sys

STEM = bytes([0xA3, 0x59, 0x02, 0x53, 0x4C, 0x64, 0x40, 0xC1,
              0x81, 0xEF, 0x20, 0x79, 0x14, 0x43, 0xB6])
TAGS = {"message": 0x1F, "replies": 0x2F, "delivery": 0x3F, "ack": 0x4F}


def h(b):
    return b.hex() if b else "-"


def unh(s):
    return b"" if s == "-" else bytes.fromhex(s)


def parse(fields):
    return dict(kv.split("=", 1) for kv in fields.split(";"))


def encode(kind, f):
    out = struct.pack("<I", 1) + STEM + bytes([TAGS[kind]]) + unh(f["call"])
    if kind == "message":
        p = unh(f["payload"])
        out += struct.pack("<IBQ", int(f["reply"]), int(f["mode"]), len(p)) + p
    elif kind == "replies":
        entries = [] if f["replies"] == "-" else [e.split(":") for e in f["replies"].split(",")]
        out += struct.pack("<IQ", int(f["replier"]), len(entries))
        for data, result in entries:
            d = unh(data)
            out += struct.pack("<Q", len(d)) + d + struct.pack("<I", int(result))
    elif kind == "delivery":
        b = unh(f["bytes"])
        out += struct.pack("<IBIQ", int(f["result"]), int(f["last"]), int(f["replier"]), len(b)) + b
    return out


class Short(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise Short()
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def unpack(self, fmt):
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))


def decode(kind, data):
    r = Reader(data)
    try:
        (version,) = r.unpack("<I")
        if version != 1:
            return "error:version"
        if r.take(16) != STEM + bytes([TAGS[kind]]):
            return "error:tag"
        call = r.take(16).hex()
        if kind == "message":
            reply, mode, n = r.unpack("<IBQ")
            return "call=%s;reply=%d;mode=%d;payload=%s" % (call, reply, 1 if mode else 0, h(r.take(n)))
        if kind == "replies":
            replier, count = r.unpack("<IQ")
            entries = []
            for _ in range(count):
                (n,) = r.unpack("<Q")
                d = r.take(n)
                (result,) = r.unpack("<I")
                entries.append("%s:%d" % (h(d), result))
            return "call=%s;replier=%d;replies=%s" % (call, replier, ",".join(entries) or "-")
        if kind == "delivery":
            result, last, replier, n = r.unpack("<IBIQ")
            return "call=%s;result=%d;last=%d;replier=%d;bytes=%s" % (
                call, result, 1 if last else 0, replier, h(r.take(n)))
        return "call=%s" % call
    except Short:
        return "error:short"


for line in sys.stdin:
    kind, fields, block = line.split()
    print(encode(kind, parse(fields)).hex(), decode(kind, unh(block)))
