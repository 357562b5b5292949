#pragma once
// registros.txt as the collector writes it: opened once for appending, then
// blocks of whole lines, each in one write under an exclusive lock, so that
// concurrent collections never mix their lines; flushed to disk once, before
// the terminal is told the records are collected.
#include "NativeFile.h"
#include "Translation.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace orv {

class RecordFile {
public:
    // Its reasons in `translator`'s language.
    explicit RecordFile(Translator translator = Translator()) : translator_(std::move(translator)) {}
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Opens `path` for appending, creating it when missing. False, with the
    // reason, when it cannot, or when it is not a regular file.
    bool open(const QString& path, QString* error);

    // Runs under the lock once the block's place is known, before a byte of it
    // is written; false keeps the block out of the file.
    using BeforeWrite = std::function<bool(const FileIdentity& file, int64_t offset, QString* error)>;
    // Appends `block` (whole lines, each ended by CR LF) in one write under the
    // lock, into the file that the name holds now. A failed write leaves the
    // file as it was. False, with the reason, when the block is not there.
    bool append(const QByteArray& block, const BeforeWrite& beforeWrite, QString* error);
    // The same for lines without their ends.
    bool append(const QStringList& lines, QString* error);
    // Flushes what was written to disk, with the folder entry of a new file.
    bool sync(QString* error);
    // Closes the file; false when the system reports that it failed.
    bool close(QString* error);
    bool isOpen() const { return file_.isOpen(); }

    // Whether an unended last line, from `fragmentStart` to `size`, is the
    // start of a block that a collector was writing when it died. Such a
    // fragment is cut; anything else unended is kept and ended.
    std::function<bool(const FileIdentity& file, int64_t fragmentStart, int64_t size)> tornIsOurs;

    // How long append waits for another collector's lock before giving up.
    static constexpr int kLockTimeoutMs = 60000;
    void setLockTimeout(int ms) { lockTimeoutMs_ = ms; }

private:
    bool reopen(QString* error);
    // What must go before the block so that it starts a line (may cut a torn
    // fragment); false when the file cannot be looked at or fixed.
    bool mendTail(int64_t* size, QByteArray* prefix);
    QString reason(int code) const;

    Translator translator_;
    NativeFile file_;
    QString path_;
    bool folderUnsynced_ = false;
    bool dataUnsynced_ = false;
    int lockTimeoutMs_ = kLockTimeoutMs;
};

} // namespace orv
