#include "HostFileAppender.h"

#include "HostFiles.h"
#include "Translation.h"

#include <QFileInfo>

#include <algorithm>

namespace orv {

HostFileAppender::~HostFileAppender() {
    QString ignored;
    close(&ignored);
}

// Every failure reads "<file>: <why>", the system's words or ours.
QString HostFileAppender::reason(int code) const { return path_ + ": " + FileErrorText(code); }
QString HostFileAppender::reason(const QString& why) const { return path_ + ": " + why; }

bool HostFileAppender::open(const QString& path, QString* error) {
    close(error);
    path_ = path;
    return reopen(error);
}

bool HostFileAppender::reopen(QString* error) {
    bool created = false;
    switch (file_.openForAppend(path_, &created)) {
    case NativeFile::Opened::Ok: folderUnsynced_ = folderUnsynced_ || created; return true;
    case NativeFile::Opened::NotRegular:
        if (error) *error = reason(translator_.Translate("não é um arquivo comum"));
        return false;
    case NativeFile::Opened::Failed: break;
    }
    if (error) *error = reason(file_.lastError());
    return false;
}

void HostFileAppender::mendTail(int64_t* size, QByteArray* prefix) {
    prefix->clear();
    if (*size <= 0) return;
    // A file opened write-only cannot be looked at. Every block written here
    // is ended, so take the end as whole rather than add a blank line before
    // each block.
    if (!file_.readable()) return;
    constexpr int64_t kLook = 128; // longer than any record line
    const int64_t n = std::min(*size, kLook);
    QByteArray tail(n, Qt::Uninitialized);
    if (file_.readAt(*size - n, tail.data(), n) != n) return;
    if (tail.endsWith('\n')) return;
    const qsizetype nl = tail.lastIndexOf('\n');
    const QByteArray fragment = tail.mid(nl + 1);
    const bool wholeFragment = nl >= 0 || n == *size;
    const int64_t fragmentStart = *size - fragment.size();
    const auto id = file_.identity();
    if (wholeFragment && id && tornIsOurs && tornIsOurs(fragment, *id, fragmentStart, *size)) {
        // Its writer will write those lines again.
        if (file_.truncate(fragmentStart)) {
            *size = fragmentStart;
            return;
        }
    }
    *prefix = fragment.endsWith('\r') ? QByteArray("\n") : QByteArray("\r\n");
}

bool HostFileAppender::append(const QByteArray& block, const BeforeWrite& beforeWrite, QString* error) {
    if (!file_.isOpen()) {
        if (error) *error = reason(translator_.Translate("o arquivo não está aberto"));
        return false;
    }
    if (block.isEmpty()) return true;
    // The host may take the file away for its import (delete or rename it)
    // while a collection runs: lines written to the old file would never be
    // read. Write only into the file that the name holds now.
    for (int attempt = 0;; ++attempt) {
        switch (file_.lockExclusive(lockTimeoutMs_)) {
        case NativeFile::Locked::Yes: break;
        case NativeFile::Locked::TimedOut:
            if (error) *error = reason(translator_.Translate("outro programa mantém o arquivo bloqueado"));
            return false;
        case NativeFile::Locked::Failed:
            if (error) *error = reason(file_.lastError());
            return false;
        }
        const auto held = file_.identity();
        const auto atPath = IdentityAt(path_);
        if (held && atPath && *held == *atPath) break;
        file_.unlock();
        if (attempt >= 10) {
            if (error) *error = reason(translator_.Translate("o arquivo continua sendo substituído"));
            return false;
        }
        // What went into the old file must stay, wherever the host put it.
        if (dataUnsynced_ && !file_.sync()) {
            if (error) *error = reason(file_.lastError());
            return false;
        }
        if (!file_.close()) {
            if (error) *error = reason(file_.lastError());
            return false;
        }
        if (!reopen(error)) return false;
    }
    struct Unlock {
        NativeFile& f;
        ~Unlock() { f.unlock(); }
    } unlockOnReturn{file_};

    int64_t size = file_.size();
    if (size < 0) {
        if (error) *error = reason(file_.lastError());
        return false;
    }
    QByteArray prefix;
    mendTail(&size, &prefix);
    const auto id = file_.identity();
    if (!id) {
        if (error) *error = reason(file_.lastError());
        return false;
    }
    if (beforeWrite && !beforeWrite(*id, size + prefix.size(), error)) return false;

    int64_t written = 0;
    bool ok = true;
    if (!prefix.isEmpty()) {
        // The prefix is tiny and goes first, so that a failure leaves nothing torn.
        ok = file_.append(prefix.constData(), prefix.size(), &written);
        if (ok) ok = file_.append(block.constData(), block.size(), &written);
    } else {
        ok = file_.append(block.constData(), block.size(), &written);
    }
    dataUnsynced_ = true;
    if (!ok) {
        const int code = file_.lastError();
        // A full disk: whole lines only, as the file was.
        file_.truncate(size);
        if (error) *error = reason(code);
        return false;
    }
    return true;
}

bool HostFileAppender::append(const QStringList& lines, QString* error) {
    QByteArray block;
    for (const QString& l : lines) block += EncodeHostText(l) + "\r\n";
    return append(block, nullptr, error);
}

bool HostFileAppender::sync(QString* error) {
    if (!file_.isOpen()) return true;
    if (dataUnsynced_ && !file_.sync()) {
        if (error) *error = reason(file_.lastError());
        return false;
    }
    dataUnsynced_ = false;
    if (folderUnsynced_ && !SyncFolder(QFileInfo(path_).absolutePath())) {
        if (error) *error = QFileInfo(path_).absolutePath() + ": " + FileErrorText(LastFileError());
        return false;
    }
    folderUnsynced_ = false;
    return true;
}

bool HostFileAppender::close(QString* error) {
    if (!file_.isOpen()) return true;
    if (!file_.close()) {
        if (error) *error = reason(file_.lastError());
        return false;
    }
    return true;
}

} // namespace orv
