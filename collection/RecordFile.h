#pragma once
// registros.txt as the collector writes it: opened once for appending, then
// blocks of lines appended under an exclusive lock and flushed to disk, so
// that concurrent collections never mix their lines and nothing is reported
// collected before it is on disk. What differs by platform stays in here.
#include <QString>
#include <QStringList>

namespace orv {

class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Opens `path` for appending, creating it when missing. False, with the
    // reason, when it cannot.
    bool open(const QString& path, QString* error);
    // Appends each line followed by CR LF, in one write under the lock, and
    // flushes it to disk before returning. False, with the reason, when the
    // lines are not all on disk.
    bool append(const QStringList& lines, QString* error);
    // Closes the file; false when the system reports that it failed.
    bool close(QString* error);
    bool isOpen() const;

    // How long append waits for another collector's lock before giving up.
    static constexpr int kLockTimeoutMs = 60000;

private:
    QString path_;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    enum class Tail { Whole, Unended, HalfEnded, Torn };
    // What the file ends with; for a torn record line, its length in tornBytes_.
    Tail inspectTail(int fd, qint64 size);
    qint64 tornBytes_ = 0;
    int fd_ = -1;
#endif
};

} // namespace orv
