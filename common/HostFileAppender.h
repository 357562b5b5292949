#pragma once
// Appending to a host text file, the one way every program does it: blocks of
// whole lines, each in one write under the file's exclusive lock (waited for
// up to a limit), into the file the name holds at that moment; a last line
// someone left unended is ended first, and a failed write leaves the file as
// it was. The run log and the missing texts open, append and close at once
// (AppendHostLines); the collector keeps registros.txt open for a collection
// and flushes it once.
#include "NativeFile.h"
#include "Translation.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace orv {

class HostFileAppender {
public:
    // Its reasons in `translator`'s language.
    explicit HostFileAppender(Translator translator = Translator()) : translator_(std::move(translator)) {}
    ~HostFileAppender();
    HostFileAppender(const HostFileAppender&) = delete;
    HostFileAppender& operator=(const HostFileAppender&) = delete;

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
    // The same for lines without their ends, in Windows-1252.
    bool append(const QStringList& lines, QString* error);
    // Flushes what was written to disk, with the folder entry of a new file.
    bool sync(QString* error);
    // Closes the file; false when the system reports that it failed.
    bool close(QString* error);
    bool isOpen() const { return file_.isOpen(); }

    // Whether an unended last line (`fragment`, from `fragmentStart` to
    // `size`) is the start of a block that a writer was writing when it died.
    // Such a fragment is cut; anything else unended is kept and ended. Unset,
    // every fragment is kept.
    std::function<bool(const QByteArray& fragment, const FileIdentity& file, int64_t fragmentStart, int64_t size)>
        tornIsOurs;

    // How long append waits for another writer's lock before giving up.
    static constexpr int kLockTimeoutMs = 60000;
    void setLockTimeout(int ms) { lockTimeoutMs_ = ms; }

private:
    bool reopen(QString* error);
    // What must go before the block so that it starts a line (may cut a torn
    // fragment).
    void mendTail(int64_t* size, QByteArray* prefix);
    QString reason(int code) const;
    QString reason(const QString& why) const;

    Translator translator_;
    NativeFile file_;
    QString path_;
    bool folderUnsynced_ = false;
    bool dataUnsynced_ = false;
    int lockTimeoutMs_ = kLockTimeoutMs;
};

} // namespace orv
