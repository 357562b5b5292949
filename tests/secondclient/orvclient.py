#!/usr/bin/env python3
"""A second PC of the terminal link, apart from the suite's own driver.

    orvclient.py collect --host H --port P --terminal N --password W --out FILE
                         [--timeout SECONDS]
    orvclient.py selftest

`collect` logs in over TCP, disables the terminal, loads its punches,
appends one line a punch to FILE as OrvRegistros writes registros.txt,
finishes the collection with the count, enables the terminal and closes.
`selftest` checks the cryptography and the framing against the published
example values. Exit status 0 on success, 1 on any failure, 2 on a bad
command line.

Debian's python3 and libsodium only (ctypes): python3-nacl lacks the
ristretto255 group operations the login needs.
"""

import argparse
import ctypes
import hashlib
import hmac
import os
import socket
import sys
import zlib

SYNC = 0xA6
REQUEST, REPLY, CHUNK, ALIVE = 1, 2, 3, 4
OP_OPEN, OP_CLOSE, OP_ENABLE, OP_LOAD_PUNCHES, OP_FINISH = 44, 45, 18, 13, 33
VERSION = 4
MAX_PAYLOAD = 1 << 20
TAG_BYTES = 16
PUNCH_FIELDS = 9
MAX_CHUNK_RECORDS = 4096
MAX_LIST_RECORDS = 4194304
MAX_LIST_BYTES = 32 << 20

STATUS_NAMES = {
    1: "ERR_COMPORT_ERROR", 2: "ERR_WRITE_FAIL", 3: "ERR_READ_FAIL", 4: "ERR_INVALID_PARAM",
    5: "ERR_NON_CARRYOUT", 6: "ERR_LOG_END", 7: "ERR_MEMORY", 8: "ERR_MULTIUSER",
}


class LinkError(Exception):
    """A failure the user is told about; the run then ends with status 1."""


class Refused(LinkError):
    """The terminal answered a request with a status other than 0."""

    def __init__(self, what, status):
        super().__init__("the terminal refused %s: status %d (%s)" % (what, status, status_name(status)))
        self.status = status


def status_name(status):
    return STATUS_NAMES.get(status, "unknown")


# --- libsodium -------------------------------------------------------------

class Sodium:
    def __init__(self):
        try:
            self.lib = ctypes.CDLL("libsodium.so.23")
        except OSError as e:
            raise LinkError("cannot load libsodium (libsodium23): %s" % e)
        if self.lib.sodium_init() < 0:
            raise LinkError("libsodium failed to initialise")
        L = self.lib
        u8p, ull = ctypes.c_char_p, ctypes.c_ulonglong
        L.crypto_core_ristretto255_from_hash.argtypes = [u8p, u8p]
        L.crypto_core_ristretto255_is_valid_point.argtypes = [u8p]
        L.crypto_core_ristretto255_scalar_random.argtypes = [u8p]
        L.crypto_core_ristretto255_scalar_random.restype = None
        L.crypto_scalarmult_ristretto255.argtypes = [u8p, u8p, u8p]
        L.crypto_aead_chacha20poly1305_ietf_encrypt.argtypes = [
            u8p, ctypes.POINTER(ull), u8p, ull, u8p, ull, u8p, u8p, u8p]
        L.crypto_aead_chacha20poly1305_ietf_decrypt.argtypes = [
            u8p, ctypes.POINTER(ull), u8p, u8p, ull, u8p, ull, u8p, u8p]
        L.randombytes_buf.argtypes = [u8p, ctypes.c_size_t]
        L.randombytes_buf.restype = None

    def random(self, n):
        buf = ctypes.create_string_buffer(n)
        self.lib.randombytes_buf(buf, n)
        return buf.raw

    def from_hash(self, h64):
        out = ctypes.create_string_buffer(32)
        if self.lib.crypto_core_ristretto255_from_hash(out, h64) != 0:
            raise LinkError("ristretto255 element derivation failed")
        return out.raw

    def is_valid_point(self, p):
        return len(p) == 32 and self.lib.crypto_core_ristretto255_is_valid_point(p) == 1

    def scalar_random(self):
        out = ctypes.create_string_buffer(32)
        self.lib.crypto_core_ristretto255_scalar_random(out)
        return out.raw

    def scalarmult(self, scalar, point):
        """scalar * point, or None when point does not decode or the product is the identity."""
        out = ctypes.create_string_buffer(32)
        if self.lib.crypto_scalarmult_ristretto255(out, scalar, point) != 0:
            return None
        return out.raw

    def seal(self, key, n, ad, plain):
        out = ctypes.create_string_buffer(len(plain) + TAG_BYTES)
        out_len = ctypes.c_ulonglong(0)
        if self.lib.crypto_aead_chacha20poly1305_ietf_encrypt(
                out, ctypes.byref(out_len), plain, len(plain), ad, len(ad), None, nonce_of(n), key) != 0:
            raise LinkError("sealing a frame failed")
        return out.raw[:out_len.value]

    def open(self, key, n, ad, sealed):
        """The plain payload, or None when the frame does not open."""
        if len(sealed) < TAG_BYTES:
            return None
        out = ctypes.create_string_buffer(max(1, len(sealed) - TAG_BYTES))
        out_len = ctypes.c_ulonglong(0)
        if self.lib.crypto_aead_chacha20poly1305_ietf_decrypt(
                out, ctypes.byref(out_len), None, sealed, len(sealed), ad, len(ad), nonce_of(n), key) != 0:
            return None
        return out.raw[:out_len.value]


