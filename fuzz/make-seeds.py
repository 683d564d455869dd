#!/usr/bin/env python3
"""Writes the small seed corpus of every fuzz target to
fuzz/<subsystem>/corpus/<target>/. Each seed is a well-formed input (or a
near miss) in the form its target reads; the fuzzer mutates from there.
Run from anywhere; existing seeds of the same name are overwritten."""
import bz2
import io
import os
import struct
import zipfile

ROOT = os.path.dirname(os.path.abspath(__file__))


def u8(v): return struct.pack('<B', v)
def u16(v): return struct.pack('<H', v)
def u32(v): return struct.pack('<I', v)
def u64(v): return struct.pack('<Q', v)
def utf16(text): return text.encode('utf-16-le')
def wide(text): return u64(len(text.encode('utf-16-le')) // 2) + utf16(text)


def write(subsystem, target, seeds):
    folder = os.path.join(ROOT, subsystem, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


# --- Windows security data --------------------------------------------------

def sid(authority, *subs):
    return u8(1) + u8(len(subs)) + authority.to_bytes(6, 'big') + b''.join(u32(s) for s in subs)


def ace(ace_type, flags, mask, sid_bytes):
    return u8(ace_type) + u8(flags) + u16(8 + len(sid_bytes)) + u32(mask) + sid_bytes


def acl(*aces):
    body = b''.join(aces)
    return u8(2) + u8(0) + u16(8 + len(body)) + u16(len(aces)) + u16(0) + body


SYSTEM = sid(5, 18)
ADMINS = sid(5, 32, 544)
USERS = sid(5, 11)
MEDIUM_LABEL = sid(16, 0x2000)
DACL = acl(ace(0, 3, 0x1F01FF, SYSTEM), ace(1, 0, 0x40000, USERS), ace(0, 0x10 | 3, 0x1301BF, USERS))
SACL = acl(ace(0x11, 0, 1, MEDIUM_LABEL))


def descriptor(owner=None, group=None, sacl=None, dacl=None):
    control = 0x8000 | (0x10 if sacl else 0) | (0x04 if dacl else 0)
    parts, offsets, at = b'', [0, 0, 0, 0], 20
    for i, part in enumerate((owner, group, sacl, dacl)):
        if part:
            offsets[i] = at
            parts += part
            at += len(part)
    return u8(1) + u8(0) + u16(control) + b''.join(u32(o) for o in offsets) + parts


def saved_state(parts, sd, inherit=0):
    # Offsets in the record count from the record start (12-byte header).
    fixed = bytearray(sd)
    for field in range(4):
        off = struct.unpack_from('<I', fixed, 4 + 4 * field)[0]
        if off:
            struct.pack_into('<I', fixed, 4 + 4 * field, off + 12)
    record = u32(12) + u32(12) + u8(inherit) + b'\0' * 3 + bytes(fixed)
    return u32(parts) + u64(len(record)) + record


FULL_SD = descriptor(SYSTEM, ADMINS, SACL, DACL)
write('platform', 'platform_winsecurity_fuzz', {
    'sid-system': SYSTEM,
    'sid-text': b'S-1-5-21-1004336348-1177238915-682003330-512',
    'acl-dacl': DACL,
    'acl-label': SACL,
    'descriptor': FULL_SD,
})
write('base', 'base_secdesc_fuzz', {
    'state-full': u8(0) + saved_state(0x1F, FULL_SD, 1),
    'state-owner': u8(0) + saved_state(1, descriptor(SYSTEM)),
    'windows-full': u8(0x80 | 0x1F) + FULL_SD,
    'windows-dacl': u8(0x80 | 4) + descriptor(dacl=DACL),
})

# --- date-time, registry ----------------------------------------------------

write('base', 'base_datetime_fuzz', {
    'zone': b'2020-03-15T08:05:09.5+02:00',
    'utc': b'2020-03-15T08:05:09Z',
    'date': b'2020-03-15',
    'compact': b'20200315T080509,123456789-0530',
    'wide-zone': utf16('1999-12-31T23:59:59.999-01:30'),
})
# type selector (0 none, 1 sz, 2 expand_sz, 3 binary, 4 dword, 5 multi_sz,
# 6 qword, 7 unknown), storage selector (0 null, 1 text, 2 number, 3 bytes)
write('base', 'base_registry_fuzz', {
    'sz-text': u8(1) + u8(1) + 'Grüße'.encode(),
    'sz-bytes': u8(1) + u8(3) + utf16('abc') + b'\0\0',
    'dword-number': u8(4) + u8(2) + u32(0x12345678),
    'qword-bytes': u8(6) + u8(3) + u64(0x1122334455667788),
    'dword-text': u8(4) + u8(1) + b'17',
})

# --- streams ----------------------------------------------------------------

write('base', 'base_widestring_fuzz', {
    'two': wide('hello') + wide(''),
    'surrogates': wide('\U0001F600x'),
    'short': u64(5) + utf16('ab'),
})
record = u32(7) + wide('name') + u64(0x0102030405060708)
write('base', 'base_blob_fuzz', {
    'record': u32(1) + record,
    'state': u64(4) + b'data',
    'bad-version': u32(2) + record,
})
write('base', 'base_textstream_fuzz', {
    'ascii': u8(0x80) + b'one\r\ntwo\nthree',
    'utf8-bom': u8(0x80) + b'\xef\xbb\xbfline\r\n\xc3\xa9',
    'utf16-bom': u8(0x80) + b'\xff\xfe' + utf16('a\r\nb'),
    'small-buffer': u8(0x11) + b'line one\r\nline two\r\n',
})
# Block size 1: the reader sizes its block buffers from the header, and
# 900k blocks cost most of each run in allocation, not in our code.
write('base', 'base_bzip2_fuzz', {
    'text': bz2.compress(b'hello hello hello\n' * 20, 1),
    'empty': bz2.compress(b'', 1),
    'two-streams': bz2.compress(b'a', 1) + bz2.compress(b'b', 1),
})

# --- documents --------------------------------------------------------------

def node(revision, node_type, children=()):
    out = u64(revision) + u32(node_type) + u64(len(children))
    for key, child in children:
        out += wide(key) + child
    return out


tree = node(3, 0, [('a', node(1, 1)), ('b', node(2, 0, [('c', node(1, 5))]))])
write('document', 'document_record_fuzz', {
    'tree': tree,
    'leaf': node(1, 2),
    'document': tree + node(1, 0),
})
write('document', 'document_json_fuzz', {
    'object': utf16('{"a": [1, 2.5, -3e2], "b": {"c": null, "d": true}, "e": "x\\u00e9\\n"}'),
    'array': utf16('[[], {}, "", false]'),
    'number': utf16('-0.0e-0'),
})
write('document', 'document_command_fuzz', {
    'get': utf16('get("Settings/Proxy")'),
    'set': utf16('set("Settings/Mode", 2); delete("Cache")'),
    'call': utf16('call(one, "two", 3)'),
})

# --- platform ---------------------------------------------------------------

write('platform', 'platform_xml_fuzz', {
    'doc': b'<?xml version="1.0"?><a x="1"><b>text</b><c/></a>',
    'entities': b'<r>&lt;&amp;&#x41;<![CDATA[<raw>]]></r>',
    'utf16': b'\xff\xfe' + utf16('<a><b/></a>'),
})


def zip_seed(name_in_target, entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w') as z:
        for name, data, method in entries:
            z.writestr(zipfile.ZipInfo(name), data, compress_type=method)
    name = name_in_target.encode()
    return u8(len(name)) + name + buf.getvalue()


write('platform', 'platform_zip_fuzz', {
    'stored': zip_seed('a.txt', [('a.txt', b'hello', zipfile.ZIP_STORED)]),
    'deflated': zip_seed('dir/b.bin', [('x', b'', zipfile.ZIP_STORED),
                                       ('dir/b.bin', b'abc' * 100, zipfile.ZIP_DEFLATED)]),
})
write('platform', 'platform_logconfig_fuzz', {
    'full': b'# comment\n[*]\nthreshold = 300000\n[QEV.QSVC.PLG]\nthreshold = 200000\nflags = 0x10\nfile = qsvcplg.log\n',
    'off': b'; off\n[QEV.HTTP]\nthreshold = off\n',
    'bad-file': b'[X]\nfile = ../x.log\n',
})


write('platform', 'platform_accountreply_fuzz', {
    'credential': u16(200) + b'{"credential":"cred-1"}',
    'invitation': u16(200) + b'{ "invitation" : "inv-\\u00e9" }',
    'refusal': u16(401) + b'{"code":"0xE001F97E"}',
    'nested': u16(200) + b'{"credential":{"a":[1,true]}}',
})
write('platform', 'platform_installscript_fuzz', {
    'full': b'# run\nstarted app run\nprogress app run 5 10\nstatus app run 0xE0010045\ncompleted app run 0\n',
})

def frame(op, seq, body=b''):
    inner = u8(op) + u32(seq) + body
    return u32(len(inner)) + inner


channel = utf16('qev')
hello = frame(1, 1, u8(1) + u32(len(channel) // 2) + channel)
send = frame(4, 3, u32(100) + u32(0) + u8(1) + u32(1) + b'\x11' * 16 + u32(1) + u32(100) + u32(0) +
             u32(0) + u32(5) + b'hello')
write('platform', 'platform_broker_fuzz', {
    'channel': hello + frame(2, 2, u32(100)) + send + frame(5, 4) + frame(6, 5, b'\0' * 16) + frame(3, 6, u32(100)),
    'monitor': frame(1, 1, u8(2) + u32(len(channel) // 2) + channel) + frame(7, 2),
    'no-hello': frame(5, 1),
})

# --- messaging --------------------------------------------------------------

# The 15-byte stem of the type tags, taken from the source so the seeds follow it.
with open(os.path.join(ROOT, '..', 'messaging', 'CQWireRecords.cpp')) as f:
    src = f.read()
start = src.index('kTagStem[15] = {') + len('kTagStem[15] = {')
STEM_FULL = bytes(int(x, 16) for x in src[start:src.index('}', start)].replace('\n', ' ').split(','))


def tag(last):
    return STEM_FULL + u8(last)


CALL = bytes(range(16))
payload = u32(1) + wide('text')
write('messaging', 'messaging_wire_fuzz', {
    'message': u8(0) + u32(1) + tag(0x1F) + CALL + u32(7) + u8(1) + u64(len(payload)) + payload,
    'replies': u8(1) + u32(1) + tag(0x2F) + CALL + u32(9) + u64(2) + u64(3) + b'abc' + u32(0) + u64(0) + u32(0xE0010002),
    'delivery': u8(2) + u32(1) + tag(0x3F) + CALL + u32(0) + u8(1) + u32(9) + u64(2) + b'ok',
    'guid': u8(3) + u32(1) + tag(0x4F) + CALL,
})
# payload type numbers follow QevPayloadType
write('messaging', 'messaging_payload_fuzz', {
    'string': u8(1) + u32(1) + wide('hello'),
    'pair-enum': u8(6) + u32(1) + wide('a') + wide('b') + u32(2),
    'u32x3': u8(7) + u32(1) + wide('a') + wide('b') + u32(3) + u32(4) + u32(0),
    'string-blob': u8(10) + u32(1) + wide('name') + b'\x00\x01\x02',
    'list': u8(11) + u32(1) + u64(2) + wide('one') + wide('two'),
    'bool-pair': u8(13) + u32(1) + u8(1) + u8(0),
})

# --- campaigns ----------------------------------------------------------------

write('campaigns', 'campaigns_document_fuzz', {
    'empty': utf16('{}'),
    'one': utf16('{"version": "1", "campaigns": [{"id": "a\\u00e9", "application": "qev", '
                 '"target": {"name": "popup"}, "actions": [{"id": "x", "label": "\\u0042uy"}], '
                 '"group": {"priority": 4294967295, "targets": ["toaster"]}, '
                 '"constraints": {"repeat_count": -1, "product_count": {"expr": {"in": [1, 4.9, 1e300], '
                 '"max": -1, "min": 4.9}}, "date": {"expr": {"min": "2026-01-01T00:00:00Z"}}, '
                 '"expiration": [{"product": "p", "expr": {"is": 1e300}}]}}]}'),
    'numbers': utf16('{"campaigns": [{"id": "n", "application": "qev", "target": {"name": "t"}, '
                     '"constraints": {"build": {"product": "a", "expr": {"is": 4294967296, "not": -1e300}}}}]}'),
})

# --- validator ----------------------------------------------------------------

# First byte: 0 var-type file, 1 application definition, 2 "struct.xml".
write('validator', 'validator_definitions_fuzz', {
    'types': u8(0) + b'<adt version="3"><type name="color"><desc>Paint &amp; more</desc>'
                     b'<type-value><value>red</value><desc>warm</desc></type-value>'
                     b'<type-value><value>green</value></type-value></type>'
                     b'<type name="code"><type-value><regexp><![CDATA[[a-z]+]]></regexp></type-value></type></adt>',
    'types-mixed': u8(0) + b'<adt><type name="m"><type-value><value>a</value></type-value>'
                           b'<type-value><regexp>b</regexp></type-value></type></adt>',
    'app': u8(1) + b'<add><desc>top</desc><using-type id="common" version="1"/>'
                   b'<object mandatory="true"><desc>the app</desc>'
                   b'<attribute name="id" mandatory="true"><value>app</value></attribute>'
                   b'<attribute name="color" mandatory="false"><value type="color"/></attribute>'
                   b'<attribute name="phone" mandatory="local"><value type="code"/></attribute>'
                   b'<attribute name="local_data" mandatory="true"><object mandatory="true">'
                   b'<attribute name="name" mandatory="true"><value type="code"/></attribute></object></attribute>'
                   b'<attribute name="list" mandatory="true"><array mandatory="false"><value type="code"/>'
                   b'<object mandatory="true"><attribute name="id" mandatory="true"><value type="code"/></attribute>'
                   b'<attribute name="kind" mandatory="true" is-index="true"><value>a</value></attribute></object>'
                   b'</array></attribute></object></add>',
    'app-two-objects': u8(1) + b'<add><using-type id="common" version="1"/>'
                               b'<object mandatory="true"/><object mandatory="true"/></add>',
    'struct': u8(2) + b'<object id="qev"><attribute name="devices"><object is-device="true">'
                      b'<attribute name="apps"><app/></attribute></object></attribute></object>',
    'struct-no-name': u8(2) + b'<object id="qev"><attribute><app/></attribute></object>',
})

# --- storage ------------------------------------------------------------------

SET, REMOVE, UPDATE, ENSURE, DESCEND = 0, 1, 2, 3, 5


def change_set(*lines):
    """A change-set record from "path [kind [revision]]" lines (Update and
    revision 1 where not given); later lines refine the nodes of earlier ones."""
    top = {'kind': UPDATE, 'rev': 1, 'children': {}}
    for line in lines:
        words = line.split()
        path = words[0].split('/')
        at = top
        for key in path:
            at = at['children'].setdefault(key, {'kind': UPDATE, 'rev': 1, 'children': {}})
        if len(words) > 1:
            at['kind'] = int(words[1])
        if len(words) > 2:
            at['rev'] = int(words[2])

    def encode(n):
        return node(n['rev'], n['kind'], sorted((k, encode(c)) for k, c in n['children'].items()))
    return encode(top)


LOCAL = 'qev/devices/local/local_data/local_data'
APPS = 'qev/devices/local/apps'
# First byte: bit 0 import mode, bit 1 applications only (Insert), bit 2
# applications only (Merge).
write('storage', 'storage_changeset_fuzz', {
    'scalar': u8(0) + change_set(LOCAL + '/linked/true'),
    'remove': u8(0) + change_set('qev/devices/local/shared_data %d 1' % REMOVE),
    'ensure': u8(0) + change_set('qev %d 5' % ENSURE, 'qev/new %d 4' % ENSURE),
    'apps': u8(2 | 4) + change_set('qev %d' % DESCEND, 'qev/devices %d' % DESCEND,
                                   'qev/devices/local %d' % DESCEND, APPS + ' %d' % DESCEND,
                                   APPS + '/a %d' % SET, APPS + '/a/id/a'),
    'import': u8(1) + change_set(LOCAL + '/name/other', LOCAL + '/admin/true'),
    'revision-gap': u8(0) + change_set('qev 2 5', LOCAL + '/linked/true'),
    'bad-kind': u8(0) + node(1, 2, [('qev', node(1, 6))]),
})


# The stored document file, plain (the target scrambles it as a save does).
write('storage', 'storage_datafile_fuzz', {
    'document': change_set(LOCAL + '/name/pc', APPS + '/a/id/a') + node(1, 0),
    'tree': tree + node(1, 0),
})


def reads(*ops):
    return u8(len(ops) - 1) + b''.join(u32(p)[:3] + u32(n)[:3] + u8(c) for p, n, c in ops)


# The reader's window: file size / 5 (2 bytes), reads, then the content.
write('storage', 'storage_filereader_fuzz', {
    'small': u16(20) + reads((0, 10, 1), (90, 20, 1), (5, 200, 0)) + b'content',
    'windows': u16(40000) + reads((65530, 20, 1), (0, 131072, 0), (199990, 50, 1), (70000, 65536, 1))
               + bytes(range(251)),
})

# --- cloud --------------------------------------------------------------------

# Reply bodies as they come off the wire: UTF-8 lines.
write('cloud', 'cloud_reply_fuzz', {
    'id-token': b'{"id":"acct-1","token":"admin-1"}',
    'account': b'{"id":"acct-1","token":"admin-1","devices":[{"id":"dev-1","token":"user-1","name":"pc"}]}',
    'accept': '\ufeff{\r\n  "id": "acct-2",\r\n  "devices": [{"id": "dev-2", "token": "user-2"}],\r\n'
              '  "name": "Fam\u00edlie \U0001F600"\r\n}\r\n'.encode(),
    'command': b'[{"insert":[{"id":"a"}],"delete":"x"},{"id":"qev","local_data":{"admin":"false"},'
               b'"devices":[{"id":"local"}]}]',
    'accept-no-token': b'{"id":"a","devices":[{"id":"d"}]}',
    'cut': b'{"id":"acct-1","token":"adm',
})

# --- code signatures ------------------------------------------------------------

# The PKCS #7 seeds are a flag byte (bits 0-2 pick the read chunk size, bit 3
# asks for recorded ranges) and a signature, made once with throwaway keys
# (1024-bit RSA, nothing of them kept) and committed as files, because
# signing needs openssl and osslsigncode and a new key each time:
#   root (self-signed CA), leaf (code signing) and tsa (time stamping), both
#   issued by root; a.ps1 holds 'Write-Host "seed"\r\n'.
#   authenticode-timestamped: osslsigncode sign -h sha256 -certs leaf+root
#       -TSA-certs tsa+root -TSA-key tsa.key -TSA-time 1700000000, then
#       osslsigncode extract-signature; flag 0x0F
#   authenticode: the same with -h sha1, -certs leaf only, no time stamp; 0x0A
#   cms: openssl cms -sign -binary -nodetach -md sha256 of "content"; 0x05
#   certs-only: openssl crl2pkcs7 -nocrl of leaf+root (no signer); 0x03
# The near misses and the DER target's seeds below are derived from them.
PKCS7 = os.path.join(ROOT, 'codesign', 'corpus', 'codesign_pkcs7_fuzz')


def signature(name):
    with open(os.path.join(PKCS7, name), 'rb') as f:
        return f.read()[1:]


def der(tag, body):
    n = len(body)
    if n < 0x80:
        length = u8(n)
    else:
        digits = n.to_bytes((n.bit_length() + 7) // 8, 'big')
        length = u8(0x80 | len(digits)) + digits
    return u8(tag) + length + body


def der_children(data):
    """The (tag, whole element, body) triples of a run of DER elements."""
    out, i = [], 0
    while i < len(data):
        tag, length, first = data[i], data[i + 1], i
        i += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[i:i + count], 'big')
            i += count
        out.append((tag, data[first:i + length], data[i:i + length]))
        i += length
    return out


def first_certificate(content_info):
    # ContentInfo { type, [0] { SignedData { ..., [0] certificates, ... } } }
    _, _, body = der_children(content_info)[0]
    _, _, wrapped = der_children(body)[1]
    _, _, signed_data = der_children(wrapped)[0]
    for tag, _, certificates in der_children(signed_data):
        if tag == 0xA0:
            return der_children(certificates)[0][1]
    raise ValueError('no certificate')


timestamped = signature('authenticode-timestamped')
write('codesign', 'codesign_pkcs7_fuzz', {
    'truncated': u8(0x0F) + timestamped[:len(timestamped) // 2],
})

OID_SHA256 = der(0x06, bytes.fromhex('608648016503040201'))
times = der(0x30, der(0x17, b'260101120000Z') + der(0x18, b'20260101120000Z') +
            der(0x18, b'20260101120000.5Z') +
            der(0x31, der(0x02, b'\x01\x00') + OID_SHA256 + der(0x01, b'\xff') + der(0x05, b'')) +
            der(0x04, der(0x30, der(0x0C, 'Grüße'.encode()))) + der(0x03, b'\x00\xa5') +
            der(0xA0, der(0x18, b'19991231235959Z')))
write('codesign', 'codesign_der_fuzz', {
    'certificate': u8(0x02) + first_certificate(signature('certs-only')),
    'signature': u8(0x06) + signature('cms'),
    'times': u8(0x00) + times,
    'long-form': u8(0x01) + der(0x30, der(0x04, b'x' * 300) + der(0x17, b'491231235959Z')),
    'bad-times': u8(0x00) + der(0x30, der(0x17, b'2613011200Z') + der(0x18, b'20261301120000+0100')),
    'indefinite': u8(0x00) + b'\x30\x80' + der(0x02, b'\x05') + b'\x00\x00',
    'huge-length': u8(0x00) + b'\x30\x84\xff\xff\xff\xf0' + der(0x05, b''),
})
