#!/usr/bin/env python3
"""An independent codec of the host payload records, written from their
field tables with struct and UTF-16LE. Generates random records and writes
their field descriptions and their encoded blobs.

usage: payload_codec.py SEED COUNT FIELDS_OUT BLOBS_OUT
"""
import random
import struct
import sys

# Field kinds: t text, n number (with an inclusive maximum), f flag,
# b byte block (last field only), l text list.
RECORDS = {
    "Empty": [],
    "String": ["t"],
    "StringResult": ["t"],
    "StringPair": ["t", "t"],
    "StringTriple": ["t", "t", "t"],
    "ScopedValue": ["t", "t", "t"],
    "StringPairEnum": ["t", "t", ("n", 3)],
    "StringPairU32x3": ["t", "t", ("n", 3), ("n", 4), ("n", 0)],
    "StringTripleBool": ["t", "t", "t", "f"],
    "Blob": ["b"],
    "StringBlob": ["t", "b"],
    "StringList": ["l"],
    "Bool": ["f"],
    "BoolPair": ["f", "f"],
    "U32String": [("n", 0xFFFFFFFF), "t"],
}


def rand_text(rng):
    n = rng.choice([0, 0, 1, 3, 15, 16, 17, 40])
    pool = [0x41, 0x7A, 0x00, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xFFFF, 0x0100]
    return [rng.choice(pool) if rng.random() < 0.7 else rng.randrange(0x10000) for _ in range(n)]


def enc_text(units):
    return struct.pack("<Q", len(units)) + struct.pack("<%dH" % len(units), *units)


def tok_text(units):
    return "t:" + struct.pack("<%dH" % len(units), *units).hex()


def main():
    seed, count, fields_out, blobs_out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    rng = random.Random(seed)
    names = sorted(RECORDS)
    with open(fields_out, "w") as fields, open(blobs_out, "wb") as blobs:
        for i in range(count):
            name = names[i % len(names)]
            body = struct.pack("<I", 1)
            tokens = [name]
            for kind in RECORDS[name]:
                if kind == "t":
                    units = rand_text(rng)
                    body += enc_text(units)
                    tokens.append(tok_text(units))
                elif kind == "f":
                    v = rng.randrange(2)
                    body += struct.pack("<B", v)
                    tokens.append("f:%d" % v)
                elif kind == "b":
                    data = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 100, 4096, 5000])))
                    body += data
                    tokens.append("b:" + data.hex())
                elif kind == "l":
                    items = [rand_text(rng) for _ in range(rng.randrange(4))]
                    body += struct.pack("<Q", len(items)) + b"".join(enc_text(u) for u in items)
                    tokens.append("l:%d" % len(items))
                    tokens.extend(tok_text(u) for u in items)
                else:
                    v = rng.randrange(kind[1] + 1)
                    body += struct.pack("<I", v)
                    tokens.append("n:%d" % v)
            fields.write(" ".join(tokens) + "\n")
            blobs.write(struct.pack("<I", len(body)) + body)


if __name__ == "__main__":
    main()
