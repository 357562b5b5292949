/*
 * Wraps one operating system file handle, written once over Win32 and once over POSIX calls, with
 * the preprocessor choosing between them. Opening first closes what the object held and keeps the
 * new handle only if it is a regular file. Locking, reading, writing, cutting and flushing then
 * use that handle without checking it, so an open must have succeeded before them. An object keeps
 * its failure code in error_, while the free functions have one code per thread. Writes, cuts,
 * flushes and renames that succeed pass through told, which informs one observer shared by the
 * whole process.
 */
#include "NativeFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <functional>

#include <cerrno>
#include <cstdio>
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
// Per thread, so that a failure elsewhere cannot replace the code before it is read. Success does
// not clear it: it means something only right after a failure.
thread_local int g_lastError = 0;

// A lock held by another collector is retried this often.
constexpr int kLockRetryMs = 5;

// Built on first use, so it exists even for a call made while other statics are still being set
// up. No lock guards it: set the observer while no other thread works on files.
std::function<void(const FileEvent&)>& observer() {
    static std::function<void(const FileEvent&)> o;
    return o;
}

// Passes `ok` through, telling the observer when it holds.
bool told(bool ok, FileEvent::Kind kind, const QString& path) {
    // The observer is tested first because calling an empty std::function throws.
    if (ok && observer()) observer()({kind, path});
    return ok;
}
} // namespace

void ObserveFileEvents(std::function<void(const FileEvent&)> o) { observer() = std::move(o); }

int LastFileError() { return g_lastError; }

NativeFile::~NativeFile() { close(); }

// The source is left with -1, which close() takes as nothing to do, so the handle is closed once,
// by its new owner.
NativeFile::NativeFile(NativeFile&& other) noexcept
    : handle_(other.handle_), path_(other.path_), readable_(other.readable_), error_(other.error_) {
    other.handle_ = -1;
}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
    // Without this test, assigning an object to itself would close the very handle it is to keep.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        path_ = other.path_;
        readable_ = other.readable_;
        error_ = other.error_;
        other.handle_ = -1;
    }
    return *this;
}

bool NativeFile::isOpen() const { return handle_ != -1; }

#if defined(_WIN32)

