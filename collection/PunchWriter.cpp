#include "PunchWriter.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <limits>

namespace orv {

PunchWriter::PunchWriter(QString recordPath, QString journalPath, const Translator& translator)
    : recordPath_(recordPath), file_(translator), journal_(std::move(journalPath), recordPath) {
    block_ = std::make_unique<char[]>(size_t(kBlockLines + 1) * kLineRoom);
    const QString folder = QFileInfo(recordPath_).absolutePath();
    file_.tornIsOurs = [folder](const QByteArray& fragment, const FileIdentity& file, int64_t fragmentStart,
                                int64_t size) {
        // Those records were never finished: the terminal still holds them.
        return LooksLikeRecordStart(fragment) && PunchJournal::CoversTornTail(folder, file, fragmentStart, size);
    };
}

bool PunchWriter::LooksLikeRecordStart(const QByteArray& fragment) {
    static const QRegularExpression re(R"(^-?\d{2,} -?\d{20} \d{2}/\d{2}/\d{4} \d{2}:\d{2}\r?$)");
    const auto m = re.match(QString::fromLatin1(fragment), 0, QRegularExpression::PartialPreferCompleteMatch);
    return m.hasMatch() || m.hasPartialMatch();
}

bool PunchWriter::start(QString* error) {
    if (!file_.open(recordPath_, error)) return false;
    switch (journal_.load()) {
    case PunchJournal::Loaded::Nothing:
        // A journal of nothing (or none): start afresh.
        journal_.clear();
        break;
    case PunchJournal::Loaded::Unreadable:
        // Nobody can tell what it said: write everything, and say so.
        differed_ = true;
        return journal_.drop(error);
    case PunchJournal::Loaded::Blocks:
        earlier_ = journal_.blocks();
        earlierFiles_ = journal_.files();
        std::stable_sort(earlier_.begin(), earlier_.end(),
                         [](const PunchJournal::Block& a, const PunchJournal::Block& b) { return a.first < b.first; });
        replaying_ = !earlier_.empty();
        break;
    }
    return true;
}

bool PunchWriter::replay(const char* line, int size, QString* error) {
    held_.push_back({QByteArray(line, size), false});
    while (replaying_ && earlier_[next_].first + earlier_[next_].lines <= delivered_) {
        if (!evaluate(earlier_[next_], error)) return false;
        if (replaying_ && ++next_ == earlier_.size()) {
            replaying_ = false;
            if (!journal_.finishUnheeded(error)) return false;
        }
    }
    return decide(replaying_ ? earlier_[next_].first : std::numeric_limits<int64_t>::max(), error);
}

bool PunchWriter::evaluate(const PunchJournal::Block& b, QString* error) {
    const int64_t from = b.first - heldFirst_;
    if (from < 0 || from + b.lines > int64_t(held_.size())) return mismatch(error);
    QByteArray data;
    for (int64_t i = from; i < from + b.lines; ++i) data += held_[size_t(i)].text;
    if (data.size() != b.bytes || BlockHash(data.constData(), data.size()) != b.hash) return mismatch(error);
    int64_t found = foundOnDisk(b, data);
    // Not to be looked into: a block whose write returned is there.
    if (found < 0) found = b.done ? b.bytes : 0;
    int64_t end = 0;
    for (int64_t i = from; i < from + b.lines; ++i) {
        end += held_[size_t(i)].text.size();
        if (end > found) break;
        held_[size_t(i)].landed = true;
    }
    return true;
}

int64_t PunchWriter::foundOnDisk(const PunchJournal::Block& b, const QByteArray& data) {
    const PunchJournal::File& f = earlierFiles_[size_t(b.file)];
    const QString folder = QFileInfo(journal_.path()).absolutePath();
    for (const QString& path : {recordPath_, f.link.isEmpty() ? QString() : folder + "/" + f.link}) {
        if (path.isEmpty()) continue;
        const auto at = IdentityAt(path);
        if (!at || !(*at == f.identity)) continue;
        NativeFile in;
        // Writable, so that a torn end of this block can be cut; a file the
        // account may only read is still looked into.
        if (in.openForUpdate(path, false) != NativeFile::Opened::Ok &&
            in.openForReading(path) != NativeFile::Opened::Ok)
            continue;
        const auto id = in.identity();
        if (!id || !(*id == f.identity)) continue;
        // Another collector may be cutting a torn end right now.
        if (in.lockExclusive(HostFileAppender::kLockTimeoutMs) != NativeFile::Locked::Yes) continue;
        QByteArray there(b.bytes, Qt::Uninitialized);
        const int64_t n = in.readAt(b.offset, there.data(), b.bytes);
        if (n < 0) {
            in.unlock();
            continue;
        }
        int64_t same = 0;
        while (same < n && there.at(qsizetype(same)) == data.at(qsizetype(same))) ++same;
        // Whole lines only.
        const qsizetype nl = data.left(same).lastIndexOf('\n');
        const int64_t whole = nl < 0 ? 0 : nl + 1;
        // The file ends inside this block, with the very bytes the block was
        // writing: a collector died in its write (or the host cut the file
        // short). Those records are written again, so the unended rest (even
        // a record lacking only its CR LF) goes, in whichever file the host
        // left it.
        if (same == n && n < b.bytes && whole < n && in.size() == b.offset + n) in.truncate(b.offset + whole);
        in.unlock();
        return whole;
    }
    return -1;
}

bool PunchWriter::mismatch(QString* error) {
    if (!journal_.finishSent()) differed_ = true;
    replaying_ = false;
    earlier_.clear();
    next_ = 0;
    return journal_.drop(error);
}

bool PunchWriter::decide(int64_t limit, QString* error) {
    while (!held_.empty() && heldFirst_ < limit) {
        Held h = std::move(held_.front());
        held_.pop_front();
        const int64_t place = heldFirst_++;
        if (h.landed) {
            // A block's lines are consecutive: a gap ends the batch.
            if (batchLines_ > 0 && !flush(error)) return false;
            ++skipped_;
        } else if (!toBatch(h.text, place, error)) {
            return false;
        }
    }
    return true;
}

bool PunchWriter::toBatch(const QByteArray& line, int64_t place, QString* error) {
    if (batchLines_ > 0 && batchFirst_ + batchLines_ != place && !flush(error)) return false;
    if (batchLines_ == 0) batchFirst_ = place;
    std::memcpy(block_.get() + used_, line.constData(), size_t(line.size()));
    used_ += line.size();
    if (++batchLines_ >= blockLines_) return flush(error);
    return true;
}

bool PunchWriter::flush(QString* error) {
    if (batchLines_ == 0) return true;
    const QByteArray data = QByteArray::fromRawData(block_.get(), used_);
    const auto journal = [&](const FileIdentity& file, int64_t offset, QString* why) {
        return journal_.intend(batchFirst_, batchLines_, data, file, offset, why);
    };
    if (!file_.append(data, journal, error)) return false;
    if (!journal_.written(error)) return false;
    used_ = 0;
    batchLines_ = 0;
    return true;
}

bool PunchWriter::endOfDelivery(QString* error) {
    // Blocks the delivery never reached: those records are gone from the terminal.
    if (replaying_ && !mismatch(error)) return false;
    if (!decide(std::numeric_limits<int64_t>::max(), error)) return false;
    return flush(error);
}

bool PunchWriter::makeDurable(QString* error) {
    if (!file_.sync(error)) return false;
    return journal_.finishing(error) && journal_.sync(error);
}

} // namespace orv