def nonce_of(n):
    return b"\x00" * 4 + n.to_bytes(8, "little")


# --- numbers on the wire ---------------------------------------------------

def uv(n):
    if not 0 <= n <= 0xFFFFFFFF:
        raise ValueError("uv out of range: %d" % n)
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def zigzag(v):
    v &= 0xFFFFFFFF
    signed = v - (1 << 32) if v & 0x80000000 else v
    return ((signed << 1) ^ (signed >> 31)) & 0xFFFFFFFF


def unzigzag(z):
    v = (z >> 1) ^ (-(z & 1) & 0xFFFFFFFF)
    return v - (1 << 32) if v & 0x80000000 else v


def sv(v):
    return uv(zigzag(v))


def int32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


class Malformed(Exception):
    pass


class Reader:
    """Reads a payload's fields; any shortage, bad varint or leftover is Malformed."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def uv(self):
        value = 0
        for i in range(5):
            if self.pos >= len(self.data):
                raise Malformed("payload cut short in a varint")
            b = self.data[self.pos]
            self.pos += 1
            if i == 4 and b > 0x0F:
                raise Malformed("varint's fifth byte above 0x0f")
            value |= (b & 0x7F) << (7 * i)
            if not b & 0x80:
                return value
        raise Malformed("varint longer than five bytes")

    def sv(self):
        return unzigzag(self.uv())

    def u8(self):
        if self.pos >= len(self.data):
            raise Malformed("payload cut short")
        self.pos += 1
        return self.data[self.pos - 1]

    def take(self, n):
        if self.pos + n > len(self.data):
            raise Malformed("payload cut short")
        self.pos += n
        return self.data[self.pos - n:self.pos]

    def at_end(self):
        return self.pos == len(self.data)

    def rest(self):
        return len(self.data) - self.pos

    def end(self):
        if not self.at_end():
            raise Malformed("%d bytes left over in the payload" % self.rest())


def fletcher16(data):
    a = b = 0
    for x in data:
        a = (a + x) % 255
        b = (b + a) % 255
    return (b << 8) | a


def header_of(ftype, terminal, seq, op, length):
    head = bytes([SYNC, ftype]) + uv(terminal) + uv(seq) + uv(op) + uv(length)
    return head + fletcher16(head).to_bytes(2, "little")


def frame_of(header, payload):
    body = header + payload
    return body + zlib.adler32(body).to_bytes(4, "little")


# --- the login -------------------------------------------------------------

DSI = b"CPaceRistretto255"
DSI_ISK = b"CPaceRistretto255_ISK"


def prepend_len(s):
    return uv(len(s)) + s


def lv_cat(*parts):
    return b"".join(prepend_len(p) for p in parts)


def password_text(password):
    """PRS: the password as a signed 32-bit number in decimal."""
    try:
        value = int(str(password).strip(), 10)
    except ValueError:
        raise LinkError("the password must be a whole number, got %r" % password)
    if not -(1 << 31) <= value < (1 << 31):
        raise LinkError("the password must be a 32-bit signed number, got %s" % password)
    return str(value).encode("ascii")


def channel_identifier(terminal, preamble):
    return lv_cat(b"OrvLink", b"initiator PC", b"responder terminal",
                  terminal.to_bytes(4, "little"), preamble)


def generator(sodium, prs, ci, sid):
    len_zpad = max(0, 128 - len(prepend_len(prs)) - len(prepend_len(DSI)) - 1)
    gen_str = lv_cat(DSI, prs, b"\x00" * len_zpad, ci, sid)
    return sodium.from_hash(hashlib.sha512(gen_str).digest())


class Login:
    """The initiator's side: message 3 from message 2, then the check of message 4."""

    def __init__(self, sodium, prs, ci, nonce_pc, nonce_t, yb_share, ya=None):
        self.sid = nonce_pc + nonce_t
        self.g = generator(sodium, prs, ci, self.sid)
        ya = ya if ya is not None else sodium.scalar_random()
        self.Ya = sodium.scalarmult(ya, self.g)
        if self.Ya is None:
            raise LinkError("the login's own share came out invalid")
        self.K = sodium.scalarmult(ya, yb_share)
        if self.K is None:
            raise LinkError("the terminal's share Yb is not a valid element")
        self.isk = hashlib.sha512(lv_cat(DSI_ISK, self.sid, self.K)
                                  + lv_cat(self.Ya, b"") + lv_cat(yb_share, b"")).digest()
        self.mac_key = hashlib.sha512(b"CPaceMac" + self.sid + self.isk).digest()
        self.Ta = hmac.new(self.mac_key, lv_cat(self.Ya, b""), hashlib.sha512).digest()[:32]
        self.Tb = hmac.new(self.mac_key, lv_cat(yb_share, b""), hashlib.sha512).digest()[:32]
        self.key_pc_to_terminal = hmac.new(self.isk, b"OrvLink key PC to terminal", hashlib.sha512).digest()[:32]
        self.key_terminal_to_pc = hmac.new(self.isk, b"OrvLink key terminal to PC", hashlib.sha512).digest()[:32]


