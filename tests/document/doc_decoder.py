#!/usr/bin/env python3
"""Independent decoder of the binary document format, written from its
description with the struct module only.

A node record is <Q revision> <I type> <Q child count>, then per child the
key (<Q unit count> and that many UTF-16LE units) and the child's record.
A document file holds the root's record and then the second record, and
nothing else. Prints [root, second] as JSON with ASCII escapes, each node as
[revision, type, [[key, node], ...]] in file order.

usage: doc_decoder.py FILE... (one line of output per file)
"""
import json
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError('record cut short at %d' % self.pos)
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def key(self):
        (count,) = struct.unpack('<Q', self.take(8))
        return self.take(2 * count).decode('utf-16-le', errors='surrogatepass')

    def node(self):
        revision, node_type, count = struct.unpack('<QIQ', self.take(20))
        if node_type > 5:
            raise ValueError('node type %d' % node_type)
        children = []
        for _ in range(count):
            key = self.key()
            children.append([key, self.node()])
        return [revision, node_type, children]


def main():
    sys.setrecursionlimit(10000)
    for name in sys.argv[1:]:
        with open(name, 'rb') as f:
            reader = Reader(f.read())
        doc = [reader.node(), reader.node()]
        if reader.pos != len(reader.data):
            raise ValueError('%d bytes after the second record' % (len(reader.data) - reader.pos))
        print(json.dumps(doc, ensure_ascii=True))


if __name__ == '__main__':
    main()
