// Draws the wait dialog's spinning globe and writes it as an animated cursor
// (RIFF "ACON"): 16 frames of 32 x 32 pixels, 32-bit colour with alpha and a
// matching 1-bit mask, 100 ms a frame.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 32;
constexpr int kFrames = 16;
constexpr uint32_t kJiffiesPerFrame = 6; // 1/60 s each
constexpr double kPi = 3.14159265358979323846;

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void putTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

void putChunk(Bytes& b, const char* tag, const Bytes& data) {
    putTag(b, tag);
    put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
}

struct Pixel {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// Land or sea at a latitude and longitude (radians): a few blobs that look
// like continents and repeat nothing within one turn.
bool isLand(double lat, double lon) {
    const double v = std::sin(2 * lon + 0.4) * std::cos(1.6 * lat - 0.3) +
                     0.6 * std::sin(3 * lon - 1.1) * std::sin(2.5 * lat + 0.8) +
                     0.3 * std::cos(5 * lon + 2.0) * std::cos(4 * lat);
    return v > 0.35;
}

std::vector<Pixel> drawFrame(int frame) {
    std::vector<Pixel> px(kSide * kSide);
    const double phase = 2 * kPi * frame / kFrames;
    const double centre = (kSide - 1) / 2.0;
    const double radius = kSide / 2.0 - 1.5;
    const double lx = -0.45, ly = -0.5, lz = 0.74; // light from the upper left
    constexpr int kSub = 4;                        // 4 x 4 samples a pixel smooth the rim
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            double r = 0, g = 0, b = 0;
            int hits = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    const double dx = (x - centre + (sx + 0.5) / kSub - 0.5) / radius;
                    const double dy = (y - centre + (sy + 0.5) / kSub - 0.5) / radius;
                    const double d2 = dx * dx + dy * dy;
                    if (d2 > 1) continue;
                    ++hits;
                    const double dz = std::sqrt(1 - d2);
                    const double lat = std::asin(-dy);
                    double lon = std::atan2(dx, dz) + phase;
                    double cr, cg, cb;
                    if (isLand(lat, lon))
                        cr = 80, cg = 165, cb = 70;
                    else
                        cr = 35, cg = 100, cb = 195;
                    // Meridians and parallels every 30 degrees.
                    const double step = kPi / 6;
                    const double mLon = std::fabs(std::remainder(lon, step));
                    const double mLat = std::fabs(std::remainder(lat, step));
                    if (mLon < 0.05 || mLat < 0.05) {
                        cr = cr * 0.5 + 225 * 0.5;
                        cg = cg * 0.5 + 235 * 0.5;
                        cb = cb * 0.5 + 250 * 0.5;
                    }
                    const double light = 0.35 + 0.65 * std::max(0.0, dx * lx + dy * ly + dz * lz);
                    // A thin dark rim keeps the globe readable on a light dialog.
                    const double rim = d2 > 0.88 ? 0.55 : 1.0;
                    r += cr * light * rim;
                    g += cg * light * rim;
                    b += cb * light * rim;
                }
            }
            Pixel& p = px[y * kSide + x];
            if (hits == 0) continue;
            // Straight (not premultiplied) colour, alpha from the coverage.
            p.r = uint8_t(std::clamp(r / hits, 0.0, 255.0));
            p.g = uint8_t(std::clamp(g / hits, 0.0, 255.0));
            p.b = uint8_t(std::clamp(b / hits, 0.0, 255.0));
            p.a = uint8_t(std::clamp(255.0 * hits / (kSub * kSub), 0.0, 255.0));
        }
    }
    return px;
}

// One cursor file (.cur) holding one 32-bit image with its mask.
Bytes cursorFile(const std::vector<Pixel>& px) {
    Bytes dib;
    put32(dib, 40);
    put32(dib, kSide);
    put32(dib, kSide * 2); // colour image and mask
    put16(dib, 1);
    put16(dib, 32);
    put32(dib, 0);
    put32(dib, 0);
    put32(dib, 0);
    put32(dib, 0);
    put32(dib, 0);
    put32(dib, 0);
    for (int y = kSide - 1; y >= 0; --y)
        for (int x = 0; x < kSide; ++x) {
            const Pixel& p = px[y * kSide + x];
            dib.push_back(p.b);
            dib.push_back(p.g);
            dib.push_back(p.r);
            dib.push_back(p.a);
        }
    const int maskStride = ((kSide + 31) / 32) * 4;
    for (int y = kSide - 1; y >= 0; --y) {
        Bytes row(maskStride, 0);
        for (int x = 0; x < kSide; ++x)
            if (px[y * kSide + x].a == 0) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        dib.insert(dib.end(), row.begin(), row.end());
    }

    Bytes cur;
    put16(cur, 0);
    put16(cur, 2); // cursor
    put16(cur, 1);
    cur.push_back(kSide);
    cur.push_back(kSide);
    cur.push_back(0);
    cur.push_back(0);
    put16(cur, kSide / 2); // hot spot
    put16(cur, kSide / 2);
    put32(cur, uint32_t(dib.size()));
    put32(cur, 6 + 16);
    cur.insert(cur.end(), dib.begin(), dib.end());
    return cur;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.ani\n", argv[0]);
        return 2;
    }
    Bytes header;
    put32(header, 36);
    put32(header, kFrames);
    put32(header, kFrames);
    put32(header, 0); // width, height, bit count, planes: taken from the frames
    put32(header, 0);
    put32(header, 0);
    put32(header, 0);
    put32(header, kJiffiesPerFrame);
    put32(header, 1); // frames are icons; no sequence chunk

    Bytes frames;
    putTag(frames, "fram");
    for (int i = 0; i < kFrames; ++i) putChunk(frames, "icon", cursorFile(drawFrame(i)));

    Bytes body;
    putTag(body, "ACON");
    putChunk(body, "anih", header);
    putChunk(body, "LIST", frames);

    Bytes file;
    putTag(file, "RIFF");
    put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());

    const std::string out = argv[1];
    const std::string tmp = out + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        std::perror(tmp.c_str());
        return 1;
    }
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
#if defined(_WIN32)
    // rename() does not replace an existing file there.
    if (ok) std::remove(out.c_str());
#endif
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::perror(out.c_str());
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