# --- the link --------------------------------------------------------------

class Frame:
    def __init__(self, ftype, terminal, seq, op, header, payload):
        self.type, self.terminal, self.seq, self.op = ftype, terminal, seq, op
        self.header, self.payload = header, payload


class Link:
    def __init__(self, sodium, host, port, terminal, timeout, sock=None):
        self.sodium, self.terminal, self.timeout = sodium, terminal, timeout
        self.buf = bytearray()
        self.seq = 0
        self.keys = None  # (to terminal, to PC) once logged in
        self.sent = self.received = 0
        if sock is not None:
            self.sock = sock
            return
        try:
            self.sock = socket.create_connection((host, port), timeout=timeout)
        except OSError as e:
            raise LinkError("cannot connect to %s:%d: %s" % (host, port, e))
        self.sock.settimeout(timeout)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def next_seq(self):
        self.seq = self.seq % 65535 + 1
        return self.seq

    def send(self, seq, op, payload):
        length = len(payload) + (TAG_BYTES if self.keys else 0)
        header = header_of(REQUEST, self.terminal, seq, op, length)
        if self.keys:
            payload = self.sodium.seal(self.keys[0], self.sent, header, payload)
            self.sent += 1
        try:
            self.sock.sendall(frame_of(header, payload))
        except socket.timeout:
            raise LinkError("timed out sending a request to the terminal")
        except OSError as e:
            raise LinkError("the link dropped while sending: %s" % e)

    def fill(self, what):
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            # A terminal answers no frame for another number: at the hello
            # silence is most often a wrong terminal number.
            hint = " (is the terminal number right?)" if what == "the hello" else ""
            raise LinkError("timed out after %g s waiting for the terminal's answer to %s%s"
                            % (self.timeout, what, hint))
        except OSError as e:
            raise LinkError("the link dropped while waiting for %s: %s" % (what, e))
        if not data:
            raise LinkError("the terminal closed the link while we waited for %s" % what)
        self.buf += data

    def read_frame(self, what):
        """The next frame off the link, whole and checked; anything else ends the link."""
        def need(n):
            while len(self.buf) < n:
                self.fill(what)

        need(1)
        if self.buf[0] != SYNC:
            raise LinkError("garbled answer to %s: byte 0x%02x where a frame should start" % (what, self.buf[0]))
        need(2)
        ftype = self.buf[1]
        if not 1 <= ftype <= 4:
            raise LinkError("garbled answer to %s: frame type %d" % (what, ftype))
        pos = 2
        numbers = []
        for _ in range(4):
            value = 0
            for i in range(5):
                need(pos + 1)
                b = self.buf[pos]
                pos += 1
                if i == 4 and b > 0x0F:
                    raise LinkError("garbled answer to %s: malformed varint in the header" % what)
                value |= (b & 0x7F) << (7 * i)
                if not b & 0x80:
                    break
            else:
                raise LinkError("garbled answer to %s: malformed varint in the header" % what)
            numbers.append(value)
        terminal, seq, op, length = numbers
        if seq > 65535 or op > 65535 or length > MAX_PAYLOAD:
            raise LinkError("garbled answer to %s: header out of bounds" % what)
        need(pos + 2)
        check = int.from_bytes(self.buf[pos:pos + 2], "little")
        if check != fletcher16(self.buf[:pos]):
            raise LinkError("garbled answer to %s: the header check does not match" % what)
        pos += 2
        header = bytes(self.buf[:pos])
        need(pos + length + 4)
        payload = bytes(self.buf[pos:pos + length])
        checksum = int.from_bytes(self.buf[pos + length:pos + length + 4], "little")
        if checksum != zlib.adler32(self.buf[:pos + length]):
            raise LinkError("garbled answer to %s: the checksum does not match" % what)
        del self.buf[:pos + length + 4]
        if self.keys:
            plain = self.sodium.open(self.keys[1], self.received, header, payload)
            if plain is None:
                raise LinkError("a sealed frame from the terminal did not open (altered, replayed or out of order)")
            self.received += 1
            payload = plain
        return Frame(ftype, terminal, seq, op, header, payload)

    def answer(self, seq, op, what, on_chunk=None):
        """Frames up to the reply to request (seq, op); chunks go to on_chunk."""
        while True:
            f = self.read_frame(what)
            if f.type == REQUEST or f.terminal != self.terminal or f.seq != seq or f.op != op:
                continue  # another PC's request or a late answer: not ours
            if f.type == REPLY:
                return f
            if f.type == CHUNK:
                if on_chunk is None:
                    raise LinkError("garbled answer to %s: a list chunk where none was asked for" % what)
                on_chunk(f.payload)
            # A sign of life only says the terminal is still at work.

    def request(self, op, payload, what, on_chunk=None):
        """Sends one request and returns a Reader past a status of 0."""
        seq = self.next_seq()
        self.send(seq, op, payload)
        reply = self.answer(seq, op, what, on_chunk)
        r = Reader(reply.payload)
        try:
            status = r.sv()
        except Malformed as e:
            raise LinkError("garbled answer to %s: %s" % (what, e))
        if status != 0:
            raise Refused(what, status)
        return r