namespace {
HANDLE h(intptr_t v) { return reinterpret_cast<HANDLE>(v); }
std::wstring wide(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

HANDLE openShared(const QString& path, DWORD access, DWORD disposition) {
    // Sharing everything lets others read, write, rename or delete the file while it is open here.
    // truncate depends on it too: its second handle could not be opened for writing if the first
    // did not share writing.
    return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A file on disk opened for reading and maybe writing; anything else (a
// device, a pipe) is refused.
NativeFile::Opened openDisk(const QString& path, DWORD access, DWORD disposition, HANDLE* out, int* error) {
    HANDLE f = openShared(path, access, disposition);
    if (f == INVALID_HANDLE_VALUE) {
        *error = int(GetLastError());
        return NativeFile::Opened::Failed;
    }
    // A name can also lead to a device or a pipe, and the kind is known only once there is a
    // handle to ask.
    if (GetFileType(f) != FILE_TYPE_DISK) {
        CloseHandle(f);
        return NativeFile::Opened::NotRegular;
    }
    *out = f;
    return NativeFile::Opened::Ok;
}
} // namespace

QString FileErrorText(int code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast of a pointer to the pointer and the LocalFree below. IGNORE_INSERTS leaves
    // placeholders in a message alone, as there are no arguments to fill them.
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, DWORD(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    QString s = n ? QString::fromWCharArray(text, int(n)).trimmed() : QString("error %1").arg(code);
    if (text) LocalFree(text);
    return s;
}

NativeFile::Opened NativeFile::openForAppend(const QString& path, bool* created) {
    close();
    path_ = path;
    // Asked before opening, because OPEN_ALWAYS creates a missing file.
    const bool existed = GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end.
    HANDLE f = openShared(path, FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS);
    // Set from the first attempt, before the write-only one below can make `f` valid without the
    // right to read.
    readable_ = f != INVALID_HANDLE_VALUE;
    if (f == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        f = openShared(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS);
    if (f == INVALID_HANDLE_VALUE) {
        error_ = int(GetLastError());
        return Opened::Failed;
    }
    if (GetFileType(f) != FILE_TYPE_DISK) {
        CloseHandle(f);
        return Opened::NotRegular;
    }
    // Stored only after the checks, so a failed open leaves the object closed.
    handle_ = reinterpret_cast<intptr_t>(f);
    if (created) *created = !existed;
    return Opened::Ok;
}

NativeFile::Opened NativeFile::openForReading(const QString& path) {
    close();
    path_ = path;
    HANDLE f = nullptr;
    const Opened r = openDisk(path, GENERIC_READ, OPEN_EXISTING, &f, &error_);
    if (r != Opened::Ok) return r;
    handle_ = reinterpret_cast<intptr_t>(f);
    readable_ = true;
    return Opened::Ok;
}

NativeFile::Opened NativeFile::openForUpdate(const QString& path, bool create) {
    close();
    path_ = path;
    HANDLE f = nullptr;
    const Opened r = openDisk(path, GENERIC_READ | GENERIC_WRITE, create ? OPEN_ALWAYS : OPEN_EXISTING, &f, &error_);
    if (r != Opened::Ok) return r;
    handle_ = reinterpret_cast<intptr_t>(f);
    readable_ = true;
    return Opened::Ok;
}

NativeFile::Locked NativeFile::lockExclusive(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        OVERLAPPED ov{};
        // The range starts at 0 and has the greatest length, so it also covers bytes not yet
        // appended. FAIL_IMMEDIATELY makes each call a mere try, which leaves the waiting, and its
        // limit, to this loop.
        if (LockFileEx(h(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &ov))
            return Locked::Yes;
        const DWORD err = GetLastError();
        if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
            error_ = int(err);
            return Locked::Failed;
        }
        // Checked after a try, so a timeout of 0 still makes one attempt.
        if (deadline.hasExpired()) return Locked::TimedOut;
        QThread::msleep(kLockRetryMs);
    }
}

void NativeFile::unlock() {
    OVERLAPPED ov{};
    // Windows releases only a range equal to the one locked, so these values must stay the same as
    // in lockExclusive.
    UnlockFileEx(h(handle_), 0, MAXDWORD, MAXDWORD, &ov);
}

std::optional<FileIdentity> NativeFile::identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h(handle_), &info)) return std::nullopt;
    // The two halves make one 64-bit index: high 1 and low 2 give 4294967298. An index is unique
    // only within its volume, so both are kept.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (uint64_t(info.nFileIndexHigh) << 32) | uint64_t(info.nFileIndexLow)};
}

int64_t NativeFile::size() const {
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(h(handle_), &s)) return -1;
    return int64_t(s.QuadPart);
}

