#!/usr/bin/env python3
"""Independent oracle for the JSON writer.

Writes random JSON documents as pairs of lines (UTF-8): first the document
as Python's json module writes it with ASCII escapes and random spacing (the
reader's input), then the text the writer must produce: json.dumps with
ensure_ascii=False and compact separators, object keys ordered by their
UTF-16LE bytes.

usage: json_oracle.py SEED COUNT OUTPUT
"""
import json
import random
import sys


def random_text(rng, max_len=8):
    pools = [
        [chr(c) for c in range(0x20, 0x7F)],
        [chr(c) for c in range(0x00, 0x20)] + ['"', '\\', '/', '\x7f'],
        ['\u00e9', '\u0100', '\u0101', '\u01ff', '\u4e2d', '\uffff', '\u2028', '\ufeff'],
        ['\U0001F600', '\U00010000', '\U0010FFFF'],
    ]
    return ''.join(rng.choice(rng.choice(pools)) for _ in range(rng.randint(0, max_len)))


def random_number(rng):
    kind = rng.randint(0, 3)
    if kind == 0:
        return rng.randint(-1000, 1000)
    if kind == 1:
        return rng.randint(-10**30, 10**30)
    if kind == 2:
        return rng.uniform(-1e6, 1e6)
    return rng.choice([0.0, -0.0, 1e-7, 1.5e300, -2.5e-300, 123456789.125])


def random_value(rng, depth):
    kinds = ['null', 'bool', 'number', 'string']
    if depth < 6:
        kinds += ['array', 'object'] * 2
    kind = rng.choice(kinds)
    if kind == 'null':
        return None
    if kind == 'bool':
        return rng.random() < 0.5
    if kind == 'number':
        return random_number(rng)
    if kind == 'string':
        return random_text(rng)
    if kind == 'array':
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 4))]
    # Now and then an object of many members, which the reader orders and
    # checks for repeated names otherwise than small ones.
    many = depth < 3 and rng.random() < 0.05
    size = rng.randint(33, 90) if many else rng.randint(0, 5)
    return {random_text(rng, 5): random_value(rng, depth + (4 if many else 1)) for _ in range(size)}


def sort_keys(value):
    if isinstance(value, list):
        return [sort_keys(v) for v in value]
    if isinstance(value, dict):
        keys = sorted(value, key=lambda k: k.encode('utf-16-le'))
        return {k: sort_keys(value[k]) for k in keys}
    return value


def main():
    seed, count, output = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    with open(output, 'w', encoding='utf-8', newline='\n') as out:
        for _ in range(count):
            doc = random_value(rng, 0)
            spacing = rng.choice([None, 0, 2])
            separators = rng.choice([(',', ':'), (', ', ': '), (' ,', ' : ')])
            source = json.dumps(doc, ensure_ascii=True, indent=spacing, separators=separators)
            source = source.replace('\n', ' \t\f\v ')  # one line, every kind of white space
            expected = json.dumps(sort_keys(doc), ensure_ascii=False, separators=(',', ':'))
            out.write(source + '\n' + expected + '\n')


if __name__ == '__main__':
    main()
