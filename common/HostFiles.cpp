#include "HostFiles.h"

#include "Cp1252.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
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
