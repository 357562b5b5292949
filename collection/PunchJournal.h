#pragma once
// The journal of one terminal's unfinished collection, beside registros.txt.
// A terminal delivers the records it has not marked collected again, oldest
// first, in the same order, so a record is known by its place in the delivery.
// Each block of lines is journaled before it is written (its first place, its
// lines, their length and hash, the file and the offset) and marked done after
// the write returned. The next run compares what the terminal delivers with
// each block's hash and with what the file holds at the block's offset, and
// skips only the lines it finds there. A hard link keeps every file written
// into reachable when the host renames or deletes it. A confirmed finish
// deletes the journal and the links.
//
// The file: a header with the journal's length, then one line per entry, each
// with its CRC-32. Each entry is written after the last one, then the header
// is rewritten in place to count it: only then does the entry count, and
// nothing is done on its word before. So a kill leaves at most one entry
// past the length, which is not part of the journal, while a journal that is
// shorter than its length, empty, or has a line whose check fails is damaged.
// A new journal is written beside and renamed into place whole.
#include "NativeFile.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace orv {

// The 64-bit fingerprint of a block's lines (stored in journals: keep it stable).
uint64_t BlockHash(const char* data, int64_t size);

class PunchJournal {
public:
    struct File {
        FileIdentity identity;
        QString link; // file name of the hard link in the journal's folder, empty when none
    };
    struct Block {
        int64_t first = 0; // place in the delivery of its first line
        int64_t lines = 0;
        int64_t bytes = 0;
        uint64_t hash = 0;
        int file = 0; // index into files()
        int64_t offset = 0;
        bool done = false; // the write returned success
    };

    // `path`: the journal; `recordPath`: the registros.txt it is about.
    PunchJournal(QString path, QString recordPath);

    enum class Loaded { Nothing, Blocks, Unreadable };
    // Reads what earlier, unfinished runs left.
    Loaded load();
    const std::vector<Block>& blocks() const { return blocks_; }
    const std::vector<File>& files() const { return files_; }
    // An earlier run asked the terminal to finish: its records may be gone.
    bool finishSent() const { return finishSent_; }

    // A block about to be written into `file` at `offset`; journaled before
    // the write, so that the next run knows where to look.
    bool intend(int64_t first, int64_t lines, const QByteArray& data, const FileIdentity& file, int64_t offset,
                QString* error);
    // The last intended block is written.
    bool written(QString* error);
    // The terminal is about to be told to finish.
    bool finishing(QString* error);
    // It still delivered every journaled record: the finishes asked before
    // did not take, and explain nothing any more.
    bool finishUnheeded(QString* error);
    // The delivery does not match the journal: forget the earlier runs'
    // blocks, keep this run's.
    bool drop(QString* error);
    // The terminal confirmed the finish: nothing is pending any more.
    void clear();
    // Flushes what was journaled to disk, with the folder when the journal is new.
    bool sync(QString* error);

    QString path() const { return path_; }

    // Whether any journal in `folder` has a block of `file` that an unended
    // end of that file (from `fragmentStart` to `size`) lies inside.
    static bool CoversTornTail(const QString& folder, const FileIdentity& file, int64_t fragmentStart, int64_t size);

private:
    bool parse(const QByteArray& line);
    // `text`: one entry, without its check or line end.
    bool add(const QByteArray& text, QString* error);
    bool ensureOpen(QString* error);
    bool rewrite(const std::vector<File>& files, const std::vector<Block>& blocks, bool finishSent, QString* error);
    int fileIndex(const FileIdentity& identity, QString* error);

    QString path_;
    QString recordPath_;
    std::vector<Block> blocks_;
    std::vector<File> files_;
    bool finishSent_ = false;

    NativeFile out_;
    int64_t end_ = 0;     // the committed length, where the next entry goes
    bool legacy_ = false; // an older collector's journal, without checks
    bool created_ = false;
    bool unsynced_ = false;
    // This run's own blocks, for a journal started anew.
    std::vector<Block> ownBlocks_;
};

} // namespace orv
