#!/usr/bin/env python3
# Writes the corpora of the link's session fuzzers: tests/terminal/driver-corpus,
# scripts of the terminal's side of a session and of ways it goes wrong, in the
# input format DriverFuzz.cpp describes; tests/terminal/server-corpus, the PC's
# side in the format of ServerFuzz.cpp. The fuzzers log in and seal; a script
# says only what is sent, so the same script serves a sealed session and a
# serial line. Arguments: the two folders, else those beside this file.
import os, sys

SEALED, SERIAL, SCRIPTED_HELLO, SCRIPTED_PROOF = 0, 1, 2, 3
SILENT = 0x80
REPLY, CHUNK, ALIVE, TYPED, RAW, DONE, AGAIN, PIECE = range(8)
IN_CLEAR, ALTERED, SKIPPED = 1, 2, 3


def uv(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7f) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def sv(v):
    return uv(((v << 1) ^ (v >> 31)) & 0xffffffff)


def ok(*rest):
    return sv(0) + b''.join(rest)


def frame(kind, payload=b'', seq=0, op=0, other=False, fault=0, cut=None, type_=None):
    long = len(payload) > 255
    tag = kind | (0x08 if other else 0) | (fault << 4) | (0x40 if long else 0) | (0x80 if cut is not None else 0)
    out = bytes([tag]) + (bytes([type_]) if kind == TYPED else b'') + bytes([seq & 0xff, op])
    out += bytes([len(payload) & 0xff, len(payload) >> 8]) if long else bytes([len(payload)])
    out += payload
    if cut is not None:
        out += bytes([cut])
    return out


def reply(payload=ok(), **kw):
    return frame(REPLY, payload, **kw)


def chunk(payload, **kw):
    return frame(CHUNK, payload, **kw)


def alive(records=0, **kw):
    return frame(ALIVE, uv(records), **kw)


def raw(b):
    return bytes([RAW, len(b)]) + b


def done(silent=False):
    return bytes([DONE | (0x08 if silent else 0)])


def piece(exponent):
    return bytes([PIECE, exponent])


def again():
    return bytes([AGAIN])


def script(login, exponent, blocks, silent=False, password=0x11):
    # Each block answers one request, in the driver's order.
    first = login | ((exponent % 13) << 2) | (SILENT if silent else 0)
    return bytes([first, password]) + done().join(b''.join(block) for block in blocks)


PUNCHES = bytes.fromhex('f2030ec01f060a1c9601ff0301020305c11f1409da018701')  # two punches
USERS = bytes.fromhex('01021d02140a09')  # two users
LOG = bytes.fromhex('a81f0612d41f02040608')  # one entry
RECORD = bytes.fromhex('0601030201feffffff0f')  # finger 3, value -1, three values

# A whole session, request by request: SetTerminalEnabled 0, LoadPunchRecords,
# FinishPunchCollection, ReadEnrolledRecord, LoadUserList, LoadOperationLog,
# SetStandardMessage, SetTerminalEnabled -1.
SESSION = [
    [reply()],
    [chunk(PUNCHES), reply(ok(uv(2)))],
    [reply()],
    [reply(ok(RECORD))],
    [chunk(USERS), reply(ok(uv(2)))],
    [chunk(LOG), reply(ok(uv(1)))],
    [reply()],
    [reply()],
]


def session_with(i, block):
    blocks = [list(b) for b in SESSION]
    blocks[i] = block
    return blocks


