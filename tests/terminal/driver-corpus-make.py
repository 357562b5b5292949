#!/usr/bin/env python3
# Writes the driver fuzzer's corpus (tests/terminal/driver-corpus): a terminal's
# side of a whole session, and ways it goes wrong. Byte 0 of each input picks
# the piece size (low seven bits) and whether the link stays open and silent
# once the bytes run out (high bit).
import os, struct, sys

def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7f) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)

def fletcher16(b):
    a = c = 0
    for x in b:
        a = (a + x) % 255
        c = (c + a) % 255
    return (c << 8) | a

def adler32(b):
    a, c = 1, 0
    for x in b:
        a = (a + x) % 65521
        c = (c + a) % 65521
    return (c << 16) | a

REPLY, CHUNK, ALIVE = 2, 3, 4

def frame(kind, seq, op, payload, terminal=1):
    head = bytes([0xA6, kind]) + varint(terminal) + varint(seq) + varint(op) + varint(len(payload))
    head += struct.pack('<H', fletcher16(head))
    body = head + payload
    return body + struct.pack('<I', adler32(body))

def ok(*rest):
    return b'\x00' + b''.join(rest)

HELLO = frame(REPLY, 1, 44, ok(varint(3), b'\x00', bytes(16)))
PUNCHES = bytes.fromhex('f2030ec01f060a1c9601ff0301020305c11f1409da018701')
USERS = bytes.fromhex('01021d02140a09')
LOG = bytes.fromhex('a81f0612d41f02040608')
SESSION = [
    HELLO,
    frame(REPLY, 2, 18, ok()),
    frame(CHUNK, 3, 13, PUNCHES),
    frame(REPLY, 3, 13, ok(varint(2))),
    frame(REPLY, 4, 33, ok()),
    frame(REPLY, 5, 4, bytes.fromhex('000601030201feffffff0f')),
    frame(CHUNK, 6, 25, USERS),
    frame(REPLY, 6, 25, ok(varint(2))),
    frame(CHUNK, 7, 11, LOG),
    frame(REPLY, 7, 11, ok(varint(1))),
    frame(REPLY, 8, 38, ok()),
    frame(REPLY, 9, 18, ok()),
]
SILENT = 0x80

inputs = {
    'session': (4, SESSION),
    'session-bytewise': (0, SESSION),
    'short-list': (5, SESSION[:3] + [frame(REPLY, 3, 13, ok(varint(5)))]),
    'refused': (6, [HELLO, frame(REPLY, 2, 18, ok()), frame(REPLY, 3, 13, b'\x06'), frame(REPLY, 4, 33, b'\x0a')]),
    'wrong-sequence': (7, [HELLO, frame(REPLY, 3, 18, ok()), frame(REPLY, 2, 17, ok()), frame(REPLY, 2, 18, ok())]),
    # Version 2 answers a hello it cannot have been sent.
    'old-version': (4, [frame(REPLY, 1, 44, ok(varint(2), b'\x00', bytes(16)))] + SESSION[1:]),
    # Signs of life before the answers, one with a count, one out of shape.
    'alive-then-answer': (3, [HELLO, frame(ALIVE, 2, 18, varint(0)), frame(REPLY, 2, 18, ok()),
                              frame(ALIVE, 3, 13, varint(1)), frame(ALIVE, 3, 13, varint(2))] + SESSION[2:]),
    'alive-malformed': (4, [HELLO, frame(ALIVE, 2, 18, b'\x80')] + SESSION[1:]),
    # Silence with the link open: after the hello, inside a chunk, between
    # a list and the Finish, and a terminal that only says it is working.
    'silent-after-hello': (SILENT | 4, [HELLO]),
    'silent-in-chunk': (SILENT | 2, SESSION[:2] + [frame(CHUNK, 3, 13, PUNCHES)[:12]]),
    'silent-before-finish': (SILENT | 4, SESSION[:4]),
    'alive-only': (SILENT | 5, [HELLO] + [frame(ALIVE, 2, 18, varint(k)) for k in range(40)]),
    'alive-for-hello': (SILENT | 4, [frame(ALIVE, 1, 44, varint(0))]),
}

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'driver-corpus')
os.makedirs(folder, exist_ok=True)
for name, (first, frames) in inputs.items():
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(bytes([first]) + b''.join(frames))