def login(link, sodium, terminal, prs, nonce_pc=None, ya=None):
    # Fixed nonce and scalar are for known answers only.
    nonce_pc = nonce_pc if nonce_pc is not None else sodium.random(16)
    hello = bytes([1]) + b"ORVL" + uv(VERSION) + uv(VERSION) + nonce_pc
    try:
        r = link.request(OP_OPEN, hello, "the hello")
    except Refused as e:
        if e.status == 5:
            raise LinkError("the terminal speaks another version of the link (it refused version %d)" % VERSION)
        if e.status == 8:
            raise LinkError("another PC holds the terminal (ERR_MULTIUSER)")
        raise
    try:
        start = r.pos
        version = r.uv()
        login_byte = r.u8()
        answer_tail = r.data[start:r.pos]
    except Malformed as e:
        raise LinkError("garbled answer to the hello: %s" % e)
    if version != VERSION:
        raise LinkError("the terminal speaks version %d of the link; this PC speaks version %d" % (version, VERSION))
    if login_byte == 0:
        raise LinkError("the terminal answered without a login: refused, a TCP/IP peer must prove the password")
    if r.rest() != 48:
        raise LinkError("garbled answer to the hello: %d bytes where the login's 48 belong" % r.rest())
    nonce_t = r.take(16)
    yb_share = r.take(32)
    if not sodium.is_valid_point(yb_share):
        raise LinkError("garbled answer to the hello: the terminal's share is not a valid element")
    preamble = hello[:-16] + answer_tail
    ci = channel_identifier(terminal, preamble)
    state = Login(sodium, prs, ci, nonce_pc, nonce_t, yb_share, ya)
    try:
        r = link.request(OP_OPEN, bytes([2]) + state.Ya + state.Ta, "the password proof")
    except Refused as e:
        if e.status == 4:
            raise LinkError("wrong password: the terminal refused the login (ERR_INVALID_PARAM)")
        if e.status == 8:
            raise LinkError("another PC holds the terminal (ERR_MULTIUSER)")
        raise
    if r.rest() != 32:
        raise LinkError("the terminal did not prove it knows the password (answer of %d bytes)" % r.rest())
    if not hmac.compare_digest(r.take(32), state.Tb):
        raise LinkError("the terminal did not prove it knows the password (its tag is wrong)")
    link.keys = (state.key_pc_to_terminal, state.key_terminal_to_pc)