inputs = {
    'session': script(SEALED, 12, SESSION),
    'session-bytewise': script(SEALED, 0, SESSION),
    'session-serial': script(SERIAL, 4, SESSION),
    'session-other-password': script(SEALED, 5, SESSION, password=0xc3),
    'two-chunks': script(SEALED, 6, session_with(1, [chunk(PUNCHES), chunk(PUNCHES), reply(ok(uv(4)))])),
    'empty-lists': script(SEALED, 7, session_with(1, [reply(ok(uv(0)))])[:4] + [[reply(ok(uv(0)))]] * 2 + SESSION[6:]),
    'long-record': script(SEALED, 9, session_with(3, [reply(ok(sv(3), sv(7), uv(200), bytes(range(1, 101)) * 2))])),
    'short-list': script(SEALED, 5, session_with(1, [chunk(PUNCHES), reply(ok(uv(5)))])),
    'chunk-malformed': script(SEALED, 5, session_with(1, [chunk(b'\xff\xff\xff'), reply(ok(uv(1)))])),
    'chunk-for-reply': script(SEALED, 5, session_with(0, [chunk(PUNCHES), reply()])),
    'refused': script(SEALED, 6, [[reply()], [reply(sv(6))], [reply(sv(5))], [reply(sv(4))],
                                  [reply(sv(8))], [reply(sv(7))], [reply(sv(2))], [reply()]]),
    'reply-garbled': script(SEALED, 6, session_with(3, [reply(ok(b'\x80'))])),
    # Answers to another request, another operation, another terminal, and
    # the PC's own direction, before the right one.
    'wrong-sequence': script(SEALED, 7, session_with(0, [reply(seq=1), reply(seq=-1), reply(op=17),
                                                         reply(other=True), frame(TYPED, ok(), type_=1), reply()])),
    'alive-then-answer': script(SEALED, 3, session_with(1, [alive(0), alive(1), chunk(PUNCHES), alive(2),
                                                            reply(ok(uv(2)))])),
    'alive-malformed': script(SEALED, 4, session_with(0, [frame(ALIVE, b'\x80'), reply()])),
    'alive-only': script(SEALED, 5, session_with(0, [alive(k) for k in range(40)] + [done(True)]), silent=True),
    # The seal broken: a frame in the clear, one altered under good
    # checksums, one skipped, one replayed, one cut short.
    'sealed-in-clear': script(SEALED, 4, session_with(0, [reply(fault=IN_CLEAR), reply()])),
    'sealed-altered': script(SEALED, 4, session_with(1, [chunk(PUNCHES, fault=ALTERED), reply(ok(uv(2)))])),
    'sealed-skipped': script(SEALED, 4, session_with(2, [reply(fault=SKIPPED)])),
    'sealed-replayed': script(SEALED, 4, session_with(1, [chunk(PUNCHES), again(), reply(ok(uv(4)))])),
    'sealed-cut': script(SEALED, 4, session_with(0, [reply(cut=9), reply()])),
    # A frame in the clear cut short is only garbage before the next sealed
    # frame; a replay with nothing sent yet replays nothing.
    'sealed-after-clear-garbage': script(SEALED, 12, session_with(0, [reply(fault=IN_CLEAR, cut=3), reply()])),
    'replay-nothing': script(SEALED, 12, session_with(0, [again(), reply()])),
    'sealed-late-reply': script(SEALED, 4, session_with(1, [reply(seq=-1), chunk(PUNCHES), reply(ok(uv(2)))])),
    # Bytes that are no frame, amid a sealed session and on a line.
    'garbage': script(SEALED, 3, session_with(0, [raw(b'\x00\xa6\x02\x01\x03\x12\x00' + bytes(8)), reply()])),
    'garbage-serial': script(SERIAL, 3, session_with(0, [raw(b'ORVL\xa6\xa6\x02'), reply()])),
    'pieces': script(SEALED, 0, [[piece(3), reply()], [piece(0), chunk(PUNCHES), piece(12), reply(ok(uv(2)))]]
                     + SESSION[2:]),
    # Silence with the link open: right after the login, inside a chunk,
    # before the Finish's answer, after a sign of life.
    'silent-after-login': script(SEALED, 4, [], silent=True),
    'silent-in-chunk': script(SEALED, 2, session_with(1, [chunk(PUNCHES, cut=12), done(True)]), silent=True),
    'silent-before-finish': script(SEALED, 4, SESSION[:2] + [[done(True)]], silent=True),
    'silent-after-alive': script(SEALED, 4, session_with(1, [alive(3), done(True)]), silent=True),
    'down-in-list': script(SEALED, 4, session_with(1, [chunk(PUNCHES)])[:2]),
    # The script answers the hello: an older terminal (its answer, or a hello
    # it finds out of shape), a newer one, a refusal, a line's
    # answer on TCP (a downgrade), a share out of shape, silence.
    'hello-old-version': script(SCRIPTED_HELLO, 4, [[reply(ok(uv(3), b'\x00', bytes(16)))]]),
    'hello-refused': script(SCRIPTED_HELLO, 4, [[reply(sv(8))]]),
    'hello-other-version': script(SCRIPTED_HELLO, 4, [[reply(sv(5))]]),
    'hello-out-of-shape': script(SCRIPTED_HELLO, 4, [[reply(sv(4))]]),
    'hello-downgrade': script(SCRIPTED_HELLO, 4, [[reply(ok(uv(4), b'\x00'))]] + SESSION),
    'hello-bad-share': script(SCRIPTED_HELLO, 4, [[reply(ok(uv(4), b'\x01', bytes(48)))], [reply(ok(bytes(32)))]]),
    'hello-short-share': script(SCRIPTED_HELLO, 4, [[reply(ok(uv(4), b'\x01', bytes(20)))]]),
    'hello-alive-then-silent': script(SCRIPTED_HELLO, 4, [[alive(0), done(True)]], silent=True),
    # The script answers the proof: a wrong password, another PC in, a
    # terminal that cannot show it knows the password, silence.
    'proof-wrong-password': script(SCRIPTED_PROOF, 4, [[reply(sv(4))]]),
    'proof-multiuser': script(SCRIPTED_PROOF, 4, [[reply(sv(8))]]),
    'proof-wrong-tag': script(SCRIPTED_PROOF, 4, [[reply(ok(bytes(range(32))))]] + SESSION),
    'proof-short-tag': script(SCRIPTED_PROOF, 4, [[reply(ok(bytes(12)))]]),
    'proof-silent': script(SCRIPTED_PROOF, 4, [[alive(0), done(True)]], silent=True),
}


