#include "PunchJournal.h"

#include "Translation.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace orv {

namespace {
constexpr char kHeader[] = "ORVJ 1";

QString hex(uint64_t v) { return QString::number(v, 16); }
} // namespace

uint64_t BlockHash(const char* data, int64_t size) {
    // Four lanes of eight bytes, each multiplied in on its own, so that a
    // block of a million lines costs a few milliseconds rather than tens.
    constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
    uint64_t lane[4] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull, 0x082efa98ec4e6c89ull};
    int64_t i = 0;
    for (; i + 32 <= size; i += 32) {
        for (int k = 0; k < 4; ++k) {
            uint64_t w;
            std::memcpy(&w, data + i + 8 * k, 8);
            lane[k] = (lane[k] ^ w) * kMul;
            lane[k] ^= lane[k] >> 31;
        }
    }
    uint64_t h = uint64_t(size) * kMul;
    for (int k = 0; k < 4; ++k) h = (h ^ lane[k]) * kMul, h ^= h >> 29;
    for (; i < size; ++i) h = (h ^ uint8_t(data[i])) * 0x100000001b3ull;
    return h ^ (h >> 32);
}

PunchJournal::PunchJournal(QString path, QString recordPath)
    : path_(std::move(path)), recordPath_(std::move(recordPath)) {}

PunchJournal::Loaded PunchJournal::load() {
    blocks_.clear();
    files_.clear();
    finishSent_ = false;
    NativeFile in;
    if (in.openForReading(path_) != NativeFile::Opened::Ok) {
        if (!IdentityAt(path_)) return Loaded::Nothing;
        return Loaded::Unreadable;
    }
    const int64_t size = in.size();
    if (size < 0 || size > (int64_t(1) << 30)) return Loaded::Unreadable;
    QByteArray all(size, Qt::Uninitialized);
    if (in.readAt(0, all.data(), size) != size) return Loaded::Unreadable;
    // A line without its end was cut by a kill: the write it announced never began.
    const qsizetype end = all.lastIndexOf('\n');
    const QList<QByteArray> lines = end < 0 ? QList<QByteArray>() : all.left(end).split('\n');
    auto unreadable = [this] {
        blocks_.clear();
        files_.clear();
        finishSent_ = false;
        return Loaded::Unreadable;
    };
    if (lines.isEmpty() || lines[0] != kHeader) return size == 0 ? Loaded::Nothing : unreadable();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(' ');
        bool ok = true;
        auto num = [&](int k) {
            bool good = false;
            const qlonglong v = k < f.size() ? f[k].toLongLong(&good) : 0;
            ok = ok && good && v >= 0;
            return int64_t(v);
        };
        auto unsignedHex = [&](int k) {
            bool good = false;
            const qulonglong v = k < f.size() ? f[k].toULongLong(&good, 16) : 0;
            ok = ok && good;
            return uint64_t(v);
        };
        if (f[0] == "F" && f.size() == 5) {
            File file;
            ok = num(1) == int64_t(files_.size());
            file.identity = {unsignedHex(2), unsignedHex(3)};
            if (f[4] != "-") file.link = QString::fromUtf8(f[4]);
            if (!ok) return unreadable();
            files_.push_back(file);
        } else if (f[0] == "B" && f.size() == 7) {
            Block b;
            b.first = num(1);
            b.lines = num(2);
            b.bytes = num(3);
            b.hash = unsignedHex(4);
            b.file = int(num(5));
            b.offset = num(6);
            if (!ok || b.file >= int(files_.size()) || b.lines == 0) return unreadable();
            blocks_.push_back(b);
        } else if (f[0] == "D" && f.size() == 1 && !blocks_.empty()) {
            blocks_.back().done = true;
        } else if (f[0] == "E" && f.size() == 1) {
            finishSent_ = true;
        } else if (f[0] == "R" && f.size() == 1) {
            finishSent_ = false;
        } else {
            return unreadable();
        }
    }
    // A finish with no block left to compare says nothing.
    return blocks_.empty() ? Loaded::Nothing : Loaded::Blocks;
}

bool PunchJournal::ensureOpen(QString* error) {
    if (out_.isOpen()) return true;
    bool created = false;
    if (out_.openForAppend(path_, &created) != NativeFile::Opened::Ok) {
        if (error) *error = path_ + ": " + FileErrorText(out_.lastError());
        return false;
    }
    if (created || out_.size() == 0) {
        files_.clear();
        blocks_.clear();
        return add(QByteArray(kHeader) + '\n', error);
    }
    return true;
}

bool PunchJournal::add(const QByteArray& line, QString* error) {
    if (!ensureOpen(error)) return false;
    int64_t written = 0;
    if (!out_.append(line.constData(), line.size(), &written)) {
        const int code = out_.lastError();
        // Whole lines only, so that the next run can still read what is there.
        if (written > 0) out_.truncate(out_.size() - written);
        if (error) *error = path_ + ": " + FileErrorText(code);
        return false;
    }
    return true;
}