class PunchList:
    def __init__(self):
        self.records = []
        self.chunk_bytes = 0

    def add_chunk(self, payload):
        self.chunk_bytes += len(payload)
        if self.chunk_bytes > MAX_LIST_BYTES:
            raise LinkError("the punch list is past its bound of %d bytes" % MAX_LIST_BYTES)
        r = Reader(payload)
        prev = [0] * PUNCH_FIELDS
        count = 0
        try:
            while not r.at_end():
                mask = r.uv()
                if mask >> PUNCH_FIELDS:
                    raise Malformed("record mask 0x%x has a bit past the %d values" % (mask, PUNCH_FIELDS))
                for i in range(PUNCH_FIELDS):
                    if mask & (1 << i):
                        prev[i] = int32(prev[i] + r.sv())
                self.records.append(tuple(prev))
                count += 1
        except Malformed as e:
            raise LinkError("garbled punch list: %s" % e)
        if not 1 <= count <= MAX_CHUNK_RECORDS:
            raise LinkError("garbled punch list: a chunk of %d records" % count)
        if len(self.records) > MAX_LIST_RECORDS:
            raise LinkError("the punch list is past its bound of %d records" % MAX_LIST_RECORDS)


def field(value, width):
    """A date field as OrvRegistros writes it: zero-padded, or all nines when it does not fit."""
    if value < 0 or len(str(value)) > width:
        return "0" * width if width == 4 else "9" * width
    return str(value).zfill(width)


def line_of(terminal, record):
    _, user, _, _, year, month, day, hour, minute = record
    return "%s %s %s/%s/%s %s:%s\r\n" % (
        str(terminal).zfill(2), ("-" if user < 0 else "") + str(abs(user)).zfill(20), field(day, 2), field(month, 2),
        field(year, 4), field(hour, 2), field(minute, 2))


def append_lines(path, lines):
    data = "".join(lines).encode("ascii")
    fd = os.open(path, os.O_RDWR | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        size = os.fstat(fd).st_size
        # A last line the host left unended would swallow the first punch.
        last = os.pread(fd, 1, size - 1) if data and size else b"\n"
        if last != b"\n":
            data = (b"\n" if last == b"\r" else b"\r\n") + data
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)


def collect(args):
    sodium = Sodium()
    prs = password_text(args.password)
    if not 0 <= args.terminal <= 0xFFFFFFFF:
        raise LinkError("terminal number out of range: %d" % args.terminal)
    link = Link(sodium, args.host, args.port, args.terminal, args.timeout)
    try:
        login(link, sodium, args.terminal, prs)
        link.request(OP_ENABLE, sv(0), "SetTerminalEnabled(0)").end()
        try:
            punches = PunchList()
            r = link.request(OP_LOAD_PUNCHES, b"", "LoadPunchRecords", punches.add_chunk)
            try:
                count = r.uv()
                r.end()
            except Malformed as e:
                raise LinkError("garbled answer to LoadPunchRecords: %s" % e)
            if count != len(punches.records):
                raise LinkError("garbled punch list: the terminal counts %d records, %d came"
                                % (count, len(punches.records)))
            # On disk before the terminal is told: a crash now means these
            # punches come again, never that they are lost.
            # An empty list still leaves the file, as OrvRegistros does.
            try:
                append_lines(args.out, [line_of(args.terminal, rec) for rec in punches.records])
            except OSError as e:
                raise LinkError("cannot write %s: %s" % (args.out, e))
            link.request(OP_FINISH, uv(len(punches.records)), "FinishPunchCollection").end()
        except Refused:
            # The link still stands: leave the terminal usable before giving up.
            try:
                link.request(OP_ENABLE, sv(-1), "SetTerminalEnabled(-1)")
            except LinkError:
                pass
            raise
        link.request(OP_ENABLE, sv(-1), "SetTerminalEnabled(-1)").end()
        link.send(link.next_seq(), OP_CLOSE, b"")
    except Malformed as e:
        raise LinkError("garbled answer: %s" % e)
    finally:
        link.close()
    print("collected %d punches from terminal %d" % (len(punches.records), args.terminal))


# --- known answers ---------------------------------------------------------

def h(text):
    return bytes.fromhex("".join(text.split()))


TCP_HELLO = h("a6 01 05 01 2c 17 f0 73 01 4f 52 56 4c 04 04 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"
              "18 04 61 5b")
TCP_HELLO_ANSWER = h("a6 02 05 01 2c 33 0e 94 00 04 01 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f"
                     "90 50 1a 72 f3 fd c4 a9 8c 4e 67 96 b4 2c cc 1c 3a 13 c3 42 da db de 38 fd 35 42 97 95 f8 f2 16"
                     "52 14 dc ae")
