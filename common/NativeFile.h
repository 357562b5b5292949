#pragma once
// The few file operations that differ by platform, for appending to the
// host's files and for the collector's journal: an exclusive lock with a
// timeout, writes and reads at an offset, flushing a file and its folder to
// disk, the identity of a file behind a name, hard links. POSIX and Windows
// side by side in NativeFile.cpp; nothing above it knows which one it runs on.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace orv {

// Which file a name or a handle stands for (device and inode; volume and file
// index on Windows): a file renamed keeps it, a new file at the name has another.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

class NativeFile {
public:
    NativeFile() = default;
    ~NativeFile();
    NativeFile(NativeFile&& other) noexcept;
    NativeFile& operator=(NativeFile&& other) noexcept;
    NativeFile(const NativeFile&) = delete;
    NativeFile& operator=(const NativeFile&) = delete;

    enum class Opened { Ok, NotRegular, Failed };
    // For appending, created when missing. Readable when the account may read
    // it, else write-only. Anything but a regular file (a FIFO, a device) is
    // refused without blocking on it.
    Opened openForAppend(const QString& path, bool* created);
    // For reading; regular files only.
    Opened openForReading(const QString& path);
    // For reading and writing at offsets (writeAt, truncate), created when
    // missing only with `create`; regular files only.
    Opened openForUpdate(const QString& path, bool create);

    bool isOpen() const;
    bool readable() const { return readable_; }

    enum class Locked { Yes, TimedOut, Failed };
    Locked lockExclusive(int timeoutMs);
    void unlock();

    std::optional<FileIdentity> identity() const;
    // -1 when it cannot be told.
    int64_t size() const;
    // Bytes read at `offset`, fewer at the end of the file, -1 on failure.
    int64_t readAt(int64_t offset, char* buffer, int64_t count) const;
    // Writes everything at the end of the file. False on the first failure;
    // *written says how much got there.
    bool append(const char* data, int64_t count, int64_t* written);
    // Writes everything at `offset` (a file opened for update). False on the
    // first failure; *written says how much got there.
    bool writeAt(int64_t offset, const char* data, int64_t count, int64_t* written);
    bool truncate(int64_t size);
    // Flushes the file's data to disk.
    bool sync();
    // False when the system reports that closing failed (data not written).
    bool close();

    // The system's code of the last failure of this object.
    int lastError() const { return error_; }

private:
    intptr_t handle_ = -1;
    QString path_; // Windows cuts a file through a second handle
    bool readable_ = false;
    int error_ = 0;
};

// A seam for tests: each write, cut, flush and rename below that succeeded,
// in order, as it happens; `path` is the name the file was opened by, or the
// folder flushed. Nobody is told by default.
struct FileEvent {
    enum Kind { Write, Truncate, Sync, SyncFolder, Rename } kind;
    QString path;
};
void ObserveFileEvents(std::function<void(const FileEvent&)> observer);

// The system's code of the last failure of a free function below.
int LastFileError();
// The system's words for a failure code.
QString FileErrorText(int code);

std::optional<FileIdentity> IdentityAt(const QString& path);
// Flushes a folder's entries to disk, so that a file created in it stays.
bool SyncFolder(const QString& folder);
// A second name for an existing file.
bool MakeHardLink(const QString& existing, const QString& link);
bool RemoveFile(const QString& path);
// Gives `from` the name `to`, replacing what was there, in one step.
bool RenameOver(const QString& from, const QString& to);

} // namespace orv
