#include "HostFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orv {

namespace {
#if !defined(_WIN32)
// glibc's iconv, for a Qt built without ICU.
QByteArray iconvConvert(const char* to, const char* from, const QByteArray& in, bool* ok) {
    *ok = false;
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return {};
    QByteArray out(in.size() * 4 + 16, Qt::Uninitialized);
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = size_t(in.size());
    char* dst = out.data();
    size_t dstLeft = size_t(out.size());
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1)) {
            if (errno != EILSEQ && errno != EINVAL) break;
            // A byte or character the other side lacks becomes '?'.
            if (std::strcmp(from, "UTF-16LE") == 0) {
                src += 2;
                srcLeft = srcLeft >= 2 ? srcLeft - 2 : 0;
            } else {
                ++src;
                --srcLeft;
            }
            if (std::strcmp(to, "UTF-16LE") == 0) {
                if (dstLeft < 2) break;
                *dst++ = '?';
                *dst++ = 0;
                dstLeft -= 2;
            } else {
                if (dstLeft < 1) break;
                *dst++ = '?';
                --dstLeft;
            }
        }
    }
    iconv_close(cd);
    out.resize(out.size() - qsizetype(dstLeft));
    *ok = srcLeft == 0;
    return out;
}
#endif
} // namespace

QString DecodeHostText(const QByteArray& bytes) {
    QStringDecoder dec("windows-1252");
    if (dec.isValid()) return dec.decode(bytes);
#if !defined(_WIN32)
    bool ok = false;
    const QByteArray u16 = iconvConvert("UTF-16LE", "WINDOWS-1252", bytes, &ok);
    return QString(reinterpret_cast<const QChar*>(u16.constData()), u16.size() / 2);
#else
    return QString::fromLatin1(bytes);
#endif
}

QByteArray EncodeHostText(const QString& text) {
    QStringEncoder enc("windows-1252");
    if (enc.isValid()) {
        QByteArray out = enc.encode(text);
        if (!enc.hasError()) return out;
    }
#if !defined(_WIN32)
    bool ok = false;
    const QByteArray u16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return iconvConvert("WINDOWS-1252", "UTF-16LE", u16, &ok);
#else
    return text.toLatin1();
#endif
}

bool IsNormalFile(const QString& path) {
    QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile() || fi.isHidden()) return false;
#if defined(_WIN32)
    // A system file counts as missing, as a hidden one does.
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()));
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
    while (start < all.size()) {
        qsizetype nl = all.indexOf('\n', start);
        qsizetype end = nl < 0 ? all.size() : nl;
        qsizetype stop = end;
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

#if defined(_WIN32)
bool AppendHostLines(const QString& path, const QStringList& lines, QString* error) {
    // FILE_APPEND_DATA: every write goes to the end, whole.
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = QString("cannot open %1 (error %2)").arg(path).arg(GetLastError());
        return false;
    }
    const QByteArray data = joinLines(lines);
    DWORD written = 0;
    const bool ok =
        WriteFile(h, data.constData(), DWORD(data.size()), &written, nullptr) && written == DWORD(data.size());
    if (!ok && error) *error = QString("cannot write %1 (error %2)").arg(path).arg(GetLastError());
    const bool closed = CloseHandle(h);
    if (ok && !closed && error) *error = QString("cannot close %1 (error %2)").arg(path).arg(GetLastError());
    return ok && closed;
}
#else
bool AppendHostLines(const QString& path, const QStringList& lines, QString* error) {
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error) *error = QString("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const QByteArray data = joinLines(lines);
    const char* p = data.constData();
    qsizetype left = data.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    if (!ok && error) *error = QString("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (::close(fd) != 0 && ok) {
        ok = false;
        if (error) *error = QString("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    return ok;
}
#endif

bool WriteHostFile(const QString& path, const QStringList& lines, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error) *error = QString("%1: %2").arg(path, f.errorString());
        return false;
    }
    const QByteArray data = joinLines(lines);
    if (f.write(data) != data.size() || !f.flush()) {
        if (error) *error = QString("%1: %2").arg(path, f.errorString());
        return false;
    }
    f.close();
    if (f.error() != QFile::NoError) {
        if (error) *error = QString("%1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

} // namespace orv
