// A collection cut by the kernel at every byte of a few blocks (the file size
// capped, as `ulimit -f` does: the write stops there and the process dies, as
// a crash would), then run again, with the host leaving registros.txt in place
// or renaming it in between: every punch exactly once, in whole lines.
#include "PunchFiles.h"
#include "PunchWriter.h"
#include "TestPrint.h"
#include "Translation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orv;

namespace {

constexpr int kBlock = 3; // lines per block: every byte of three blocks is cut

QByteArray lineOf(int i) {
    return PunchLine(7, 1000 + i, 2020 + i % 7, 1 + i % 12, 1 + i % 28, i % 24, i % 60).toLatin1() + "\r\n";
}

// One collection of `count` punches by the collection's own code, as the
// form drives it; `finish`: the terminal confirms it. *differed: it said the
// delivery differed from the journal.
bool collect(const PunchFiles& files, int count, bool finish, QString* why, int blockLines = kBlock,
             bool* differed = nullptr) {
    PunchWriter w(files.records, files.journal, Translator());
    w.setBlockLines(blockLines);
    if (differed) *differed = false;
    if (!w.start(why)) return false;
    for (int i = 0; i < count; ++i) {
        const QByteArray l = lineOf(i);
        std::memcpy(w.nextLine(), l.constData(), size_t(l.size()));
        if (!w.add(int(l.size()), why)) return false;
    }
    if (!w.endOfDelivery(why) || !w.makeDurable(why) || !w.close(why)) return false;
    if (finish) w.confirmed();
    if (differed) *differed = w.deliveryDiffered();
    return true;
}

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a collection in a child whose files may not grow past `limit` bytes;
// true when the kernel ended it.
bool cutAt(const PunchFiles& files, int count, qint64 limit, int blockLines = kBlock) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        struct rlimit l {};
        ::getrlimit(RLIMIT_FSIZE, &l);
        l.rlim_cur = rlim_t(limit);
        ::setrlimit(RLIMIT_FSIZE, &l);
        QString why;
        collect(files, count, false, &why, blockLines);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

} // namespace

TEST(CutCollection, EveryByteOfABlockWrittenOnceAfterTheRerun) {
    constexpr int kPunches = 3 * kBlock + 1;
    // The host's own lines in front, so that the cap falls on registros.txt
    // and never on the smaller journal.
    QByteArray hostLines;
    for (int i = 0; i < 40; ++i) hostLines += "host line " + QByteArray::number(i) + "\r\n";
    const qint64 blocksEnd = hostLines.size() + 3 * kBlock * lineOf(0).size();
    const struct {
        const char* name;
        bool renamed; // the host renames registros.txt before the rerun
        bool unended; // the host's last line lacks its end: the collector ends it first
    } variants[] = {
        {"in place", false, false},
        {"renamed", true, false},
        {"in place, the host's last line unended", false, true},
        {"renamed, the host's last line unended", true, true},
    };
    int cuts = 0;
    for (const auto& v : variants) {
        const QByteArray hostText = v.unended ? hostLines.chopped(2) : hostLines;
        for (qint64 limit = hostText.size(); limit <= blocksEnd; ++limit) {
            SCOPED_TRACE(testing::Message() << v.name << ", cut at byte " << limit - hostText.size());
            QTemporaryDir dir;
            const PunchFiles files = PunchFilesFor(dir.path(), "Config001.cfg");
            {
                QFile f(files.records);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(hostText);
            }
            ASSERT_TRUE(cutAt(files, kPunches, limit)) << "the cap did not end the collector";
            ++cuts;
            const QString imported = dir.path() + "/importado.txt";
            if (v.renamed) {
                ASSERT_TRUE(QFile::rename(files.records, imported));
            }
            QString why;
            ASSERT_TRUE(collect(files, kPunches, true, &why)) << why.toStdString();
            const QByteArray here = read(files.records), there = read(imported);
            // Every punch once, across both files, in whole lines after the host's.
            // Taken away before the collector had ended the host's last line,
            // the file keeps that line as it was (its CR at most): the host's.
            const bool hostsEnd = v.renamed && v.unended && limit - hostText.size() < 2;
            QHash<QByteArray, int> seen;
            for (const QByteArray* file : {&here, &there}) {
                if (!(hostsEnd && file == &there)) {
                    EXPECT_TRUE(file->isEmpty() || file->endsWith("\r\n")) << "a torn end";
                }
                for (const QByteArray& l : file->split('\n'))
                    if (!l.isEmpty() && !l.startsWith("host")) ++seen[l + '\n'];
            }
            const QByteArray& first = v.renamed ? there : here;
            EXPECT_EQ(first.left(hostText.size()), hostText);
            if (hostsEnd) {
                EXPECT_EQ(there, hostText + QByteArray("\r").left(int(limit - hostText.size())));
            } else if (v.unended) {
                EXPECT_EQ(first.mid(hostText.size(), 2), "\r\n") << "the host's line not ended";
            }
            int lost = 0, twice = 0;
            for (int i = 0; i < kPunches; ++i) {
                const int n = seen.take(lineOf(i));
                lost += n == 0;
                twice += n > 1;
            }
            EXPECT_EQ(lost, 0) << "punches lost";
            EXPECT_EQ(twice, 0) << "punches written twice";
            EXPECT_TRUE(seen.isEmpty()) << "lines no punch made: " << seen.keys().join("|").toStdString();
            EXPECT_TRUE(QDir(dir.path()).entryList({"registros-001.jnl*"}, QDir::Files | QDir::Hidden).isEmpty());
            if (HasFailure()) return;
        }
    }
    std::printf("%d cuts, each followed by a rerun\n", cuts);
}

TEST(CutCollection, AJournalCutAtAnyByteIsReadOnAndNothingIsSaidOrWrittenTwice) {
    // One line per block: the journal grows faster than registros.txt, so
    // the cap falls on every byte of its entries in turn.
    constexpr int kPunches = 8;
    QByteArray all;
    for (int i = 0; i < kPunches; ++i) all += lineOf(i);
    int journalCuts = 0;
    for (qint64 limit = 0; limit <= 700; ++limit) {
        SCOPED_TRACE(testing::Message() << "cut at byte " << limit);
        QTemporaryDir dir;
        const PunchFiles files = PunchFilesFor(dir.path(), "Config001.cfg");
        if (!cutAt(files, kPunches, limit, 1)) continue; // the whole run fitted
        const qint64 journalSize = QFileInfo(files.journal).size();
        if (journalSize == limit || QFileInfo(files.journal + ".new").size() == limit) ++journalCuts;
        // The next run goes on with the journal and is refused its finish;
        // the one after reads what both wrote.
        QString why;
        bool differed = true;
        ASSERT_TRUE(collect(files, kPunches, false, &why, 1, &differed)) << why.toStdString();
        EXPECT_FALSE(differed) << "a kill taken for damage";
        ASSERT_TRUE(collect(files, kPunches, true, &why, 1, &differed)) << why.toStdString();
        EXPECT_FALSE(differed) << "the journal went on unreadably";
        EXPECT_EQ(read(files.records), all);
        if (HasFailure()) return;
    }
    EXPECT_GT(journalCuts, 400) << "the cap fell on the journal too seldom";
    std::printf("%d cuts in the journal\n", journalCuts);
}
