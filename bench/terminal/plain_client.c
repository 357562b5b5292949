/* A plain client of link version 4, written for the benchmark from the
 * link's documents alone: C, libsodium, sockets, nothing of the suite. It
 * logs in (CPace over ristretto255), loads the punch list over sealed frames
 * (ChaCha20-Poly1305), decodes every record and closes: the floor that the
 * suite's driver is measured against.
 *   plain_client collect PORT TERMINAL PASSWORD   one collection, its time on stdout
 *   plain_client selftest                         the documents' known answers
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Operation codes, sent as the fourth header field after the type, terminal and sequence number. */
enum { OP_OPEN = 44, OP_CLOSE = 45, OP_LOAD_PUNCHES = 13 };
enum { T_REQUEST = 1, T_REPLY = 2, T_CHUNK = 3, T_ALIVE = 4 };
/* TAG is the number of bytes Poly1305 adds to a sealed payload. PUNCH_FIELDS is also the width of
   a record's field mask. */
enum { VERSION = 4, PUNCH_FIELDS = 9, TAG = 16 };

/* Every failure on the link ends the process here, so callers neither unwind nor return error
   codes. */
static void die(const char* what) {
    fprintf(stderr, "plain_client: %s\n", what);
    exit(1);
}

/* ---- bytes ---- */

typedef struct {
    /* Heap memory that the holder frees. A buf set to {0} is a valid empty one, since realloc
       accepts a null pointer. */
    uint8_t* p;
    size_t n, cap;
} buf;

/* Appends n bytes. The buffer may move when it grows, so pointers into b->p taken earlier are
   stale afterwards, and d must not point into b itself. */
static void put(buf* b, const void* d, size_t n) {
    /* Lets a request without payload pass NULL, which memcpy must not be given even for zero
       bytes. */
    if (n == 0) return;
    if (b->n + n > b->cap) {
        /* Doubling what is needed keeps reallocations rare: 7 bytes put into an empty buffer
           reserve 14. */
        b->cap = (b->n + n) * 2;
        b->p = realloc(b->p, b->cap);
        if (!b->p) die("out of memory");
    }
    memcpy(b->p + b->n, d, n);
    b->n += n;
}
static void put8(buf* b, uint8_t v) { put(b, &v, 1); }
/* Writes seven bits at a time, lowest first, with the top bit set on every byte but the last: 300
   becomes AC 02. */
static void putuv(buf* b, uint32_t v) {
    while (v >= 0x80) {
        put8(b, (uint8_t)(v | 0x80));
        v >>= 7;
    }
    put8(b, (uint8_t)v);
}
/* prepend_len(s): its length as LEB128, then s. */
static void putlv(buf* b, const void* s, size_t n) {
    putuv(b, (uint32_t)n);
    put(b, s, n);
}

/* A varint of at most five bytes, the fifth at most 0x0f; 0 when malformed or cut. */
static int getuv(const uint8_t** p, const uint8_t* end, uint32_t* v) {
    uint32_t x = 0;
    for (int i = 0; i < 5; ++i) {
        if (*p >= end) return 0;
        const uint8_t c = *(*p)++;
        /* The fifth byte lands at bit 28, where only four bits of a uint32_t remain. FF FF FF FF
           0F is thus the largest value accepted. */
        if (i == 4 && c > 0x0f) return 0;
        x |= (uint32_t)(c & 0x7f) << (7 * i);
        if (!(c & 0x80)) {
            *v = x;
            return 1;
        }
    }
    return 0;
}
/* Maps 0, 1, 2, 3 to 0, -1, 1, -2. For an odd z, 0u - 1 is all ones and flips every bit; for an
   even z nothing changes. */
static int32_t unzig(uint32_t z) { return (int32_t)((z >> 1) ^ (0u - (z & 1))); }

/* ---- frames ---- */

static uint16_t fletcher16(const uint8_t* h, size_t n) {
    uint32_t a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a = (a + h[i]) % 255;
        b = (b + a) % 255;
    }
    return (uint16_t)((b << 8) | a);
}