int PunchJournal::fileIndex(const FileIdentity& identity, QString* error) {
    if (!ensureOpen(error)) return -1;
    for (size_t i = 0; i < files_.size(); ++i)
        if (files_[i].identity == identity) return int(i);
    // A second name for the file, so that the next run can still look into
    // it when the host has renamed or deleted registros.txt meanwhile.
    const QString folder = QFileInfo(path_).absolutePath();
    File file{identity, QFileInfo(path_).fileName() + "." + hex(identity.volume) + "-" + hex(identity.index)};
    const QString link = folder + "/" + file.link;
    const auto existing = IdentityAt(link);
    if (!existing || !(*existing == identity)) {
        RemoveFile(link);
        if (!MakeHardLink(recordPath_, link)) {
            file.link.clear();
        } else if (const auto made = IdentityAt(link); !made || !(*made == identity)) {
            RemoveFile(link); // the name changed hands meanwhile
            file.link.clear();
        }
    }
    const QByteArray line = "F " + QByteArray::number(qulonglong(files_.size())) + " " +
                            hex(identity.volume).toLatin1() + " " + hex(identity.index).toLatin1() + " " +
                            (file.link.isEmpty() ? QByteArray("-") : file.link.toUtf8()) + "\n";
    if (!add(line, error)) return -1;
    files_.push_back(file);
    return int(files_.size() - 1);
}

namespace {
QByteArray blockLine(const PunchJournal::Block& b) {
    return "B " + QByteArray::number(qlonglong(b.first)) + " " + QByteArray::number(qlonglong(b.lines)) + " " +
           QByteArray::number(qlonglong(b.bytes)) + " " + QByteArray::number(qulonglong(b.hash), 16) + " " +
           QByteArray::number(b.file) + " " + QByteArray::number(qlonglong(b.offset)) + "\n";
}
} // namespace

bool PunchJournal::intend(int64_t first, int64_t lines, const QByteArray& data, const FileIdentity& file,
                          int64_t offset, QString* error) {
    const int index = fileIndex(file, error);
    if (index < 0) return false;
    const Block b{first, lines, data.size(), BlockHash(data.constData(), data.size()), index, offset, false};
    if (!add(blockLine(b), error)) return false;
    blocks_.push_back(b);
    ownBlocks_.push_back(b);
    return true;
}

bool PunchJournal::written(QString* error) {
    if (!add("D\n", error)) return false;
    if (!blocks_.empty()) blocks_.back().done = true;
    if (!ownBlocks_.empty()) ownBlocks_.back().done = true;
    return true;
}

bool PunchJournal::finishing(QString* error) {
    if (!add("E\n", error)) return false;
    finishSent_ = true;
    return true;
}

bool PunchJournal::finishUnheeded(QString* error) {
    if (!finishSent_) return true;
    if (!add("R\n", error)) return false;
    finishSent_ = false;
    return true;
}

bool PunchJournal::drop(QString* error) {
    const std::vector<File> oldFiles = files_;
    std::vector<Block> own;
    own.swap(ownBlocks_);
    out_.close();
    RemoveFile(path_);
    blocks_.clear();
    files_.clear();
    finishSent_ = false;
    for (Block b : own) {
        const int index = fileIndex(oldFiles[size_t(b.file)].identity, error);
        if (index < 0) return false;
        b.file = index;
        if (!add(blockLine(b) + (b.done ? "D\n" : ""), error)) return false;
        blocks_.push_back(b);
        ownBlocks_.push_back(b);
    }
    return true;
}

void PunchJournal::clear() {
    out_.close();
    RemoveFile(path_);
    const QFileInfo info(path_);
    QDir folder(info.absolutePath());
    for (const QString& name : folder.entryList({info.fileName() + ".*"}, QDir::Files | QDir::Hidden | QDir::System))
        RemoveFile(folder.filePath(name));
    blocks_.clear();
    files_.clear();
    ownBlocks_.clear();
    finishSent_ = false;
}

bool PunchJournal::CoversTornTail(const QString& folder, const FileIdentity& file, int64_t fragmentStart,
                                  int64_t size) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList({"registros-*.jnl"}, QDir::Files | QDir::Hidden | QDir::System)) {
        PunchJournal j(dir.filePath(name), QString());
        if (j.load() != Loaded::Blocks) continue;
        for (const Block& b : j.blocks())
            // A block whose write returned is whole: an end torn inside it
            // since was cut by someone else.
            if (!b.done && j.files()[size_t(b.file)].identity == file && b.offset <= fragmentStart &&
                size < b.offset + b.bytes)
                return true;
    }
    return false;
}

} // namespace orv