int64_t NativeFile::readAt(int64_t offset, char* buffer, int64_t count) const {
    int64_t done = 0;
    while (done < count) {
        OVERLAPPED ov{};
        // The offset travels in two 32-bit halves: 5368709120 (5 GiB) becomes Offset 1073741824
        // and OffsetHigh 1.
        ov.Offset = DWORD(uint64_t(offset + done) & 0xffffffffu);
        ov.OffsetHigh = DWORD(uint64_t(offset + done) >> 32);
        DWORD n = 0;
        // ReadFile takes a 32-bit count, so larger requests go in pieces of at most 1 GiB.
        const DWORD want = DWORD(std::min<int64_t>(count - done, 1 << 30));
        if (!ReadFile(h(handle_), buffer + done, want, &n, &ov)) {
            // A read that starts at or past the end can fail with this code instead of giving 0
            // bytes; it is an end, not a failure.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

bool NativeFile::append(const char* data, int64_t count, int64_t* written) {
    *written = 0;
    while (*written < count) {
        DWORD n = 0;
        const DWORD want = DWORD(std::min<int64_t>(count - *written, 1 << 30));
        // No offset is given: the append-only right of the handle puts the bytes at the end. A
        // write of 0 bytes stops the loop, which would otherwise never finish.
        if (!WriteFile(h(handle_), data + *written, want, &n, nullptr) || n == 0) {
            error_ = n == 0 && GetLastError() == 0 ? int(ERROR_DISK_FULL) : int(GetLastError());
            return false;
        }
        *written += n;
    }
    // One event for the whole call, however many pieces it took.
    return told(true, FileEvent::Write, path_);
}

bool NativeFile::writeAt(int64_t offset, const char* data, int64_t count, int64_t* written) {
    *written = 0;
    while (*written < count) {
        OVERLAPPED ov{};
        // Worked out anew on each turn, so a piece that was written only in part is continued
        // where it stopped.
        ov.Offset = DWORD(uint64_t(offset + *written) & 0xffffffffu);
        ov.OffsetHigh = DWORD(uint64_t(offset + *written) >> 32);
        DWORD n = 0;
        const DWORD want = DWORD(std::min<int64_t>(count - *written, 1 << 30));
        if (!WriteFile(h(handle_), data + *written, want, &n, &ov) || n == 0) {
            error_ = n == 0 && GetLastError() == 0 ? int(ERROR_DISK_FULL) : int(GetLastError());
            return false;
        }
        *written += n;
    }
    return told(true, FileEvent::Write, path_);
}

bool NativeFile::truncate(int64_t size) {
    // An append-only handle cannot cut: a second one may, when the name still
    // stands for the same file.
    HANDLE w = openShared(path_, GENERIC_WRITE, OPEN_EXISTING);
    if (w == INVALID_HANDLE_VALUE) {
        error_ = int(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION mine{}, theirs{};
    LARGE_INTEGER at{};
    at.QuadPart = size;
    // The order matters: the cut comes last and only when both handles show the same volume and
    // index, so a new file that has taken the name is not cut. SetEndOfFile cuts at the position
    // set just before it.
    bool ok = GetFileInformationByHandle(h(handle_), &mine) && GetFileInformationByHandle(w, &theirs) &&
              mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
              mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow &&
              SetFilePointerEx(w, at, nullptr, FILE_BEGIN) && SetEndOfFile(w);
    if (!ok) error_ = int(GetLastError());
    CloseHandle(w);
    return told(ok, FileEvent::Truncate, path_);
}

bool NativeFile::sync() {
    if (FlushFileBuffers(h(handle_))) return told(true, FileEvent::Sync, path_);
    error_ = int(GetLastError());
    return false;
}

bool NativeFile::close() {
    // Closing twice is harmless, which lets the destructor and every open call this without
    // asking.
    if (handle_ == -1) return true;
    const bool ok = CloseHandle(h(handle_));
    if (!ok) error_ = int(GetLastError());
    // Forgotten even after a failure, so no later call uses a handle value the system may have
    // given to another file.
    handle_ = -1;
    readable_ = false;
    return ok;
}

std::optional<FileIdentity> IdentityAt(const QString& path) {
    NativeFile f;
    if (f.openForReading(path) != NativeFile::Opened::Ok) {
        // A file that may only be written is still the file at the name.
        HANDLE w = openShared(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
        if (w == INVALID_HANDLE_VALUE) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info{};
        const bool ok = GetFileInformationByHandle(w, &info);
        CloseHandle(w);
        if (!ok) return std::nullopt;
        return FileIdentity{info.dwVolumeSerialNumber,
                            (uint64_t(info.nFileIndexHigh) << 32) | uint64_t(info.nFileIndexLow)};
    }
    return f.identity();
}

bool SyncFolder(const QString& folder) {
    // NTFS makes a new file's entry durable with the file's own flush.
    return told(true, FileEvent::SyncFolder, folder);
}

bool MakeHardLink(const QString& existing, const QString& link) {
    // The system call takes the new name first, the reverse of this function's parameters.
    if (CreateHardLinkW(wide(link).c_str(), wide(existing).c_str(), nullptr)) return true;
    g_lastError = int(GetLastError());
    return false;
}

bool RemoveFile(const QString& path) {
    // A file already missing counts as removed. A missing folder on the way has another code and
    // stays a failure.
    if (DeleteFileW(wide(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    g_lastError = int(GetLastError());
    return false;
}

bool RenameOver(const QString& from, const QString& to) {
    // Without REPLACE_EXISTING an existing target would make the move fail; WRITE_THROUGH returns
    // only once the move is on disk. Moving to another volume fails, since copying is not allowed
    // by these flags.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return told(true, FileEvent::Rename, to);
    g_lastError = int(GetLastError());
    return false;
}

#else

namespace {
int fd(intptr_t v) { return int(v); }
QByteArray native(const QString& path) { return QFile::encodeName(path); }

FileIdentity identityOf(const struct stat& st) { return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

// Opens without blocking (a FIFO would wait for a writer) and keeps only a
// regular file; the descriptor then blocks as usual.
NativeFile::Opened openRegular(const QString& path, int flags, int* out, int* error) {
    // O_CLOEXEC keeps the descriptor out of programs started from here; an inherited one would
    // hold the flock after this side has closed. The mode 0666 is narrowed by the process's umask.
    const int f = ::open(native(path).constData(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (f < 0) {
        *error = errno;
        return NativeFile::Opened::Failed;
    }
    struct stat st {};
    // A descriptor whose kind cannot be told is refused as well. This answer sets no error code,
    // unlike Failed.
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(f);
        return NativeFile::Opened::NotRegular;
    }
    ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) & ~O_NONBLOCK);
    *out = f;
    return NativeFile::Opened::Ok;
}
} // namespace

QString FileErrorText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

NativeFile::Opened NativeFile::openForAppend(const QString& path, bool* created) {
    close();
    path_ = path;
    struct stat st {};
    // Asked before opening, since O_CREAT hides whether the file is new.
    const bool existed = ::lstat(native(path).constData(), &st) == 0;
    int f = -1;
    // Reading is only for looking at the end and at earlier blocks; a file
    // the account may only write still takes records.
    Opened r = openRegular(path, O_RDWR | O_APPEND | O_CREAT, &f, &error_);
    readable_ = r == Opened::Ok;
    // Only a refusal of rights is worth a second try. With mode 0200 the owner's O_RDWR fails with
    // EACCES, O_WRONLY succeeds, and readable_ stays false.
    if (r == Opened::Failed && error_ == EACCES) r = openRegular(path, O_WRONLY | O_APPEND | O_CREAT, &f, &error_);
    if (r != Opened::Ok) return r;
    handle_ = f;
    if (created) *created = !existed;
    return Opened::Ok;
}

NativeFile::Opened NativeFile::openForReading(const QString& path) {
    close();
    path_ = path;
    int f = -1;
    const Opened r = openRegular(path, O_RDONLY, &f, &error_);
    if (r != Opened::Ok) return r;
    handle_ = f;
    readable_ = true;
    return Opened::Ok;
}

NativeFile::Opened NativeFile::openForUpdate(const QString& path, bool create) {
    close();
    path_ = path;
    int f = -1;
    // No O_APPEND here: on Linux it would make pwrite ignore its offset and write at the end.
    const Opened r = openRegular(path, O_RDWR | (create ? O_CREAT : 0), &f, &error_);
    if (r != Opened::Ok) return r;
    handle_ = f;
    readable_ = true;
    return Opened::Ok;
}

NativeFile::Locked NativeFile::lockExclusive(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The lock is advisory: it holds back only those who also ask for it. It belongs to this
        // opening of the file, so a second opening in the same process has to wait too.
        if (::flock(fd(handle_), LOCK_EX | LOCK_NB) == 0) return Locked::Yes;
        // Held by another or interrupted by a signal: both are tried again until the deadline.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error_ = errno;
            return Locked::Failed;
        }
        if (deadline.hasExpired()) return Locked::TimedOut;
        QThread::msleep(kLockRetryMs);
    }
}

void NativeFile::unlock() { ::flock(fd(handle_), LOCK_UN); }

std::optional<FileIdentity> NativeFile::identity() const {
    struct stat st {};
    if (::fstat(fd(handle_), &st) != 0) return std::nullopt;
    return identityOf(st);
}

int64_t NativeFile::size() const {
    struct stat st {};
    if (::fstat(fd(handle_), &st) != 0) return -1;
    return int64_t(st.st_size);
}

int64_t NativeFile::readAt(int64_t offset, char* buffer, int64_t count) const {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd(handle_), buffer + done, size_t(count - done), off_t(offset + done));
        // A signal arrived before any byte was read; the same read is made again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // The end of the file: the caller gets the shorter count.
        if (n == 0) break;
        done += n;
    }
    return done;
}

bool NativeFile::append(const char* data, int64_t count, int64_t* written) {
    *written = 0;
    while (*written < count) {
        // O_APPEND finds the end anew for each call, so a block that takes several calls stays in
        // one piece only while the writers hold the lock.
        const ssize_t n = ::write(fd(handle_), data + *written, size_t(count - *written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero bytes written sets no errno, so it is reported as a full disk.
            error_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        *written += n;
    }
    return told(true, FileEvent::Write, path_);
}

bool NativeFile::writeAt(int64_t offset, const char* data, int64_t count, int64_t* written) {
    *written = 0;
    while (*written < count) {
        // After a partial write the rest follows on: 50 bytes at 100, of which 30 are taken,
        // continue with 20 at 130.
        const ssize_t n = ::pwrite(fd(handle_), data + *written, size_t(count - *written), off_t(offset + *written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        *written += n;
    }
    return told(true, FileEvent::Write, path_);
}

bool NativeFile::truncate(int64_t size) {
    // Works on the open handle itself, so it cuts the right file even after a rename. A size
    // beyond the end would lengthen the file with zeros.
    if (::ftruncate(fd(handle_), off_t(size)) == 0) return told(true, FileEvent::Truncate, path_);
    error_ = errno;
    return false;
}

bool NativeFile::sync() {
    // Covers the file, not its name in the folder; a new file needs SyncFolder too.
    if (::fsync(fd(handle_)) == 0) return told(true, FileEvent::Sync, path_);
    error_ = errno;
    return false;
}

bool NativeFile::close() {
    if (handle_ == -1) return true;
    // Not repeated on failure: Linux frees the descriptor anyway, and a second close could hit one
    // that another thread has just received.
    const int rc = ::close(fd(handle_));
    if (rc != 0) error_ = errno;
    handle_ = -1;
    readable_ = false;
    return rc == 0;
}

std::optional<FileIdentity> IdentityAt(const QString& path) {
    struct stat st {};
    // stat follows symbolic links as opening does, so the result can be compared with identity()
    // of an open file. It needs no right to read the file.
    if (::stat(native(path).constData(), &st) != 0) {
        g_lastError = errno;
        return std::nullopt;
    }
    return identityOf(st);
}

bool SyncFolder(const QString& folder) {
    // A descriptor for reading is enough for fsync; O_DIRECTORY refuses anything but a folder.
    const int d = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) {
        g_lastError = errno;
        return false;
    }
    const bool ok = ::fsync(d) == 0;
    // Saved before the close below, which may change errno.
    if (!ok) g_lastError = errno;
    ::close(d);
    return told(ok, FileEvent::SyncFolder, folder);
}

bool MakeHardLink(const QString& existing, const QString& link) {
    // Fails when `link` already exists, so it never replaces a file, unlike RenameOver.
    if (::link(native(existing).constData(), native(link).constData()) == 0) return true;
    g_lastError = errno;
    return false;
}

bool RemoveFile(const QString& path) {
    if (::unlink(native(path).constData()) == 0 || errno == ENOENT) return true;
    g_lastError = errno;
    return false;
}

bool RenameOver(const QString& from, const QString& to) {
    // Anyone opening `to` finds either the old file or the new one. Both names must be on the same
    // file system, or the call fails.
    if (::rename(native(from).constData(), native(to).constData()) == 0) return told(true, FileEvent::Rename, to);
    g_lastError = errno;
    return false;
}

#endif

} // namespace orv
