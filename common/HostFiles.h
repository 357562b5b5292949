#pragma once
// The host's text files: Windows-1252, lines ended by CR LF (CR LF and LF
// accepted on reading). Kept behind small functions because locking, fsync and
// the codec differ by platform.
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

// Appends `lines`, each followed by CR LF, with a single write on a file opened
// for appending (created when missing), so that concurrent writers of a line
// or two (the run logs) never tear one. Returns false, with the reason in
// `error`, when the file could not be opened, fully written or closed. The
// locked, flushed blocks of registros.txt are collection/RecordFile's.
bool AppendHostLines(const QString& path, const QStringList& lines, QString* error = nullptr);

// Writes `lines` as the whole content of `path` (CR LF after each line).
bool WriteHostFile(const QString& path, const QStringList& lines, QString* error = nullptr);

} // namespace orv