/* The first sum starts at 1, so even leading zero bytes change the result. The single byte 0x61
   gives 0x00620062. The remainders are taken once per block instead of once per byte. */
static uint32_t adler32(const uint8_t* p, size_t n) {
    uint32_t a = 1, b = 0;
    while (n > 0) {
        size_t k = n < 5552 ? n : 5552; /* the most bytes before b can overflow */
        n -= k;
        while (k--) {
            a += *p++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return (b << 16) | a;
}

typedef struct {
    int fd;
    uint32_t terminal;
    /* Number of the latest request; answer() matches incoming frames against it. */
    uint16_t seq;
    /* Zero during the login, then 1. It switches sending and receiving together. */
    int sealed;
    /* One key per direction: key_out seals what is sent, key_in opens what arrives. */
    uint8_t key_out[32], key_in[32];
    /* Count the sealed frames in each direction and supply their nonces. They must advance exactly
       once per sealed frame, or the two ends stop agreeing and nothing opens. */
    uint64_t n_out, n_in;
    /* Receive buffer: the bytes from at up to have are unread, and at <= have <= cap holds
       throughout. */
    uint8_t* in;
    size_t have, at, cap;
    buf out;
} link_t;

/* Four zero bytes, then the counter with its low byte first: 258 gives 00 00 00 00 02 01 00 00 00
   00 00 00. */
static void nonce_of(uint8_t nonce[12], uint64_t n) {
    memset(nonce, 0, 4);
    for (int i = 0; i < 8; ++i) nonce[4 + i] = (uint8_t)(n >> (8 * i));
}

/* Builds the whole frame in l->out, which is reused from call to call, then writes it: header,
   header check, payload (sealed after the login), frame check. */
static void send_frame(link_t* l, uint16_t op, const uint8_t* payload, size_t n) {
    /* After 65535 the counter wraps to 0, which is skipped, so no request carries number 0. */
    if (++l->seq == 0) l->seq = 1;
    buf* f = &l->out;
    f->n = 0;
    put8(f, 0xA6);
    put8(f, T_REQUEST);
    putuv(f, l->terminal);
    putuv(f, l->seq);
    putuv(f, op);
    /* The length on the wire includes the tag, so an empty sealed request announces 16 bytes. */
    putuv(f, (uint32_t)(n + (l->sealed ? TAG : 0)));
    /* Covers only the header bytes written so far, and is sent low byte first. */
    const uint16_t check = fletcher16(f->p, f->n);
    put8(f, (uint8_t)check);
    put8(f, (uint8_t)(check >> 8));
    const size_t header = f->n;
    if (l->sealed) {
        /* Its contents don't matter: appending it only extends the buffer by 16 bytes, which the
           encryption overwrites with the tag. Both puts come before any pointer into f->p is
           formed, because either may move the buffer. */
        uint8_t room[TAG];
        put(f, payload, n); /* makes room; sealed in place */
        put(f, room, TAG);
        uint8_t nonce[12];
        nonce_of(nonce, l->n_out++);
        unsigned long long sealed_len;
        /* The header and its check go in as associated data, so a payload opens only together with
           the header it was sealed under. */
        crypto_aead_chacha20poly1305_ietf_encrypt(f->p + header, &sealed_len, f->p + header, n, f->p, header, NULL,
                                                  nonce, l->key_out);
    } else {
        put(f, payload, n);
    }
    /* Computed last, over the header and the payload as sent, so the receiver can check it before
       opening anything. */
    const uint32_t sum = adler32(f->p, f->n);
    for (int i = 0; i < 4; ++i) put8(f, (uint8_t)(sum >> (8 * i)));
    /* write may take only part of the data, so the loop continues from where it stopped. */
    for (size_t done = 0; done < f->n;) {
        const ssize_t w = write(l->fd, f->p + done, f->n - done);
        if (w <= 0) die("write");
        done += (size_t)w;
    }
}

typedef struct {
    uint8_t type;
    uint16_t seq, op;
    /* Points into the link's receive buffer and holds only until the next call of next_frame,
       which may move or reallocate that memory. */
    uint8_t* data;
    size_t size;
} frame_t;

/* The next frame, checked and opened; a frame that fails any check ends the link. */
static void next_frame(link_t* l, frame_t* f) {
    for (;;) {
        /* Recomputed on every turn, because the read below may have moved the buffer. */
        const uint8_t* p = l->in + l->at;
        const uint8_t* end = l->in + l->have;
        if (end - p >= 2) {
            if (p[0] != 0xA6) die("a frame without its sync");
            const uint8_t* q = p + 2;
            /* Terminal, sequence number, operation and payload length, in the order send_frame
               writes them. */
            uint32_t v[4];
            int ok = 1;
            for (int i = 0; i < 4 && ok; ++i) ok = getuv(&q, end, &v[i]);
            if (ok && end - q >= 2) {
                const size_t header = (size_t)(q - p) + 2;
                /* Tested before waiting for the payload, so a false length can't make the buffer
                   grow past about a megabyte for one frame. */
                if (v[3] > (1u << 20)) die("a frame too long");
                if ((uint16_t)(q[0] | (q[1] << 8)) != fletcher16(p, (size_t)(q - p))) die("a bad header check");
                /* The 4 is the trailing frame check. Until the whole frame has arrived, control
                   falls through to the read below. */
                if ((size_t)(end - p) >= header + v[3] + 4) {
                    const uint8_t* t = p + header + v[3];
                    const uint32_t sum =
                        (uint32_t)t[0] | ((uint32_t)t[1] << 8) | ((uint32_t)t[2] << 16) | ((uint32_t)t[3] << 24);
                    /* Must come before the decryption, which works in place and overwrites the
                       bytes this sum covers. */
                    if (sum != adler32(p, header + v[3])) die("a bad frame check");
                    if (v[0] != l->terminal) die("a frame of another terminal");
                    f->type = p[1];
                    f->seq = (uint16_t)v[1];
                    f->op = (uint16_t)v[2];
                    f->data = l->in + l->at + header;
                    f->size = v[3];
                    if (l->sealed) {
                        uint8_t nonce[12];
                        /* Counts each sealed frame, including those answer() then skips, so the
                           number stays in step with the sender's. */
                        nonce_of(nonce, l->n_in++);
                        unsigned long long plain;
                        /* The length is tested first, as a payload shorter than the tag can't be a
                           sealed one. */
                        if (v[3] < TAG || crypto_aead_chacha20poly1305_ietf_decrypt(
                                              f->data, &plain, NULL, f->data, v[3], p, header, nonce, l->key_in) != 0)
                            die("a sealed frame that does not open");
                        f->size = (size_t)plain;
                    }
                    /* Only a frame that passed every check is consumed; a partial one stays unread
                       and is parsed again from its start after the next read. */
                    l->at += header + v[3] + 4;
                    return;
                }
            }
        }
        /* More bytes: keep the unread rest at the front. */
        if (l->at > 0) {
            /* memmove rather than memcpy, as the old and new places can overlap. */
            memmove(l->in, l->in + l->at, l->have - l->at);
            l->have -= l->at;
            l->at = 0;
        }
        /* Guarantees each read at least 64 KiB of room. The capacity goes from 0 to 65536, then to
           196608. */
        if (l->cap - l->have < 65536) {
            l->cap = l->cap * 2 + 65536;
            l->in = realloc(l->in, l->cap);
            if (!l->in) die("out of memory");
        }
        const ssize_t r = read(l->fd, l->in + l->have, l->cap - l->have);
        if (r <= 0) die("the terminal closed the link");
        l->have += (size_t)r;
    }
}

/* The reply to the last request, its data after the status; chunks go to `chunk`. */
static size_t answer(link_t* l, const uint8_t** data, void (*chunk)(void*, const uint8_t*, size_t), void* ctx) {
    frame_t f;
    for (;;) {
        next_frame(l, &f);
        /* Keep-alives and frames numbered for another request are dropped without ending the wait. */
        if (f.seq != l->seq || f.type == T_ALIVE) continue;
        if (f.type == T_CHUNK) {
            if (!chunk) die("an unasked chunk");
            /* The callback has to finish with the bytes before it returns, because the next turn
               reuses the buffer. */
            chunk(ctx, f.data, f.size);
            continue;
        }
        if (f.type != T_REPLY) die("an unexpected frame");
        const uint8_t* p = f.data;
        uint32_t status;
        /* The status is a zigzag varint and only 0 passes. For a reply of 00 05, data ends up
           pointing at the 05 and the result is 1. */
        if (!getuv(&p, f.data + f.size, &status) || unzig(status) != 0) die("the terminal refused a request");
        *data = p;
        return f.size - (size_t)(p - f.data);
    }
}

/* ---- the login ---- */

static const char DSI[] = "CPaceRistretto255";
static const char DSI_ISK[] = "CPaceRistretto255_ISK";

typedef struct {
    /* The caller fills ya and Yb; cpace() derives the rest. Ta is the tag this side sends, Tb the
       one it expects back. */
    uint8_t ya[32], g[32], Ya[32], Yb[32], ISK[64], Ta[32], Tb[32], k_pc[32], k_t[32];
} login_t;

static void hmac512(uint8_t out[64], const uint8_t* key, size_t keylen, const void* m, size_t n) {
    crypto_auth_hmacsha512_state s;
    crypto_auth_hmacsha512_init(&s, key, keylen);
    crypto_auth_hmacsha512_update(&s, m, n);
    crypto_auth_hmacsha512_final(&s, out);
}

/* From the terminal's answer (sid and Yb) to the tags and keys; ya is set. 0 when Yb is refused. */
static int cpace(login_t* L, int32_t password, uint32_t terminal, const uint8_t* preamble, size_t preamble_n,
                 const uint8_t sid[32]) {
    /* The password enters as decimal text, so 1234 becomes the four characters "1234". The longest
       int32_t takes 11 characters and fits. */
    char prs[16];
    const int prs_n = snprintf(prs, sizeof prs, "%d", password);
    uint8_t le[4] = {(uint8_t)terminal, (uint8_t)(terminal >> 8), (uint8_t)(terminal >> 16), (uint8_t)(terminal >> 24)};
    buf ci = {0}, gen = {0}, t = {0};
    /* Channel identifier: both names, the terminal number and the preamble. Each has its length in
       front, so no two different sets of fields give the same bytes. Both ends must build it
       identically or their generators differ. */
    putlv(&ci, "OrvLink", 7);
    putlv(&ci, "initiator PC", 12);
    putlv(&ci, "responder terminal", 18);
    putlv(&ci, le, 4);
    putlv(&ci, preamble, preamble_n);
    /* generator string: DSI, PRS, zero padding to SHA-512's block, CI, sid */
    const size_t dsi_n = sizeof DSI - 1;
    /* Pads so that DSI, password and padding, each with its length byte, fill exactly one 128-byte
       block. For "1234" that is 128 - 5 - 18 - 1 = 104 zeros. */
    const int zpad = 128 - (1 + prs_n) - (1 + (int)dsi_n) - 1;
    uint8_t zeros[128] = {0};
    putlv(&gen, DSI, dsi_n);
    putlv(&gen, prs, (size_t)prs_n);
    putlv(&gen, zeros, zpad > 0 ? (size_t)zpad : 0);
    putlv(&gen, ci.p, ci.n);
    putlv(&gen, sid, 32);
    uint8_t h[64], K[32];
    crypto_hash_sha512(h, gen.p, gen.n);
    /* Turns the hash into a group element, so the generator itself depends on the password. Ends
       with different passwords work from different generators and reach different keys. */
    crypto_core_ristretto255_from_hash(L->g, h);
    int ok =
        crypto_scalarmult_ristretto255(L->Ya, L->ya, L->g) == 0 && crypto_scalarmult_ristretto255(K, L->ya, L->Yb) == 0;
    if (ok) {
        putlv(&t, DSI_ISK, sizeof DSI_ISK - 1);
        putlv(&t, sid, 32);
        putlv(&t, K, 32);
        putlv(&t, L->Ya, 32);
        /* Empty associated data for the PC, and below for the terminal. Each still contributes its
           zero length byte to the hash. */
        putlv(&t, "", 0);
        putlv(&t, L->Yb, 32);
        putlv(&t, "", 0);
        crypto_hash_sha512(L->ISK, t.p, t.n);
        uint8_t mk_in[8 + 32 + 64], mac_key[64], full[64], lv[34];
        memcpy(mk_in, "CPaceMac", 8);
        memcpy(mk_in + 8, sid, 32);
        memcpy(mk_in + 40, L->ISK, 64);
        crypto_hash_sha512(mac_key, mk_in, sizeof mk_in);
        /* Hand-built equivalent of putlv(share) followed by an empty putlv: 0x20, 32 bytes, 0x00.
           Only the middle is swapped between the two tags, so Ta covers Ya and Tb covers Yb. */
        lv[0] = 32;
        lv[33] = 0;
        memcpy(lv + 1, L->Ya, 32);
        hmac512(full, mac_key, 64, lv, 34);
        memcpy(L->Ta, full, 32);
        memcpy(lv + 1, L->Yb, 32);
        hmac512(full, mac_key, 64, lv, 34);
        memcpy(L->Tb, full, 32);
        /* Separate labels give each direction its own key, which lets both frame counters start at
           0 without a key and nonce pair occurring twice. Only the first 32 of the 64 bytes are
           kept. */
        hmac512(full, L->ISK, 64, "OrvLink key PC to terminal", 26);
        memcpy(L->k_pc, full, 32);
        hmac512(full, L->ISK, 64, "OrvLink key terminal to PC", 26);
        memcpy(L->k_t, full, 32);
        sodium_memzero(mac_key, sizeof mac_key);
    }
    sodium_memzero(K, sizeof K);
    sodium_memzero(gen.p, gen.n);
    free(ci.p);
    free(gen.p);
    free(t.p);
    return ok;
}

/* Logs in with two OP_OPEN requests: the first exchanges nonces and brings the terminal's share,
   the second exchanges share and tags. Needs a connected link with its terminal number set, sealed
   at 0 and both counters at 0. */
static void open_link(link_t* l, int32_t password) {
    uint8_t nonce_pc[16];
    randombytes_buf(nonce_pc, sizeof nonce_pc);
    buf p = {0};
    put8(&p, 1);
    put(&p, "ORVL", 4);
    putuv(&p, VERSION);
    putuv(&p, VERSION);
    /* Marks the end of the first 7 bytes. The nonce that follows is left out of the preamble and
       goes into sid instead. */
    const size_t hello_n = p.n;
    put(&p, nonce_pc, 16);
    send_frame(l, OP_OPEN, p.p, p.n);
    const uint8_t* a;
    const size_t n = answer(l, &a, NULL, NULL);
    const uint8_t* q = a;
    uint32_t version;
    /* The remaining length is compared before *q is read, so a short answer is rejected without
       reading past it. With a one-byte version the data is 1 + 1 + 16 + 32 = 50 bytes. */
    if (!getuv(&q, a + n, &version) || version != VERSION || q + 1 + 16 + 32 != a + n || *q != 1)
        die("the terminal's hello is not a version 4 login");
    /* preamble: the hello without its nonce, then the answer's version and auth */
    uint8_t preamble[16];
    memcpy(preamble, p.p, hello_n);
    memcpy(preamble + hello_n, a, (size_t)(q + 1 - a));
    const size_t preamble_n = hello_n + (size_t)(q + 1 - a);
    login_t L;
    uint8_t sid[32];
    /* Session id: the PC's nonce, then the terminal's. These and Yb are copied out now because a
       points into the receive buffer, which the next answer() may overwrite. */
    memcpy(sid, nonce_pc, 16);
    memcpy(sid + 16, q + 1, 16);
    memcpy(L.Yb, q + 17, 32);
    /* Drawn anew for each login. Only Ya, computed from it, is sent. */
    crypto_core_ristretto255_scalar_random(L.ya);
    if (!cpace(&L, password, l->terminal, preamble, preamble_n, sid)) die("the terminal's share is refused");
    p.n = 0;
    put8(&p, 2);
    put(&p, L.Ya, 32);
    put(&p, L.Ta, 32);
    send_frame(l, OP_OPEN, p.p, p.n);
    const size_t tn = answer(l, &a, NULL, NULL);
    /* Only an end that derived the same ISK can produce Tb, so this is where the terminal proves
       it has the password. The keys are adopted after that. */
    if (tn != 32 || sodium_memcmp(a, L.Tb, 32) != 0) die("the terminal does not know the password");
    memcpy(l->key_out, L.k_pc, 32);
    memcpy(l->key_in, L.k_t, 32);
    sodium_memzero(&L, sizeof L);
    /* Set only after the second reply has been read, since both login exchanges travel unsealed.
       From here on every frame is sealed, starting at number 0 each way. */
    l->sealed = 1;
    free(p.p);
}

/* ---- the list ---- */

typedef struct {
    /* The sum makes use of the decoded values and gives a figure to compare between runs. */
    uint64_t records, sum;
} punches_t;

/* Each record is a field mask followed by one zigzag difference per set bit. Values start at zero
   in every chunk, so chunks decode independently. If one record adds 4711 to field 1 and the next
   adds 1, the second reads 4712. */
static void decode_chunk(void* ctx, const uint8_t* p, size_t n) {
    punches_t* s = ctx;
    const uint8_t* end = p + n;
    int32_t v[PUNCH_FIELDS] = {0};
    while (p < end) {
        uint32_t mask, z;
        /* Only bits 0 to 8 name a field, so a mask of 512 or more is refused. */
        if (!getuv(&p, end, &mask) || (mask >> PUNCH_FIELDS) != 0) die("a malformed chunk");
        for (int i = 0; i < PUNCH_FIELDS; ++i) {
            /* A field whose bit is clear keeps the previous record's value and takes no bytes. */
            if (!(mask & (1u << i))) continue;
            if (!getuv(&p, end, &z)) die("a malformed chunk");
            /* Added as unsigned numbers, where overflow wraps instead of being undefined. */
            v[i] = (int32_t)((uint32_t)v[i] + (uint32_t)unzig(z));
        }
        s->records++;
        s->sum += (uint64_t)(v[1] + v[4] + v[5] + v[6] + v[7] + v[8]);
    }
}

/* The monotonic clock isn't moved by changes to the system time; only differences between two
   readings mean anything. */
static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int collect(int port, uint32_t terminal, int32_t password) {
    const double t0 = now_ms();
    /* Zeroing matters: it leaves the link unsealed, both counters at 0 and the buffers empty, as
       open_link and the buffer code expect. */
    link_t l = {0};
    l.terminal = terminal;
    l.fd = socket(AF_INET, SOCK_STREAM, 0);
    if (l.fd < 0) die("socket");
    int one = 1;
    /* Sends small requests at once; otherwise Nagle's algorithm could hold them back and add to
       the measured time. */
    setsockopt(l.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(l.fd, (struct sockaddr*)&a, sizeof a) != 0) die("connect");
    open_link(&l, password);
    const double t1 = now_ms();
    punches_t s = {0};
    send_frame(&l, OP_LOAD_PUNCHES, NULL, 0);
    const uint8_t* d;
    /* Chunks pass through decode_chunk as they arrive, so decoding is part of the load time. The
       final reply carries the record count. */
    const size_t n = answer(&l, &d, decode_chunk, &s);
    uint32_t total;
    if (!getuv(&d, d + n, &total) || total != s.records) die("the list's count differs from its records");
    const double t2 = now_ms();
    /* The close request is sent without waiting for a reply, so the close time covers only sending
       it and closing the socket. */
    send_frame(&l, OP_CLOSE, NULL, 0);
    close(l.fd);
    const double t3 = now_ms();
    printf("plain: %llu records (sum %llu), %.3f ms: open %.3f, load and decode %.3f, close %.3f\n",
           (unsigned long long)s.records, (unsigned long long)s.sum, t3 - t0, t1 - t0, t2 - t1, t3 - t2);
    free(l.in);
    free(l.out.p);
    return 0;
}

/* ---- the documents' known answers ---- */

static void hex(uint8_t* out, const char* h) {
    /* Expects an even number of digits, since the end is looked for only at every second
       character. out needs room for half as many bytes. */
    for (size_t i = 0; h[2 * i]; ++i) {
        unsigned v;
        sscanf(h + 2 * i, "%2x", &v);
        out[i] = (uint8_t)v;
    }
}

/* Compares as many bytes as want spells out, at most 64, which is exactly what the ISK needs. */
static int same(const char* what, const uint8_t* got, const char* want) {
    uint8_t w[64];
    const size_t n = strlen(want) / 2;
    hex(w, want);
    if (memcmp(got, w, n) == 0) return 1;
    fprintf(stderr, "plain_client: %s differs\n", what);
    return 0;
}

static int selftest(void) {
    login_t L;
    uint8_t sid[32], preamble[7];
    for (int i = 0; i < 32; ++i) sid[i] = (uint8_t)i;
    hex(preamble, "014f52564c0303");
    hex(L.ya, "da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08");
    hex(L.Yb, "50f13e6d1815912cbddec516c3c0a42fdc61ac13df26f576219357fa157ffe73");
    /* ya is a fixed value here instead of a random one, so every derived value is repeatable. */
    int ok = cpace(&L, 1234, 5, preamble, sizeof preamble, sid);
    /* The && chain stops at the first mismatch, so only that one is named. If cpace() fails,
       nothing is compared. */
    ok = ok && same("g", L.g, "76d18b9aeab52e91e8826d4ed3ce8d7a97c1a6df8eeec6f21a9a54c0dbc16d41");
    ok = ok && same("Ya", L.Ya, "aeda03d58a22c8b71e894aa36c62754cf49e3ed241b62d4267f271c2ff39cc63");
    ok = ok && same("ISK", L.ISK,
                    "49440e0af167e0c3e06bd4b899b47de3905132b115b64b51e1ee4bdb4c9448ac"
                    "bc0557324ee3a6dda9be025179a963c41d8cd318593237b3e484dd863a5bef0b");
    ok = ok && same("Ta", L.Ta, "6d5a7bc87ffa5ff3ac125b21e2edfd4107c337002dd08ab2cb5d66e75e8bf4a7");
    ok = ok && same("Tb", L.Tb, "455fdea59cb976db033820f78a7a14cc76b0444f3e93b7e39a8140d8c20a511b");
    ok = ok && same("key_pc_to_terminal", L.k_pc, "4519d4ec73871792441de1589a32e7f4e15bef0ac1274d98eef67ae9b7bf57da");
    ok = ok && same("key_terminal_to_pc", L.k_t, "1ab298710716b9d8f664ab936d4c125b35340a95e8ee7459c34512acee7ee01f");
    /* A sealed frame of the terminal, number 0. */
    uint8_t header[6], payload[6], sealed[6 + TAG], nonce[12];
    unsigned long long sn;
    hex(header, "a60305050d06");
    hex(payload, "1f8e4a0f1012");
    nonce_of(nonce, 0);
    /* Uses the terminal's sending key, the one a client opens with. Six payload bytes and the tag
       make 22 bytes to compare. */
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed, &sn, payload, 6, header, 6, NULL, nonce, L.k_t);
    ok = ok && same("a sealed frame", sealed, "83031c771da66ff4aa72aebf882cdb8e583e121f69d3");
    puts(ok ? "selftest: every known answer matches" : "selftest: FAILED");
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    /* A return of 1 means the library was already initialised, so only negative values are
       failures. */
    if (sodium_init() < 0) die("libsodium does not start");
    if (argc == 2 && !strcmp(argv[1], "selftest")) return selftest();
    if (argc == 5 && !strcmp(argv[1], "collect")) return collect(atoi(argv[2]), (uint32_t)atoi(argv[3]), atoi(argv[4]));
    fprintf(stderr, "usage: plain_client collect PORT TERMINAL PASSWORD | plain_client selftest\n");
    /* Wrong usage exits with 2, apart from the 1 that failures give. */
    return 2;
}
