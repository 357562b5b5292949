#include "PunchJournal.h"

#include "Translation.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace orv {

namespace {
constexpr char kLegacyHeader[] = "ORVJ 1\n";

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

namespace {
// The journal's own check of every line it holds (CRC-32, as zip has it):
// any change of up to four bytes in a line shows.
constexpr auto kCrcTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}();

uint32_t crc32(const QByteArray& data) {
    uint32_t c = 0xffffffffu;
    for (const char ch : data) c = kCrcTable[(c ^ uint8_t(ch)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

QByteArray hex8(uint32_t v) { return QByteArray::number(v, 16).rightJustified(8, '0'); }

// A line as stored: its text, a blank and its check.
QByteArray checked(const QByteArray& text) { return text + ' ' + hex8(crc32(text)) + '\n'; }

// The text of a stored line (without its '\n'), or nothing when its check fails.
std::optional<QByteArray> verified(const QByteArray& line) {
    if (line.size() < 10 || line.at(line.size() - 9) != ' ') return std::nullopt;
    const QByteArray text = line.left(line.size() - 9);
    if (line.right(8) != hex8(crc32(text))) return std::nullopt;
    return text;
}

// The header: the journal's length up to its last committed line, in a fixed
// width so that it is rewritten in place after every line.
constexpr char kHeaderTag[] = "ORVJ 2 ";
constexpr int64_t kHeaderSize = 7 + 16 + 9 + 1;

QByteArray header(int64_t length) {
    return checked(kHeaderTag + QByteArray::number(qulonglong(length), 16).rightJustified(16, '0'));
}

QByteArray fileLine(size_t index, const PunchJournal::File& f) {
    return "F " + QByteArray::number(qulonglong(index)) + " " + hex(f.identity.volume).toLatin1() + " " +
           hex(f.identity.index).toLatin1() + " " + (f.link.isEmpty() ? QByteArray("-") : f.link.toUtf8());
}

QByteArray blockLine(const PunchJournal::Block& b) {
    return "B " + QByteArray::number(qlonglong(b.first)) + " " + QByteArray::number(qlonglong(b.lines)) + " " +
           QByteArray::number(qlonglong(b.bytes)) + " " + QByteArray::number(qulonglong(b.hash), 16) + " " +
           QByteArray::number(b.file) + " " + QByteArray::number(qlonglong(b.offset));
}
} // namespace

bool PunchJournal::parse(const QByteArray& line) {
    const QList<QByteArray> f = line.split(' ');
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
        if (!ok) return false;
        files_.push_back(file);
    } else if (f[0] == "B" && f.size() == 7) {
        Block b;
        b.first = num(1);
        b.lines = num(2);
        b.bytes = num(3);
        b.hash = unsignedHex(4);
        b.file = int(num(5));
        b.offset = num(6);
        if (!ok || b.file >= int(files_.size()) || b.lines == 0) return false;
        blocks_.push_back(b);
    } else if (f[0] == "D" && f.size() == 1 && !blocks_.empty()) {
        blocks_.back().done = true;
    } else if (f[0] == "E" && f.size() == 1) {
        finishSent_ = true;
    } else if (f[0] == "R" && f.size() == 1) {
        finishSent_ = false;
    } else {
        return false;
    }
    return true;
}

PunchJournal::Loaded PunchJournal::load() {
    out_.close();
    blocks_.clear();
    files_.clear();
    finishSent_ = false;
    end_ = 0;
    legacy_ = false;
    auto unreadable = [this] {
        blocks_.clear();
        files_.clear();
        finishSent_ = false;
        end_ = 0;
        legacy_ = false;
        return Loaded::Unreadable;
    };
    NativeFile in;
    if (in.openForReading(path_) != NativeFile::Opened::Ok) {
        if (!IdentityAt(path_)) return Loaded::Nothing;
        return Loaded::Unreadable;
    }
    const int64_t size = in.size();
    if (size < 0 || size > (int64_t(1) << 30)) return Loaded::Unreadable;
    QByteArray all(size, Qt::Uninitialized);
    if (in.readAt(0, all.data(), size) != size) return Loaded::Unreadable;

    if (all.startsWith(kLegacyHeader)) {
        // An older collector's journal: no checks; a line without its end was
        // cut by a kill, and the write it announced never began.
        legacy_ = true;
        const QList<QByteArray> lines = all.left(all.lastIndexOf('\n')).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (!parse(lines[i])) return unreadable();
        return blocks_.empty() ? Loaded::Nothing : Loaded::Blocks;
    }

    // A journal is made whole with its header, so an empty or short one, a
    // length beyond its end or a line whose check fails is damage: nobody
    // can tell what it said.
    if (size < kHeaderSize) return unreadable();
    const auto head = verified(all.left(kHeaderSize - 1));
    if (!head || !head->startsWith(kHeaderTag) || all.at(kHeaderSize - 1) != '\n') return unreadable();
    bool good = false;
    const int64_t length = int64_t(head->mid(7).toULongLong(&good, 16));
    if (!good || length < kHeaderSize || length > size || all.at(qsizetype(length - 1)) != '\n') return unreadable();
    // Past the length lies at most a line a kill left before the header
    // counted it: nothing was done on its word, so it is no part of the journal.
    const QByteArray body = all.mid(kHeaderSize, qsizetype(length - kHeaderSize));
    for (const QByteArray& line : body.split('\n')) {
        if (line.isEmpty()) continue;
        const auto text = verified(line);
        if (!text || !parse(*text)) return unreadable();
    }
    end_ = length;
    // A finish with no block left to compare says nothing.
    return blocks_.empty() ? Loaded::Nothing : Loaded::Blocks;
}

bool PunchJournal::ensureOpen(QString* error) {
    if (out_.isOpen()) return true;
    if (end_ > 0 && !legacy_) {
        // Go on after the last committed line; whatever lies past it goes.
        if (out_.openForUpdate(path_, false) == NativeFile::Opened::Ok) {
            const int64_t size = out_.size();
            if (size >= end_ && (size == end_ || out_.truncate(end_))) return true;
            if (error) *error = path_ + ": " + FileErrorText(out_.lastError());
            out_.close();
            return false;
        }
    }
    // None yet, an older collector's, or one gone meanwhile: made anew from
    // what is known, whole or not at all.
    return rewrite(files_, blocks_, finishSent_, error);
}

bool PunchJournal::rewrite(const std::vector<File>& files, const std::vector<Block>& blocks, bool finishSent,
                           QString* error) {
    out_.close();
    QByteArray body;
    for (size_t i = 0; i < files.size(); ++i) body += checked(fileLine(i, files[i]));
    for (const Block& b : blocks) body += checked(blockLine(b)) + (b.done ? checked("D") : QByteArray());
    if (finishSent) body += checked("E");
    const QByteArray all = header(kHeaderSize + body.size()) + body;
    const QString fresh = path_ + ".new";
    auto fail = [&](const QString& path, int code) {
        if (error) *error = path + ": " + FileErrorText(code);
        RemoveFile(fresh);
        end_ = 0;
        return false;
    };
    {
        NativeFile f;
        int64_t written = 0;
        if (f.openForUpdate(fresh, true) != NativeFile::Opened::Ok || !f.truncate(0) ||
            !f.writeAt(0, all.constData(), all.size(), &written))
            return fail(fresh, f.lastError());
        if (!f.close()) return fail(fresh, f.lastError());
    }
    if (!RenameOver(fresh, path_)) return fail(path_, LastFileError());
    if (out_.openForUpdate(path_, false) != NativeFile::Opened::Ok) return fail(path_, out_.lastError());
    files_ = files;
    blocks_ = blocks;
    finishSent_ = finishSent;
    end_ = all.size();
    legacy_ = false;
    created_ = true;
    unsynced_ = true;
    return true;
}

bool PunchJournal::add(const QByteArray& text, QString* error) {
    if (!ensureOpen(error)) return false;
    const QByteArray line = checked(text);
    int64_t written = 0;
    if (!out_.writeAt(end_, line.constData(), line.size(), &written)) {
        const int code = out_.lastError();
        // Whole lines only; the header still ends before it in any case.
        if (written > 0) out_.truncate(end_);
        if (error) *error = path_ + ": " + FileErrorText(code);
        return false;
    }
    // The line counts from here on, and only what counts is acted upon.
    const QByteArray h = header(end_ + line.size());
    if (!out_.writeAt(0, h.constData(), h.size(), &written)) {
        if (error) *error = path_ + ": " + FileErrorText(out_.lastError());
        return false;
    }
    end_ += line.size();
    unsynced_ = true;
    return true;
}

bool PunchJournal::sync(QString* error) {
    if (!out_.isOpen() || !unsynced_) return true;
    if (!out_.sync()) {
        if (error) *error = path_ + ": " + FileErrorText(out_.lastError());
        return false;
    }
    unsynced_ = false;
    const QString folder = QFileInfo(path_).absolutePath();
    if (created_ && !SyncFolder(folder)) {
        if (error) *error = folder + ": " + FileErrorText(LastFileError());
        return false;
    }
    created_ = false;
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
    if (!add(fileLine(files_.size(), file), error)) return -1;
    files_.push_back(file);
    return int(files_.size() - 1);
}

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
    if (!add("D", error)) return false;
    if (!blocks_.empty()) blocks_.back().done = true;
    if (!ownBlocks_.empty()) ownBlocks_.back().done = true;
    return true;
}

bool PunchJournal::finishing(QString* error) {
    if (!add("E", error)) return false;
    finishSent_ = true;
    return true;
}

bool PunchJournal::finishUnheeded(QString* error) {
    if (!finishSent_) return true;
    if (!add("R", error)) return false;
    finishSent_ = false;
    return true;
}

bool PunchJournal::drop(QString* error) {
    // This run's blocks alone, with the files they went to, in one step.
    std::vector<File> files;
    std::vector<Block> own = ownBlocks_;
    for (Block& b : own) {
        const File& f = files_[size_t(b.file)];
        auto at = std::find_if(files.begin(), files.end(), [&](const File& g) { return g.identity == f.identity; });
        if (at == files.end()) at = files.insert(files.end(), f);
        b.file = int(at - files.begin());
    }
    if (!rewrite(files, own, false, error)) return false;
    ownBlocks_ = own;
    return true;
}

void PunchJournal::clear() {
    out_.close();
    end_ = 0;
    legacy_ = false;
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
            if (j.files()[size_t(b.file)].identity == file && b.offset <= fragmentStart && size < b.offset + b.bytes)
                return true;
    }
    return false;
}

} // namespace orv