SERIAL_HELLO_ANSWER = h("a6 02 05 01 2c 03 dd 64 00 04 00 23 02 a5 0e")
REFUSED_HELLO = h("a6 02 05 01 2c 01") + fletcher16(h("a6 02 05 01 2c 01")).to_bytes(2, "little") + h("0a 00 00 00 00")
PROOF = h("a6 01 05 02 2c 41 1c a0 02 f6 54 ea 68 61 44 1d 5d 00 07 b5 64 48 26 d8 18 28 4e 66 55 73 1a 5c 8c"
          "dd d5 06 9c 6f cf e8 32 8b e3 ab 62 17 f5 fb ea 0e 9d b1 17 47 8d a2 9f fa 59 0a e0 6b 99 f9 3e"
          "98 2f 62 02 ab 91 31 cb 34 20 a2 2c")
PROOF_ANSWER = h("a6 02 05 02 2c 21 fc 85 00 b0 6d a5 a2 9b 0b 99 63 68 12 5c 33 83 cb 5d 4d"
                 "06 3a 28 40 59 79 fc 2c b9 53 48 b1 98 b0 a9 55 72 10 2b 3d")
SEALED_SETCLOCK_REQUEST = h("a6 01 05 03 6a 17 31 f5 8d 35 a4 86 b5 db 5d a6 02 3f cd cd c3 fa 3f bc 77 29 07 f6"
                            "b6 00 66 22 0e 93 d1")
SEALED_SETCLOCK_REPLY = h("a6 02 05 03 6a 11 2c f4 00 87 cb 93 80 18 3b 21 b3 40 41 75 5a d2 83 ba 3a"
                          "71 09 89 6c")
SEALED_CLOSE = h("a6 01 05 04 2d 10 ed 77 71 a8 4c 1e 7e 83 cc c1 82 a0 68 e8 00 a3 e7 a1 00 0b 66 72")


def flip(frame, at):
    return frame[:at] + bytes([frame[at] ^ 0x01]) + frame[at + 1:]


def mend_adler(frame):
    return frame[:-4] + zlib.adler32(frame[:-4]).to_bytes(4, "little")


class ScriptedSocket:
    """Plays a terminal's answers, one per request sent, and keeps what was sent."""

    def __init__(self, answers):
        self.answers, self.sent, self.ready = list(answers), [], b""

    def sendall(self, data):
        self.sent.append(bytes(data))
        if self.answers:
            self.ready += self.answers.pop(0)

    def recv(self, n):
        data, self.ready = self.ready[:n], self.ready[n:]
        if not data:
            raise socket.timeout()
        return data

    def close(self):
        pass


