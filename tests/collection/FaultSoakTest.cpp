// Hundreds of collections of one emulated terminal whose users keep punching,
// each broken at random: the collector killed at any moment, the link cut
// after any number of bytes, the finish refused or its answer lost, the disk
// full. Clean runs come in between, and the host takes registros.txt away now
// and then. At the end every punch is in the files exactly once, in whole lines.
#include "TestPrint.h"
#include "Emulator.h"
#include "HostFolder.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/resource.h>
#include <thread>

using namespace orv::test;

namespace {

const QRegularExpression kLine(R"(^\d{2,} \d{20} \d{2}/\d{2}/\d{4} \d{2}:\d{2}$)");

QString lineOf(const QJsonObject& p) { return PunchLineOf(1, p); }

enum Fault { Kill, CutLink, RefusedFinish, LostFinish, FullDisk, Clean, kFaultKinds };
const char* const kFaultNames[] = {"collector killed",   "link cut",  "finish refused",
                                   "finish answer lost", "disk full", "clean runs"};

// The terminal's mark of what it handed over and was told is collected.
class CollectedMark {
public:
    explicit CollectedMark(const QString& state) : name_(QString("mark%1").arg(quintptr(this))) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name_);
        db.setDatabaseName(state);
        db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000");
        db.open();
    }
    ~CollectedMark() { QSqlDatabase::removeDatabase(name_); }
    QString read() const {
        QSqlQuery q(QSqlDatabase::database(name_));
        if (q.exec("SELECT value FROM info WHERE key = 'collected_up_to'") && q.next()) return q.value(0).toString();
        return QString();
    }

private:
    QString name_;
};

} // namespace

