// The floor for a collection: a plain client with no Qt and no framework that
// does the same work as an unattended OrvRegistros run over TCP: the handshake
// with its password proof, disable, load the punch list (frames and checksums
// checked), one 42-byte line a punch appended to registros.txt in blocks, one
// fsync, finish, enable, close.
//   orv_floor_client PORT TERMINAL PASSWORD FILE
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "orv_floor_client: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint32_t adler32(const uint8_t* p, size_t n, uint32_t adler = 1) {
    uint32_t a = adler & 0xffff, b = adler >> 16;
    while (n > 0) {
        size_t k = n < 5536 ? n : 5536;
        n -= k;
        while (k >= 32) {
            uint32_t sum = 0, weighted = 0;
            for (uint32_t i = 0; i < 32; ++i) {
                sum += p[i];
                weighted += (32 - i) * p[i];
            }
            b += 32 * a + weighted;
            a += sum;
            p += 32;
            k -= 32;
        }
        while (k--) {
            a += *p++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return (b << 16) | a;
}

uint16_t fletcher16(const uint8_t* h) {
    uint32_t a = 0, b = 0;
    for (int i = 0; i < 14; ++i) {
        a = (a + h[i]) % 255;
        b = (b + a) % 255;
    }
    return uint16_t((b << 8) | a);
}

// SHA-256 and HMAC, for the password proof.
struct Sha256 {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t block[64];
    size_t used = 0;
    uint64_t total = 0;
    static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void compress(const uint8_t* p) {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (uint32_t(p[4 * i]) << 24) | (p[4 * i + 1] << 16) | (p[4 * i + 2] << 8) | p[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    void add(const uint8_t* p, size_t n) {
        total += n;
        while (n--) {
            block[used++] = *p++;
            if (used == 64) {
                compress(block);
                used = 0;
            }
        }
    }
    void finish(uint8_t out[32]) {
        const uint64_t bits = total * 8;
        const uint8_t one = 0x80, zero = 0;
        add(&one, 1);
        while (used != 56) add(&zero, 1);
        uint8_t len[8];
        for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
        add(len, 8);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(h[i] >> (24 - 8 * j));
    }
};

void hmacSha256(const std::string& key, const uint8_t* msg, size_t n, uint8_t out[32]) {
    uint8_t k[64] = {};
    std::memcpy(k, key.data(), key.size() < 64 ? key.size() : 64);
    uint8_t pad[64], inner[32];
    for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
    Sha256 in;
    in.add(pad, 64);
    in.add(msg, n);
    in.finish(inner);
    for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5c;
    Sha256 outer;
    outer.add(pad, 64);
    outer.add(inner, 32);
    outer.finish(out);
}

class Link {
public:
    Link(int port, uint32_t terminal) : terminal_(terminal) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) die("socket");
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
        buf_.resize(1 << 20);
    }
    ~Link() { ::close(fd_); }

    void send(uint16_t op, const uint8_t* payload, uint32_t n, bool await = true) {
        uint8_t f[16 + 64 + 4];
        f[0] = 0xA5;
        f[1] = 1;
        put32(f + 2, terminal_);
        put16(f + 6, ++seq_);
        put16(f + 8, op);
        put32(f + 10, n);
        put16(f + 14, fletcher16(f));
        std::memcpy(f + 16, payload, n);
        put32(f + 16 + n, adler32(f, 16 + n));
        if (::write(fd_, f, 20 + n) != ssize_t(20 + n)) die("write");
        (void)await;
    }
    // The next frame answering the last request: its type and payload.
    uint8_t next(const uint8_t** payload, uint32_t* size) {
        for (;;) {
            if (end_ - pos_ >= 16) {
                const uint8_t* h = buf_.data() + pos_;
                const uint32_t n = le32(h + 10);
                if (h[0] != 0xA5 || le16(h + 14) != fletcher16(h) || n > (1u << 20)) {
                    std::fprintf(stderr, "orv_floor_client: bad frame header\n");
                    std::exit(1);
                }
                if (end_ - pos_ >= 20 + n) {
                    if (le32(h + 16 + n) != adler32(h, 16 + n)) {
                        std::fprintf(stderr, "orv_floor_client: bad checksum\n");
                        std::exit(1);
                    }
                    pos_ += 20 + n;
                    if (le16(h + 6) != seq_) continue;
                    *payload = h + 16;
                    *size = n;
                    return h[1];
                }
            }
            if (pos_ > 0) {
                std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
                end_ -= pos_;
                pos_ = 0;
            }
            if (buf_.size() - end_ < 65536) buf_.resize(buf_.size() * 2);
            const ssize_t r = ::read(fd_, buf_.data() + end_, 65536);
            if (r <= 0) die("read");
            end_ += size_t(r);
        }
    }
    // The reply to the last request; exits on a refusal.
    void reply(const char* what, const uint8_t** payload = nullptr, uint32_t* size = nullptr) {
        const uint8_t* p;
        uint32_t n;
        while (next(&p, &n) != 2) {
        }
        if (n < 4 || le32(p) != 0) {
            std::fprintf(stderr, "orv_floor_client: %s refused\n", what);
            std::exit(1);
        }
        if (payload) *payload = p + 4;
        if (size) *size = n - 4;
    }

private:
    int fd_ = -1;
    uint32_t terminal_;
    uint16_t seq_ = 0;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, end_ = 0;
};

char* digits(char* out, uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + v % 10);
        v /= 10;
    }
    return out + width;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: orv_floor_client PORT TERMINAL PASSWORD FILE\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const uint32_t terminal = uint32_t(std::atoi(argv[2]));
    const std::string password = argv[3];
    const int file = ::open(argv[4], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0) die("open");

    Link link(port, terminal);
    const uint8_t hello[] = {1, 'O', 'R', 'V', 'L', 1, 0};
    link.send(44, hello, sizeof hello);
    const uint8_t* p;
    uint32_t n;
    link.reply("hello", &p, &n);
    if (n >= 19 && p[2]) {
        uint8_t msg[20];
        std::memcpy(msg, p + 3, 16);
        put32(msg + 16, terminal);
        uint8_t proof[33];
        proof[0] = 2;
        hmacSha256(password, msg, 20, proof + 1);
        link.send(44, proof, 33);
        link.reply("proof");
    }
    uint8_t flag[4];
    put32(flag, 0);
    link.send(18, flag, 4);
    link.reply("disable");

    link.send(13, nullptr, 0);
    std::vector<char> block;
    block.reserve(4096 * 42);
    uint32_t count = 0;
    for (;;) {
        const uint8_t type = link.next(&p, &n);
        if (type == 2) {
            if (n < 8 || le32(p) != 0) {
                std::fprintf(stderr, "orv_floor_client: load refused\n");
                return 1;
            }
            break;
        }
        for (uint32_t i = 0; i + 8 <= n; i += 8) {
            const uint32_t user = le32(p + i), t = le32(p + i + 4);
            char line[48];
            char* o = digits(line, terminal, 2);
            *o++ = ' ';
            o = digits(o, user, 20);
            *o++ = ' ';
            o = digits(o, (t >> 11) & 0x1f, 2);
            *o++ = '/';
            o = digits(o, (t >> 16) & 0xf, 2);
            *o++ = '/';
            o = digits(o, t >> 20, 4);
            *o++ = ' ';
            o = digits(o, (t >> 6) & 0x1f, 2);
            *o++ = ':';
            o = digits(o, t & 0x3f, 2);
            *o++ = '\r';
            *o++ = '\n';
            block.insert(block.end(), line, o);
            if (++count % 4096 == 0) {
                if (::write(file, block.data(), block.size()) != ssize_t(block.size())) die("write file");
                block.clear();
            }
        }
    }
    if (!block.empty() && ::write(file, block.data(), block.size()) != ssize_t(block.size())) die("write file");
    if (::fsync(file) != 0) die("fsync");
    if (::close(file) != 0) die("close");

    uint8_t k[4];
    put32(k, count);
    link.send(33, k, 4);
    link.reply("finish");
    put32(flag, uint32_t(-1));
    link.send(18, flag, 4);
    link.reply("enable");
    link.send(45, nullptr, 0, false);
    return 0;
}
