#pragma once
// Writes the lines of one collection into registros.txt exactly once: in
// blocks, each journaled before it is written, and skipping what the journal
// and the file show an earlier, unfinished run already wrote.
//
// What reaches the disk in which order. A kill stops the collector between
// any two system calls; a power cut may also lose what was written but not
// flushed. The rules:
//
// 1. A block's journal entry counts (written, then the journal's header
//    rewritten to include it) before a byte of the block goes to registros.txt,
//    so a run killed anywhere leaves a journal naming every place it wrote to.
// 2. A block's done mark is journaled only after its write returned whole.
// 3. Nothing is flushed while the lines go in. A power cut before the finish
//    may lose lines (the terminal still holds them, and the next run writes
//    what the file does not show) or the journal's tail (the next run finds it
//    damaged, says so and writes everything; or, when the whole journal is
//    gone, writes again what the file kept): a duplicate, never a loss.
// 4. Before the terminal is told to finish: registros.txt is flushed, then its
//    folder when this run created the file (or a new one after the host took
//    it away); then the finish mark is journaled, the journal flushed, and its
//    folder when the journal is new. A finish that takes never outruns the
//    lines it makes the terminal forget, and a refused or unheard one leaves a
//    journal that a power cut does not take.
// 5. A confirmed finish removes the journal without a flush: should it come
//    back after a power cut, its finish mark tells the next run that the
//    records it names may be gone, and it is dropped without a word.
//
// ObserveFileEvents shows tests every write and flush, in order.
#include "PunchJournal.h"
#include "HostFileAppender.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>

namespace orv {

class PunchWriter {
public:
    // Its reasons in `translator`'s language.
    PunchWriter(QString recordPath, QString journalPath, const Translator& translator);

    // Opens registros.txt and reads the journal.
    bool start(QString* error);
    // Where the next record's line goes: room for kLineRoom bytes.
    char* nextLine() { return block_.get() + used_; }
    // The next record's line, `size` bytes at nextLine(), CR LF included.
    bool add(int size, QString* error) {
        ++delivered_;
        if (replaying_) return replay(block_.get() + used_, size, error);
        if (batchLines_ == 0) batchFirst_ = delivered_ - 1;
        used_ += size;
        if (++batchLines_ >= blockLines_) return flush(error);
        return true;
    }
    static constexpr int kLineRoom = 72;
    // The terminal has delivered everything: the rest goes to the file.
    bool endOfDelivery(QString* error);
    // On disk for good, and the journal says a finish is on its way.
    bool makeDurable(QString* error);
    // The terminal confirmed the finish.
    void confirmed() { journal_.clear(); }
    bool close(QString* error) { return file_.close(error); }

    // The terminal delivered other records than an earlier run journaled
    // (erased, or collected elsewhere) while no finish explains it: every
    // record got was written.
    bool deliveryDiffered() const { return differed_; }
    int64_t delivered() const { return delivered_; }
    int64_t skipped() const { return skipped_; }

    void setLockTimeout(int ms) { file_.setLockTimeout(ms); }

    // Whether an unended last line of registros.txt may be the start of a
    // record line, as a collector killed mid-write leaves it: up to the whole
    // record, its CR too, with only the line feed missing.
    static bool LooksLikeRecordStart(const QByteArray& fragment);

    // Lines per block: one write and one journal entry each, and what is held
    // in memory at most (twice that while an earlier run's blocks are compared).
    static constexpr int kBlockLines = 4096;
    // Fewer lines per block (1 to kBlockLines), so that tests can cut every
    // byte of a few blocks.
    void setBlockLines(int lines) { blockLines_ = std::clamp(lines, 1, kBlockLines); }

private:
    struct Held {
        QByteArray text;
        bool landed = false;
    };
    bool replay(const char* line, int size, QString* error);
    bool evaluate(const PunchJournal::Block& b, QString* error);
    // Bytes of `data` (a block's lines) found at the block's place in its file,
    // in whole lines; -1 when the file cannot be looked into.
    int64_t foundOnDisk(const PunchJournal::Block& b, const QByteArray& data);
    bool mismatch(QString* error);
    // Moves the held lines before `limit` out: skipped or into the batch.
    bool decide(int64_t limit, QString* error);
    bool toBatch(const QByteArray& line, int64_t place, QString* error);
    bool flush(QString* error);

    QString recordPath_;
    HostFileAppender file_;
    PunchJournal journal_;

    // The block being filled: lines of consecutive places in the delivery.
    std::unique_ptr<char[]> block_;
    int64_t used_ = 0;
    int64_t blockLines_ = kBlockLines;
    int64_t batchLines_ = 0;
    int64_t batchFirst_ = 0;
    int64_t delivered_ = 0;
    int64_t skipped_ = 0;

    // An earlier run's blocks, while the delivery is compared with them.
    bool replaying_ = false;
    bool differed_ = false;
    std::vector<PunchJournal::Block> earlier_;
    std::vector<PunchJournal::File> earlierFiles_;
    size_t next_ = 0;
    std::deque<Held> held_;
    int64_t heldFirst_ = 0;
};

} // namespace orv
