/*
 * Turns lines of text into Windows-1252 bytes ended by CR LF and back, and reads, replaces or
 * appends whole files of them. Reading splits the raw bytes first and decodes each line
 * afterwards, while replacing encodes every line into one buffer before a single write. Appending
 * leaves the encoding, lock and write to a HostFileAppender that lives for one call. The two
 * writers answer false on failure and put the reason in `error` when the caller gave one.
 */
#include "HostFiles.h"

#include "Cp1252.h"

#include <QDir>
#include <QFileInfo>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orv {

QString DecodeHostText(const QByteArray& bytes) {
    const std::u16string s = text::DecodeCp1252(std::string_view(bytes.constData(), size_t(bytes.size())));
    return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

QByteArray EncodeHostText(const QString& text) {
    const std::u16string_view u16(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
    if (const auto all = text::EncodeCp1252(u16)) return QByteArray(all->data(), qsizetype(all->size()));
    // A character the code page lacks becomes '?', so the line keeps its length.
    QByteArray out;
    out.reserve(text.size());
    // One UTF-16 unit at a time, so a character stored as two units becomes two question marks.
    for (const char16_t c : u16) {
        const auto one = text::EncodeCp1252(std::u16string_view(&c, 1));
        out.append(one ? (*one)[0] : '?');
    }
    return out;
}

bool IsNormalFile(const QString& path) {
    QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile() || fi.isHidden()) return false;
#if defined(_WIN32)
    // A system file counts as missing, as a hidden one does.
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()));
    // When the attributes cannot be read, the answer of the checks above stands.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_SYSTEM)) return false;
#endif
    return true;
}

std::optional<QStringList> ReadHostLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray all = f.readAll();
    QStringList lines;
    // An editor may have put a UTF-8 byte-order mark in front: not part of the first line.
    qsizetype start = all.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // "a\r\nb" gives "a" (nl 2, stop 1), then "b" with no line end, which leaves by the break.
    // "a\r\n" gives only "a", since start reaches the size. An empty file gives an empty list, not
    // nullopt.
    while (start < all.size()) {
        qsizetype nl = all.indexOf('\n', start);
        qsizetype end = nl < 0 ? all.size() : nl;
        qsizetype stop = end;
        // One CR at most is dropped; the test on start keeps an empty line from looking at the
        // byte before it.
        if (stop > start && all[stop - 1] == '\r') --stop;
        lines.append(DecodeHostText(all.mid(start, stop - start)));
        if (nl < 0) break;
        start = nl + 1;
    }
    return lines;
}

static QByteArray joinLines(const QStringList& lines) {
    QByteArray data;
    for (const QString& l : lines) {
        data += EncodeHostText(l);
        data += "\r\n";
    }
    return data;
}

bool AppendHostLines(const QString& path, const QStringList& lines, QString* error, int lockTimeoutMs) {
    HostFileAppender file;
    file.setLockTimeout(lockTimeoutMs);
    bool ok = file.open(path, error) && file.append(lines, error);
    // A failed close may have lost what was written.
    QString closeError;
    // An earlier failure keeps its own reason.
    if (!file.close(&closeError) && ok) {
        ok = false;
        if (error) *error = closeError;
    }
    return ok;
}

bool WriteHostFile(const QString& path, const QStringList& lines, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error) *error = QString("%1: %2").arg(path, f.errorString());
        return false;
    }
    const QByteArray data = joinLines(lines);
    // QFile buffers, so a full disk may show only at the flush.
    if (f.write(data) != data.size() || !f.flush()) {
        if (error) *error = QString("%1: %2").arg(path, f.errorString());
        return false;
    }
    f.close();
    // QFile::close returns nothing; its failure shows only in error().
    if (f.error() != QFile::NoError) {
        if (error) *error = QString("%1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

} // namespace orv