# ---------------------------------------------------------------- server

S_REQUEST, S_RAW, S_TURNS, S_PIECE = range(4)
S_SEALED, S_SERIAL, S_NO_LOGIN = 0, 1, 2


def req(op, payload=b'', seq=0, other=False, fault=0, type_=None, cut=None):
    long = len(payload) > 255
    tag = S_REQUEST | (0x04 if other else 0) | (fault << 3) | (0x20 if type_ is not None else 0) \
        | (0x40 if long else 0) | (0x80 if cut is not None else 0)
    out = bytes([tag]) + (bytes([type_]) if type_ is not None else b'') + bytes([seq & 0xff, op])
    out += bytes([len(payload) & 0xff, len(payload) >> 8]) if long else bytes([len(payload)])
    out += payload
    if cut is not None:
        out += bytes([cut])
    return out


def pc(mode, exponent, records, password=0x11):
    return bytes([mode | ((exponent % 13) << 2), password]) + b''.join(records)


def text(b):
    return uv(len(b)) + b


OPERATIONS = [
    req(18, sv(0)),
    req(13),
    req(33, uv(2)),
    req(4, sv(7) + sv(0) + sv(0)),
    req(5, sv(7) + sv(0) + sv(0) + sv(3) + sv(-1) + uv(3) + sv(1) + sv(-2) + sv(300)),
    req(4, sv(7) + sv(0) + sv(0)),
    req(6, sv(7) + sv(0) + sv(0)),
    req(19, sv(7) + sv(0) + sv(0) + sv(0)),
    req(36, sv(1) + sv(7) + sv(0) + text(b'Bom dia')),
    req(38, sv(1) + text(b'Oi')),
    req(25),
    req(11),
    req(34),
    req(106, sv(2026) + sv(12) + sv(19) + sv(8) + sv(30) + sv(0)),
    req(28),
    req(18, sv(-1)),
    req(45),
]

