#include "RecordFile.h"

#include "HostFiles.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <cstring>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orv {

namespace {
// One conversion for the whole block: a converter per line costs more than
// the rest of the collection.
QByteArray joinLines(const QStringList& lines) {
    QString text;
    qsizetype size = 0;
    for (const QString& l : lines) size += l.size() + 2;
    text.reserve(size);
    for (const QString& l : lines) {
        text += l;
        text += QLatin1String("\r\n");
    }
    return EncodeHostText(text);
}

#if !defined(_WIN32)
QString systemError(const QString& path, int err) {
    return QString("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err)));
}

bool lockWithTimeout(int fd) {
    QDeadlineTimer deadline(RecordFile::kLockTimeoutMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (deadline.hasExpired()) {
            errno = ETIMEDOUT;
            return false;
        }
        QThread::msleep(5);
    }
}

// A collector killed in the middle of its write leaves the start of a record
// line without its end. Those records were never reported collected, so the
// terminal still holds them: the fragment can go. Anything else without a
// line end (a line someone wrote by hand) is kept and ended.
const QRegularExpression& recordLine() {
    static const QRegularExpression re(R"(^-?\d{2,} -?\d{20} \d{2}/\d{2}/\d{4} \d{2}:\d{2}\r?$)");
    return re;
}
#endif
} // namespace

#if !defined(_WIN32)
RecordFile::Tail RecordFile::inspectTail(int fd, qint64 size) {
    constexpr qint64 kLook = 128; // longer than any record line
    const qint64 n = size < kLook ? size : kLook;
    QByteArray tail(n, Qt::Uninitialized);
    // A file opened write-only cannot be looked at. The collector ends every
    // block it writes, so take the end as whole rather than add a blank line
    // before each block.
    if (::pread(fd, tail.data(), size_t(n), size - n) != n) return Tail::Whole;
    if (tail.endsWith('\n')) return Tail::Whole;
    const qsizetype nl = tail.lastIndexOf('\n');
    if (nl < 0 && n < size) return Tail::Unended; // a long foreign line
    const QByteArray fragment = tail.mid(nl + 1);
    const auto m = recordLine().match(QString::fromLatin1(fragment), 0, QRegularExpression::PartialPreferCompleteMatch);
    if (m.hasPartialMatch()) {
        tornBytes_ = fragment.size();
        return Tail::Torn;
    }
    return fragment.endsWith('\r') ? Tail::HalfEnded : Tail::Unended;
}
#endif

namespace {
#if !defined(_WIN32)
// A file just created is durable only once its folder entry is.
void syncFolderOf(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}
#endif
} // namespace

RecordFile::~RecordFile() {
    QString ignored;
    close(&ignored);
}

#if defined(_WIN32)

bool RecordFile::isOpen() const { return handle_ != nullptr; }

bool RecordFile::open(const QString& path, QString* error) {
    close(error);
    path_ = path;
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = QString("%1 (error %2)").arg(path).arg(GetLastError());
        return false;
    }
    handle_ = h;
    return true;
}

bool RecordFile::append(const QStringList& lines, QString* error) {
    if (!handle_) {
        if (error) *error = path_ + ": not open";
        return false;
    }
    HANDLE h = HANDLE(handle_);
    OVERLAPPED ov{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov)) {
        if (error) *error = QString("%1 (error %2)").arg(path_).arg(GetLastError());
        return false;
    }
    const QByteArray data = joinLines(lines);
    DWORD written = 0;
    bool ok = WriteFile(h, data.constData(), DWORD(data.size()), &written, nullptr) && written == DWORD(data.size());
    if (ok) ok = FlushFileBuffers(h);
    if (!ok && error) *error = QString("%1 (error %2)").arg(path_).arg(GetLastError());
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &ov);
    return ok;
}

bool RecordFile::close(QString* error) {
    if (!handle_) return true;
    const bool ok = CloseHandle(HANDLE(handle_));
    handle_ = nullptr;
    if (!ok && error) *error = QString("%1 (error %2)").arg(path_).arg(GetLastError());
    return ok;
}

#else

bool RecordFile::isOpen() const { return fd_ >= 0; }

bool RecordFile::open(const QString& path, QString* error) {
    close(error);
    path_ = path;
    const QByteArray native = QFile::encodeName(path);
    const bool existed = QFileInfo::exists(path);
    // Reading is only for the torn-line check; a write-only file still takes records.
    fd_ = ::open(native.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        if (error) *error = systemError(path, errno);
        return false;
    }
    if (!existed) syncFolderOf(path);
    return true;
}

bool RecordFile::append(const QStringList& lines, QString* error) {
    if (fd_ < 0) {
        if (error) *error = systemError(path_, EBADF);
        return false;
    }
    if (lines.isEmpty()) return true;
    // The host may take the file away for its import (delete or rename it)
    // while a collection runs: lines written to the old file would never be
    // read. Write only into the file that the name holds now.
    for (int attempt = 0;; ++attempt) {
        if (!lockWithTimeout(fd_)) {
            if (error) *error = systemError(path_, errno);
            return false;
        }
        struct stat atPath {}, held {};
        const QByteArray native = QFile::encodeName(path_);
        if (::fstat(fd_, &held) == 0 && ::stat(native.constData(), &atPath) == 0 && atPath.st_dev == held.st_dev &&
            atPath.st_ino == held.st_ino)
            break;
        ::flock(fd_, LOCK_UN);
        if (attempt >= 10) {
            if (error) *error = path_ + ": " + QStringLiteral("the file keeps being replaced");
            return false;
        }
        const QString path = path_;
        if (!open(path, error)) return false;
    }
    // Under the lock the end of the file is ours: remember it, so that a
    // failed write leaves no torn line for the next append to run into.
    struct stat before {};
    const bool haveSize = ::fstat(fd_, &before) == 0;
    QByteArray data;
    if (haveSize && before.st_size > 0) {
        switch (inspectTail(fd_, before.st_size)) {
        case Tail::Whole: break;
        case Tail::Unended: data = "\r\n"; break;
        case Tail::HalfEnded: data = "\n"; break;
        case Tail::Torn:
            if (::ftruncate(fd_, before.st_size - tornBytes_) == 0) before.st_size -= tornBytes_;
            else data = "\r\n";
            break;
        }
    }
    data += joinLines(lines);
    const char* p = data.constData();
    qsizetype left = data.size();
    int err = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= n;
    }
    if (err != 0 && haveSize && left < data.size()) ::ftruncate(fd_, before.st_size);
    if (err == 0 && ::fsync(fd_) != 0) err = errno;
    ::flock(fd_, LOCK_UN);
    if (err != 0) {
        if (error) *error = systemError(path_, err);
        return false;
    }
    return true;
}

bool RecordFile::close(QString* error) {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    const int err = errno;
    fd_ = -1;
    if (rc != 0) {
        if (error) *error = systemError(path_, err);
        return false;
    }
    return true;
}

#endif

} // namespace orv