TEST(CollectionFaults, EveryPunchExactlyOnceWhateverFails) {
    constexpr int kRounds = 200;
    HostFolder host;
    host.install("OrvRegistros");
    const QString programs = host.programs();
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "500"}).exitCode, 0);

    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread puncher([&] {
        QDateTime at(QDate(2031, 1, 1), QTime(0, 0));
        for (int i = 0; !stop; ++i) {
            const RunResult r = emu.cli("punch", {"--user", QString::number(1 + i % 50000), "--at",
                                                  at.addSecs(60LL * i).toString("yyyy-MM-dd HH:mm")});
            if (r.exitCode == 0) ++accepted; // refused while a collection runs
            QThread::msleep(5);
        }
    });

    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join() {
            stop = true;
            if (t.joinable()) t.join();
        }
    } joinOnReturn{stop, puncher};

    QRandomGenerator rng(20261218);
    int faults[kFaultKinds] = {};
    int imports = 0, failedRuns = 0;
    CollectedMark mark(emu.stateFile());

    auto startCollector = [&](QProcess& p, qint64 fileLimit) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(programs);
        if (fileLimit > 0)
            p.setChildProcessModifier([fileLimit] {
                // A disk that fills up: no file may grow past this.
                std::signal(SIGXFSZ, SIG_IGN);
                struct rlimit l {};
                ::getrlimit(RLIMIT_FSIZE, &l);
                l.rlim_cur = rlim_t(fileLimit);
                ::setrlimit(RLIMIT_FSIZE, &l);
            });
        p.start(programs + "/OrvRegistros", {"01", "/coleta"});
        return p.waitForStarted(10000);
    };
    // The host imports the file: renamed, to be read and kept.
    auto takeFileAway = [&] {
        const QString path = programs + "/registros.txt";
        if (QFile::exists(path)) QFile::rename(path, QString("%1/importado-%2.txt").arg(programs).arg(++imports));
    };

    for (int round = 0; round < kRounds; ++round) {
        // Fresh records now and then, some rounds more than a block's worth.
        if (rng.bounded(3) == 0) {
            const int n = rng.bounded(8) == 0 ? 4000 + int(rng.bounded(6000)) : int(rng.bounded(1500));
            ASSERT_EQ(emu.cli("seed", {"--punches", QString::number(n), "--seed", QString::number(round + 7)}).exitCode,
                      0);
        }
        const Fault fault = round % 4 == 3 ? Clean : Fault(rng.bounded(int(Clean)));
        Emulator::Options o;
        if (fault == CutLink) o.extra = {"--drop-after-bytes", QString::number(1 + rng.bounded(60000))};
        if (fault == RefusedFinish)
            o.extra = {"--refuse", "FinishPunchCollection:" + QString::number(2 + rng.bounded(4))};
        // The answer comes late, so that the collector can die in between.
        if (fault == LostFinish) o.extra = {"--delay-ms", "40"};
        ASSERT_TRUE(emu.start(o));
        host.writeTcpSettings(1, 1, emu.port());

        QProcess p;
        qint64 limit = 0;
        if (fault == FullDisk) {
            const qint64 size = QFileInfo(programs + "/registros.txt").size();
            limit = size + 1 + rng.bounded(100000);
        }
        ASSERT_TRUE(startCollector(p, limit));
        if (fault == Kill) {
            const int at = int(rng.bounded(120));
            if (rng.bounded(4) == 0) {
                QThread::msleep(ulong(rng.bounded(at + 1)));
                takeFileAway(); // during the run
            }
            if (!p.waitForFinished(at)) p.kill();
        } else if (fault == LostFinish) {
            // Killed as soon as the terminal has marked the records collected,
            // before its answer arrives.
            const QString before = mark.read();
            QDeadlineTimer deadline(20000);
            while (p.state() == QProcess::Running && mark.read() == before && !deadline.hasExpired())
                QThread::msleep(2);
            p.kill();
        }
        if (p.state() != QProcess::NotRunning) {
            ASSERT_TRUE(p.waitForFinished(60000)) << "a collector hung";
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) ++failedRuns;
        if (fault == Clean) {
            EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        }
        ++faults[fault];
        emu.stop();
        if (rng.bounded(12) == 0) takeFileAway(); // between runs
    }
    stop = true;
    puncher.join();

    // Whatever is still uncollected now comes in one clean run.
    ASSERT_TRUE(emu.start());
    host.writeTcpSettings(1, 1, emu.port());
    const RunResult last = host.run("OrvRegistros", {"01", "/coleta"}, 120000);
    ASSERT_EQ(last.exitCode, 0) << last.err.toStdString();

    QHash<QString, int> onTerminal;
    int punches = 0;
    for (const QJsonObject& p : emu.show("punches")) {
        EXPECT_TRUE(p["collected"].toBool());
        ++onTerminal[lineOf(p)];
        ++punches;
    }
    QHash<QString, int> written;
    int torn = 0, foreign = 0;
    for (const QString& name : QDir(programs).entryList({"registros.txt", "importado-*.txt"}, QDir::Files)) {
        QFile f(programs + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        if (!all.isEmpty() && !all.endsWith("\r\n")) ++torn;
        for (const QByteArray& raw : all.split('\n')) {
            if (raw.isEmpty()) continue;
            const QString l = QString::fromLatin1(raw.endsWith('\r') ? raw.chopped(1) : raw);
            if (!raw.endsWith('\r') || !kLine.match(l).hasMatch()) {
                ++torn;
                continue;
            }
            if (!onTerminal.contains(l)) ++foreign;
            ++written[l];
        }
    }
    int lost = 0, twice = 0;
    for (auto [line, n] : onTerminal.asKeyValueRange()) {
        lost += std::max(0, n - written.value(line));
        twice += std::max(0, written.value(line) - n);
    }
    std::printf("%d collections:", kRounds);
    for (int k = 0; k < kFaultKinds; ++k) std::printf(" %s %d,", kFaultNames[k], faults[k]);
    std::printf(" failed runs %d, files taken away %d\n", failedRuns, imports);
    std::printf("punches %d (%d punched during the runs): lost %d, written twice %d, torn lines %d, foreign %d\n",
                punches, accepted.load(), lost, twice, torn, foreign);
    std::fflush(stdout);
    for (int k = 0; k < Clean; ++k) EXPECT_GT(faults[k], 0) << kFaultNames[k];
    EXPECT_GT(failedRuns, kRounds / 4) << "the faults did not reach the collector";
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(foreign, 0);
}