server_inputs = {
    'operations': pc(S_SEALED, 12, OPERATIONS),
    'operations-bytewise': pc(S_SEALED, 0, OPERATIONS),
    'operations-serial': pc(S_SERIAL, 5, OPERATIONS),
    'operations-other-password': pc(S_SEALED, 7, OPERATIONS, password=0xa0),
    # Payloads out of shape: short, long, a text past its bound, an opcode
    # the terminal does not have, a second hello in session.
    'payloads-bad': pc(S_SEALED, 12, [req(18), req(18, sv(0) + b'\x00'), req(33, b'\xff\xff\xff\xff\xff\xff'),
                                      req(38, sv(1) + uv(5000) + b'x' * 20), req(5, sv(1) * 5 + uv(70000)),
                                      req(77, b'\x01'), req(13, b'\x00'), req(44, b'\x01ORVL\x04\x04' + bytes(16))]),
    'seq-wrapping': pc(S_SEALED, 12, [req(18, sv(0), seq=-5), req(18, sv(0), seq=100), req(13, seq=1)]),
    # The seal broken: a request in the clear, altered, skipped, for another
    # terminal, of another type, cut short; then a good one, never served.
    'sealed-in-clear': pc(S_SEALED, 12, [req(18, sv(0), fault=IN_CLEAR), req(18, sv(0))]),
    'sealed-altered': pc(S_SEALED, 12, [req(18, sv(0)), req(13, fault=ALTERED), req(18, sv(0))]),
    'sealed-skipped': pc(S_SEALED, 12, [req(18, sv(0), fault=SKIPPED), req(18, sv(0))]),
    'sealed-other-terminal': pc(S_SEALED, 12, [req(18, sv(0), other=True), req(18, sv(0))]),
    'sealed-other-type': pc(S_SEALED, 12, [req(18, sv(0), type_=2), req(18, sv(0))]),
    'sealed-cut': pc(S_SEALED, 3, [req(13, cut=7), req(18, sv(0))]),
    'sealed-after-clear-garbage': pc(S_SEALED, 12, [req(18, sv(0), fault=IN_CLEAR, cut=0), req(13)]),
    'garbage': pc(S_SEALED, 12, [bytes([S_RAW, 9]) + b'\xa6\x01\x01\x05\x12\x00\x00\x00\x00', req(18, sv(0))]),
    'garbage-serial': pc(S_SERIAL, 12, [bytes([S_RAW, 5]) + b'ORVL\xa6', req(18, sv(0)), req(13)]),
    'turns-and-pieces': pc(S_SEALED, 2, [req(13), bytes([S_TURNS, 7, S_PIECE, 0]), req(25), bytes([S_PIECE, 12]),
                                         req(11)]),
    # No login: requests before any hello, a hello and a proof that cannot
    # be right, a proof without a hello.
    'no-login': pc(S_NO_LOGIN, 12, [req(18, sv(0)), req(13), req(44, b'\x01ORVL\x04\x04' + bytes(range(16))),
                                    req(44, b'\x02' + bytes(64)), req(18, sv(0))]),
    'no-login-proof-first': pc(S_NO_LOGIN, 12, [req(44, b'\x02' + bytes(64)), req(13)]),
    'no-login-old-hello': pc(S_NO_LOGIN, 12, [req(44, b'\x01ORVL\x03\x03' + bytes(16)), req(13)]),
    'no-login-bad-hello': pc(S_NO_LOGIN, 12, [req(44, b'\x01ORVX\x04\x04'), req(44, b'\x01ORVL\x04\x04'), req(45)]),
}


def write(folder, corpus):
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    for name, data in corpus.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


here = os.path.dirname(os.path.abspath(__file__))
write(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, 'driver-corpus'), inputs)
write(sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, 'server-corpus'), server_inputs)