def selftest(_args):
    sodium = Sodium()
    failures = []

    def expect(name, got, want):
        if got != want:
            failures.append("%s: got %s, want %s" % (name, got.hex() if isinstance(got, bytes) else got,
                                                     want.hex() if isinstance(want, bytes) else want))

    for n, enc in [(0, "00"), (127, "7f"), (128, "8001"), (300, "ac02"), (2026, "ea0f"),
                   (65535, "ffff03"), (4294967295, "ffffffff0f")]:
        expect("uv %d" % n, uv(n), h(enc))
        expect("uv %d back" % n, Reader(h(enc)).uv(), n)
    for v, z in [(0, 0), (-1, 1), (1, 2), (-2, 3), (2, 4), (2147483647, 4294967294), (-2147483648, 4294967295)]:
        expect("zigzag %d" % v, zigzag(v), z)
        expect("unzigzag %d" % z, unzigzag(z), v)
    expect("fletcher", fletcher16(h("a6 01 05 01 2c 17")).to_bytes(2, "little"), h("f0 73"))

    ya = h("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08")
    yb = h("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d")
    nonce_pc, nonce_t = bytes(range(16)), bytes(range(16, 32))
    sid = nonce_pc + nonce_t

    # The cryptography's own vectors, with a preamble of their own.
    ci = channel_identifier(5, h("014f52564c0303"))
    expect("CI", ci, h("074f72764c696e6b 0c696e69746961746f72205043 12726573706f6e646572207465726d696e616c"
                       "0405000000 07014f52564c0303"))
    g = generator(sodium, b"1234", ci, sid)
    expect("g", g, h("76d18b9aeab52e91e8826d4ed3ce8d7a97c1a6df8eeec6f21a9a54c0dbc16d41"))
    yb_share = sodium.scalarmult(yb, g)
    expect("Yb", yb_share, h("50f13e6d1815912cbddec516c3c0a42fdc61ac13df26f576219357fa157ffe73"))
    s = Login(sodium, b"1234", ci, nonce_pc, nonce_t, yb_share, ya)
    expect("Ya", s.Ya, h("aeda03d58a22c8b71e894aa36c62754cf49e3ed241b62d4267f271c2ff39cc63"))
    expect("K", s.K, h("6ecf849ddb9a0dbec3f038f2aed725341dcb0422ec100cbb475a927372fe1d64"))
    expect("ISK", s.isk, h("49440e0af167e0c3e06bd4b899b47de3905132b115b64b51e1ee4bdb4c9448ac"
                           "bc0557324ee3a6dda9be025179a963c41d8cd318593237b3e484dd863a5bef0b"))
    expect("mac_key", s.mac_key, h("c487ca454ed2cc047516bebe5d2d877662c1eb106737452790979115e8914db7"
                                   "90bdf81b6187c91e858cfc8a3ab086257f81403889fc1dd41f869b05ab628883"))
    expect("Ta", s.Ta, h("6d5a7bc87ffa5ff3ac125b21e2edfd4107c337002dd08ab2cb5d66e75e8bf4a7"))
    expect("Tb", s.Tb, h("455fdea59cb976db033820f78a7a14cc76b0444f3e93b7e39a8140d8c20a511b"))
    expect("key_pc_to_terminal", s.key_pc_to_terminal,
           h("4519d4ec73871792441de1589a32e7f4e15bef0ac1274d98eef67ae9b7bf57da"))
    expect("key_terminal_to_pc", s.key_terminal_to_pc,
           h("1ab298710716b9d8f664ab936d4c125b35340a95e8ee7459c34512acee7ee01f"))
    for key, n, ad, plain, sealed in [
            (s.key_pc_to_terminal, 0, "a601050d00", "", "c2650b1782142a170f2e025c193f39ca"),
            (s.key_pc_to_terminal, 1, "a6010602210100", "01", "2a93c5213b5ee10035322a7278d3bb1822"),
            (s.key_terminal_to_pc, 0, "a60305050d06", "1f8e4a0f1012",
             "83031c771da66ff4aa72aebf882cdb8e583e121f69d3")]:
        expect("seal n=%d" % n, sodium.seal(key, n, h(ad), h(plain)), h(sealed))
        expect("open n=%d" % n, sodium.open(key, n, h(ad), h(sealed)), h(plain))
        expect("open n=%d with the wrong count" % n, sodium.open(key, n + 1, h(ad), h(sealed)), None)

    # The link's own example session: hello, proof and sealed frames.
    hello = bytes([1]) + b"ORVL" + uv(4) + uv(4) + nonce_pc
    expect("hello frame", frame_of(header_of(REQUEST, 5, 1, OP_OPEN, len(hello)), hello),
           h("a6 01 05 01 2c 17 f0 73 01 4f 52 56 4c 04 04 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"
             "18 04 61 5b"))
    preamble = hello[:-16] + h("04 01")
    expect("preamble", preamble, h("01 4f 52 56 4c 04 04 04 01"))
    ci = channel_identifier(5, preamble)
    g = generator(sodium, b"1234", ci, sid)
    expect("link g", g, h("54 d0 94 58 81 98 dc bf ed 13 f4 2c a1 8a 89 35 44 d4 99 07 1e ed 8f 84 ca a2 81 d5"
                          "5e 00 39 67"))
    yb_share = sodium.scalarmult(yb, g)
    expect("link Yb", yb_share, h("90 50 1a 72 f3 fd c4 a9 8c 4e 67 96 b4 2c cc 1c 3a 13 c3 42 da db de 38 fd 35"
                                  "42 97 95 f8 f2 16"))
    s = Login(sodium, b"1234", ci, nonce_pc, nonce_t, yb_share, ya)
    expect("link K", s.K, h("18 6d 92 e2 89 9e 13 5c a1 20 40 11 9e 33 83 6c dc 4d 3d c0 e1 2b 3a e1 c0 3d 57 dc"
                            "7e d9 99 10"))
    proof = bytes([2]) + s.Ya + s.Ta
    expect("proof frame", frame_of(header_of(REQUEST, 5, 2, OP_OPEN, len(proof)), proof),
           h("a6 01 05 02 2c 41 1c a0 02 f6 54 ea 68 61 44 1d 5d 00 07 b5 64 48 26 d8 18 28 4e 66 55 73 1a 5c 8c"
             "dd d5 06 9c 6f cf e8 32 8b e3 ab 62 17 f5 fb ea 0e 9d b1 17 47 8d a2 9f fa 59 0a e0 6b 99 f9 3e"
             "98 2f 62 02 ab 91 31 cb 34 20 a2 2c"))
    expect("link Tb", s.Tb, h("b0 6d a5 a2 9b 0b 99 63 68 12 5c 33 83 cb 5d 4d 06 3a 28 40 59 79 fc 2c b9 53 48"
                              "b1 98 b0 a9 55"))
    clock = sv(2026) + sv(12) + sv(19) + sv(3) + sv(44) + sv(5)
    header = header_of(REQUEST, 5, 3, 106, len(clock) + TAG_BYTES)
    expect("sealed SetClock", frame_of(header, sodium.seal(s.key_pc_to_terminal, 0, header, clock)),
           h("a6 01 05 03 6a 17 31 f5 8d 35 a4 86 b5 db 5d a6 02 3f cd cd c3 fa 3f bc 77 29 07 f6 b6 00 66"
             "22 0e 93 d1"))
    header = header_of(REQUEST, 5, 4, OP_CLOSE, TAG_BYTES)
    expect("sealed close", frame_of(header, sodium.seal(s.key_pc_to_terminal, 1, header, b"")),
           h("a6 01 05 04 2d 10 ed 77 71 a8 4c 1e 7e 83 cc c1 82 a0 68 e8 00 a3 e7 a1 00 0b 66 72"))

    # The example session played through the client's own link: what it
    # sends must be the example's PC frames, and it must take the terminal's.
    for name, answers, want_error in [
            ("session", [TCP_HELLO_ANSWER, PROOF_ANSWER, SEALED_SETCLOCK_REPLY], None),
            ("sealed reply altered, checksum mended", [TCP_HELLO_ANSWER, PROOF_ANSWER,
                                                       mend_adler(flip(SEALED_SETCLOCK_REPLY, 8))], "did not open"),
            # A second SetClock answered with the first one's reply again.
            ("sealed reply replayed", [TCP_HELLO_ANSWER, PROOF_ANSWER, SEALED_SETCLOCK_REPLY,
                                       SEALED_SETCLOCK_REPLY], "did not open"),
            ("checksum broken", [TCP_HELLO_ANSWER, PROOF_ANSWER, flip(SEALED_SETCLOCK_REPLY, 8)], "checksum"),
            ("terminal's tag wrong", [TCP_HELLO_ANSWER, mend_adler(flip(PROOF_ANSWER, 20))], "did not prove"),
            ("answer without a login", [SERIAL_HELLO_ANSWER], "without a login"),
            ("hello refused as another version", [mend_adler(REFUSED_HELLO)], "another version")]:
        sock = ScriptedSocket(answers)
        link = Link(sodium, None, None, 5, 1.0, sock)
        error = None
        try:
            login(link, sodium, 5, b"1234", nonce_pc, ya)
            for _ in range(len(answers) - 2):
                link.request(106, clock, "SetClock").end()
            link.send(link.next_seq(), OP_CLOSE, b"")
        except LinkError as e:
            error = str(e)
        if want_error is None:
            expect(name + ": error", error, None)
            expect(name + ": frames sent", b"".join(sock.sent),
                   TCP_HELLO + PROOF + SEALED_SETCLOCK_REQUEST + SEALED_CLOSE)
        elif error is None or want_error not in error:
            failures.append("%s: got %r, want an error naming %r" % (name, error, want_error))

    # The example chunk of two punches.
    punches = PunchList()
    punches.add_chunk(h("f2 03 22 d4 1f 18 24 10 04 82 02 09 06"))
    expect("chunk", punches.records, [(0, 17, 0, 0, 2026, 12, 18, 8, 2), (0, 12, 0, 0, 2026, 12, 18, 8, 5)])
    expect("line", line_of(5, punches.records[1]), "05 00000000000000000012 18/12/2026 08:05\r\n")

    if failures:
        for f in failures:
            print("selftest: " + f, file=sys.stderr)
        return 1
    print("selftest: all known answers match")
    return 0


def main(argv):
    parser = argparse.ArgumentParser(prog="orvclient.py", description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="verb", required=True)
    c = sub.add_parser("collect", help="collect the punches of a terminal into a registros.txt")
    c.add_argument("--host", required=True)
    c.add_argument("--port", type=int, required=True)
    c.add_argument("--terminal", type=int, required=True)
    c.add_argument("--password", required=True)
    c.add_argument("--out", required=True)
    c.add_argument("--timeout", type=float, default=5.0, help="seconds to wait for any answer (default 5)")
    sub.add_parser("selftest", help="check against the published known answers")
    args = parser.parse_args(argv)
    try:
        if args.verb == "selftest":
            return selftest(args)
        if not 1 <= args.port <= 65535:
            raise LinkError("port outside 1..65535: %d" % args.port)
        if args.timeout <= 0:
            raise LinkError("the timeout must be above 0")
        collect(args)
        return 0
    except LinkError as e:
        print("orvclient: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
