#pragma once
// Our own reader for animated cursor files (.ani): a RIFF "ACON" file with an
// "anih" header, optional "rate" and "seq " chunks and a "LIST" "fram" of
// icon or cursor images. Anything malformed, truncated or out of the limits
// below is refused; the decoder never trusts a size it has not checked.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <optional>

namespace orv {

struct AniStep {
    int frame = 0;      // index into AniCursor::frames
    int durationMs = 0; // how long the frame stays, at least one jiffy
};

// A decoded animated cursor: its frames (ARGB32) and the order they play in.
struct AniCursor {
    QList<QImage> frames;
    QList<AniStep> steps;
    // The size of the first frame: what a view of the cursor takes.
    QSize size;
};

// Limits that keep a hostile file from costing more than a real cursor does.
constexpr qsizetype kAniMaxFileBytes = 8 * 1024 * 1024;
constexpr int kAniMaxFrames = 512;
constexpr int kAniMaxSteps = 4096;
constexpr int kAniMaxSide = 256;
constexpr int kAniMaxDurationMs = 10 * 60 * 1000;

// Decodes the bytes of an .ani file; nullopt (with the reason in `why`) when
// they are not a usable animated cursor.
std::optional<AniCursor> DecodeAni(const QByteArray& bytes, QString* why = nullptr);

// Decodes one icon or cursor file (the content of an "icon" chunk, also a
// plain .ico or .cur): its first image.
std::optional<QImage> DecodeIconImage(const QByteArray& bytes, QString* why = nullptr);

// Reads and decodes a file; refuses anything that is not a regular file of at
// most kAniMaxFileBytes (a FIFO or a device would block or never end).
std::optional<AniCursor> LoadAniFile(const QString& path, QString* why = nullptr);

} // namespace orv
