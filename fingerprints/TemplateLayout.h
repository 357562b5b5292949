#pragma once
// The stored template layout: how a terminal fingerprint template is kept in
// the host database's binary column. Written by the save, read by the send.
#include "TerminalControl.h"
#include <QByteArray>

namespace orv {

// Values of a terminal template that are stored; the terminal's array has one
// more, always 0.
constexpr int kStoredTemplateValues = 354;
constexpr int kTerminalTemplateValues = 355;
// Five bytes per value and a closing 0 byte.
constexpr int kStoredTemplateBytes = 1771;
// The part the send needs: a shorter record cannot be decoded.
constexpr int kStoredTemplateMinimumBytes = 1770;

// Per value: a sign byte (1 for 0 or positive, 0 for negative), then the
// magnitude in four bytes, most significant first. Always 1771 bytes, the last
// one 0. `values` must hold at least 354 values; only the first 354 are kept.
QByteArray EncodeStoredTemplate(const RecordData& values);

// Fills `out` with the 355 values of the terminal array (the last one 0) from
// a stored template. False, and `out` untouched, when fewer than 1770 bytes
// were stored.
bool DecodeStoredTemplate(const QByteArray& stored, RecordData& out);

} // namespace orv
