#pragma once
// The host's text files: Windows-1252, lines ended by CR LF (CR LF and LF
// accepted on reading). Kept behind small functions because locking, fsync and
// the codec differ by platform.
#include "HostFileAppender.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace orv {

QString DecodeHostText(const QByteArray& bytes);
// Characters outside the code page become '?'.
QByteArray EncodeHostText(const QString& text);

// A normal file: exists, is not a folder, and is not hidden.
bool IsNormalFile(const QString& path);

// All lines of a host text file, without their line ends; nullopt when the
// file cannot be opened. A last line without a line end still counts; a UTF-8
// byte-order mark at the start is skipped.
std::optional<QStringList> ReadHostLines(const QString& path);

// Appends `lines`, each followed by CR LF, in one write under the file's lock
// (created when missing), so that concurrent writers (the run logs of two
// programs) never tear or mix a line: a HostFileAppender opened, appended to
// and closed. Returns false, with the reason in `error` ("<file>: <why>"),
// when the file could not be opened, locked within `lockTimeoutMs`, fully
// written or closed.
bool AppendHostLines(const QString& path, const QStringList& lines, QString* error = nullptr,
                     int lockTimeoutMs = HostFileAppender::kLockTimeoutMs);

// Writes `lines` as the whole content of `path` (CR LF after each line).
bool WriteHostFile(const QString& path, const QStringList& lines, QString* error = nullptr);

} // namespace orv
