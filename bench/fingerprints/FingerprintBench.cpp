// OrvDigitais' benchmarks:
//   names   filling a list of 32,767 rows with the names of 32,767 employees,
//           through the window's FillHostList on an SQLite host;
//   click   one click on such a list, the spreading of marks included;
//   save    saving 1,000 and 10,000 marked terminal templates into the host
//           database (SQLite, and PostgreSQL when ORV_PG_PORT is set), both
//           schemas, against the same statements replayed in one transaction.
// Prints one line per figure: "name: value unit".
#include "Emulator.h"
#include "HostDatabase.h"
#include "HostDb.h"
#include "HostFolder.h"
#include "Identifier.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "TerminalLink.h"
#include "Translation.h"
#include "WaitDialog.h"
#include "frmManutDig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QTest>
#include <algorithm>
#include <type_traits>
#include <cstdio>
#include <vector>

using namespace orv;
using namespace orv::test;

namespace {

constexpr int kRows = 32767;
int g_failures = 0;

// Only reports and counts, so the run goes on unless the caller returns. Callers that return bool
// write "return Fail(...), false", where the comma operator supplies the value. main turns a
// nonzero count into exit code 1.
void Fail(const QString& why) {
    std::fprintf(stderr, "FAILED: %s\n", qPrintable(why));
    ++g_failures;
}

// Takes a copy, so the caller's samples keep their order. An even number of samples gives the
// upper of the two middle ones, as 3 for {1, 2, 3, 4}, and an empty list gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The suite's terminal link with a stopwatch around every call, so that a
// save's time can be split into the terminal's and the rest of the run.
class TimedTerminal : public TerminalControl {
public:
    // Milliseconds summed over the link calls since construction or the last reset().
    double ms() const { return ns_ / 1e6; }
    void reset() { ns_ = 0; }

    void SerialPortNumber(int32_t port) override {
        time([&] { link_->SerialPortNumber(port); });
    }
    void SerialBaudRate(int32_t bps) override {
        time([&] { link_->SerialBaudRate(bps); });
    }
    void SetNetworkTarget(const QString& a, int32_t p, int32_t w) override {
        time([&] { link_->SetNetworkTarget(a, p, w); });
    }
    bool OpenConnection(int32_t n) override {
        return time([&] { return link_->OpenConnection(n); });
    }
    void CloseConnection() override {
        time([&] { link_->CloseConnection(); });
    }
    bool SetTerminalEnabled(int32_t n, int32_t f) override {
        return time([&] { return link_->SetTerminalEnabled(n, f); });
    }
    void ReadErrorCode(int32_t& c) override {
        time([&] { link_->ReadErrorCode(c); });
    }
    bool LoadPunchRecords(int32_t n) override {
        return time([&] { return link_->LoadPunchRecords(n); });
    }
    bool ReadPunchRecord(int32_t n, int32_t& a, int32_t& u, int32_t& b, int32_t& c, int32_t& y, int32_t& mo, int32_t& d,
                         int32_t& h, int32_t& mi) override {
        return time([&] { return link_->ReadPunchRecord(n, a, u, b, c, y, mo, d, h, mi); });
    }
    bool FinishPunchCollection(int32_t n) override {
        return time([&] { return link_->FinishPunchCollection(n); });
    }
    bool LoadUserList(int32_t n) override {
        return time([&] { return link_->LoadUserList(n); });
    }
    bool ReadUserListEntry(int32_t n, int32_t& u, int32_t& a, int32_t& k, int32_t& i1, int32_t& i2) override {
        return time([&] { return link_->ReadUserListEntry(n, u, a, k, i1, i2); });
    }
    bool ReadEnrolledRecord(int32_t n, int32_t u, int32_t a, int32_t k, int32_t& f, RecordData& d,
                            int32_t& v) override {
        return time([&] { return link_->ReadEnrolledRecord(n, u, a, k, f, d, v); });
    }
    bool WriteEnrolledRecord(int32_t n, int32_t u, int32_t a, int32_t k, int32_t f, const RecordData& d,
                             int32_t v) override {
        return time([&] { return link_->WriteEnrolledRecord(n, u, a, k, f, d, v); });
    }
    bool DeleteEnrolledRecord(int32_t n, int32_t u, int32_t a, int32_t k) override {
        return time([&] { return link_->DeleteEnrolledRecord(n, u, a, k); });
    }
    bool SetUserEnabled(int32_t n, int32_t u, int32_t a, int32_t k, int32_t f) override {
        return time([&] { return link_->SetUserEnabled(n, u, a, k, f); });
    }
    bool SetUserMessage(int32_t f, int32_t n, int32_t u, int32_t a, const QString& t) override {
        return time([&] { return link_->SetUserMessage(f, n, u, a, t); });
    }
    bool SetStandardMessage(int32_t n, int32_t f, const QString& t) override {
        return time([&] { return link_->SetStandardMessage(n, f, t); });
    }
    bool FormatTerminal(int32_t n) override {
        return time([&] { return link_->FormatTerminal(n); });
    }
    bool LoadOperationLog(int32_t n) override {
        return time([&] { return link_->LoadOperationLog(n); });
    }
    bool ReadOperationLogEntry(int32_t n, int32_t& a, int32_t& b, int32_t& c, int32_t& d, int32_t& e, int32_t& f,
                               int32_t& g, int32_t& y, int32_t& mo, int32_t& day, int32_t& h, int32_t& mi) override {
        return time([&] { return link_->ReadOperationLogEntry(n, a, b, c, d, e, f, g, y, mo, day, h, mi); });
    }
    bool ClearOperationLog(int32_t n) override {
        return time([&] { return link_->ClearOperationLog(n); });
    }
    bool SetClock(int32_t n, int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s) override {
        return time([&] { return link_->SetClock(n, y, mo, d, h, mi, s); });
    }

private:
    // Each override passes its call through here, so the caller sees the link's own result and
    // output arguments while the elapsed time is added to ns_. An override added without it would
    // have its time counted as the window's. The void case needs its own branch because a void
    // result cannot be kept in a variable.
    template <typename F>
    auto time(F f) -> decltype(f()) {
        QElapsedTimer t;
        t.start();
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            ns_ += double(t.nsecsElapsed());
        } else {
            auto r = f();
            ns_ += double(t.nsecsElapsed());
            return r;
        }
    }
    std::unique_ptr<TerminalControl> link_ = CreateTerminalLink();
    double ns_ = 0;
};

// One benchmark's surroundings: folder, emulated terminal, host database and window. Call start()
// first, then load() if the window is needed. Members are destroyed in reverse order, so the
// folder and the emulator outlive the form and the database object.
struct Host {
    HostFolder folder;
    Emulator emu;
    std::unique_ptr<HostDb> db;
    RecordingMessageBoxes boxes;
    std::unique_ptr<frmManutDig> form;
    // Does not own the terminal. load() sets it just before handing ownership to the form, so it
    // is null until then and must not be used after the form is gone.
    TimedTerminal* terminal = nullptr; // the window's

    // The database is seeded before the window can open it. The emulator must be running before
    // the settings are written, because they carry its port. Program folder and command line come
    // last, and load() uses both to find the settings file. On false, the cause has already been
    // reported through Fail.
    bool start(HostDbKind kind, HostSchema schema, const QString& seedSql) {
        db = std::make_unique<HostDb>(folder, kind, schema, false);
        if (!db->ok()) return Fail("host database: " + db->error()), false;
        QString error;
        if (!seedSql.isEmpty() && !db->exec(seedSql, &error)) return Fail("seeding: " + error), false;
        db->applyEnvironment();
        if (!emu.start()) return Fail("orvterm did not start"), false;
        folder.writeTcpSettings(1, 1, emu.port());
        SetProgramFolder(folder.programs());
        SetCommandLine("01");
        return true;
    }
    bool load() {
        auto link = std::make_unique<TimedTerminal>();
        terminal = link.get();
        form = std::make_unique<frmManutDig>(SettingsFileFor(CommandLine(), ProgramFolder()),
                                             Messages(false, Translator::Load()), std::move(link));
        // A window that gives up while loading throws ProgramExit. Catching it turns that into a
        // counted failure that quotes the recorded message boxes, and the other benchmarks can
        // still run.
        try {
            form->Form_Load();
        } catch (const ProgramExit&) {
            Fail("the window ended the program: " + boxes.texts().join(" | "));
            return false;
        }
        form->show();
        return true;
    }
    // The form is unloaded and destroyed while the emulator and the database still exist. It may
    // be missing if start() or load() failed, while the wait dialog is unloaded in either case.
    ~Host() {
        if (form) form->Form_Unload();
        form.reset();
        UnloadWaitDialog();
    }
};

// True for SQLite opened directly and through ODBC: the SQL dialect depends on the engine, not on
// the driver.
bool Sqlite(HostDbKind kind) { return kind != HostDbKind::PostgresOdbc; }

// n employees 1..n, each with `perEmployee` stored templates.
QString SeedEmployees(HostDbKind kind, HostSchema schema, int n, int perEmployee) {
    // The two dialects put the number series in different places. SQLite needs a recursive query
    // in front of the SELECT, which for n = 3 starts at 1, adds 2 and 3, and stops because 3 < 3
    // is false. PostgreSQL calls generate_series in the FROM clause, so its prefix is empty.
    const QString series =
        Sqlite(kind) ? QString("WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < %1) ").arg(n)
                     : QString();
    const QString from = Sqlite(kind) ? "FROM s" : QString("FROM generate_series(1, %1) AS s(x)").arg(n);
    const QString text = Sqlite(kind) ? "CAST(x AS TEXT)" : "CAST(x AS VARCHAR(20))";
    // Both forms give 1771 bytes per template; only the content differs between the engines.
    const QString blob = Sqlite(kind) ? "zeroblob(1771)" : "decode(repeat('01', 1771), 'hex')";
    QStringList sql;
    if (schema == HostSchema::Newer) {
        sql << "INSERT INTO configs (chave, valor) VALUES ('versao', '4')";
        // The test schema has no index but the keys; without these each save
        // of N templates scans N employees N times, in the window and in the
        // replay alike, and 10,000 would take many minutes.
        sql << "CREATE INDEX funcionarios_n_identificador ON funcionarios (n_identificador)";
        sql << "CREATE INDEX funcionarios_digitais_funcionario ON funcionarios_digitais (funcionario_id)";
        // The id and the identifier both come from x, so employee 5 has id 5 and identifier '5',
        // and the templates inserted below can use x directly as funcionario_id.
        sql << "INSERT INTO funcionarios (id, n_identificador, NOME) " + series + "SELECT x, " + text +
                   ", 'Employee ' || " + text + " " + from;
        // Fingers are numbered from 1, and perEmployee = 0 leaves the template table empty, as
        // BenchSave asks for.
        for (int k = 0; k < perEmployee; ++k)
            sql << "INSERT INTO funcionarios_digitais (funcionario_id, dedo, template) " + series + "SELECT x, " +
                       QString::number(k + 1) + ", " + blob + " " + from;
    } else {
        sql << "INSERT INTO FUNCIONARIO (MATRICULA, NOME) " + series + "SELECT x, 'Employee ' || " + text + " " + from;
        for (int k = 0; k < perEmployee; ++k)
            sql << "INSERT INTO TEMPLATES_USUARIO (COD_USUARIO, DEDO, TEMPLATE) " + series + "SELECT x, " +
                       QString::number(k + 1) + ", " + blob + " " + from;
    }
    return sql.join(";\n") + ";";
}

void BenchNamesAndClicks() {
    Host h;
    if (!h.start(HostDbKind::SqliteFile, HostSchema::Older,
                 SeedEmployees(HostDbKind::SqliteFile, HostSchema::Older, kRows, 1)))
        return;
    if (!h.load()) return;
    FingerprintList& list = h.form->hostList;
    // Checked before timing, since a short list or one without names would give figures for less
    // work than the printed text claims. The last row is tested because a filling that stopped
    // early would miss it.
    if (list.dataRowCount() != kRows) return Fail(QString("host list has %1 rows").arg(list.dataRowCount()));
    if (list.row(kRows).name != QString("Employee %1").arg(kRows)) return Fail("last row has no name");

    // Filling: the query, the rows and the names, as after a save or delete.
    std::vector<double> fill, names;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        // Repeats the whole filling on a list that is already full. The names are then timed alone
        // on the same rows, so the difference between the two medians is roughly the query and the
        // rows.
        h.form->FillHostList();
        fill.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        // Uses the employee table the form already holds, so no query falls within this figure.
        FillNames(list, h.form->employeeTable, EventPump());
        names.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("fill host list, %d rows with names (query included): %.1f ms\n", kRows, Median(fill));
    std::printf("names of %d rows from %d employees: %.1f ms\n", kRows, h.form->employeeTable.size(), Median(names));

    // Clicks through the list control, as a user makes them; every row of an
    // employee shares the identifier of its neighbour half of the time.
    FingerprintGrid* grid = h.form->flxDigitaisSistema;
    std::vector<double> plain, shifted;
    for (int run = 0; run < 21; ++run) {
        // Spreads the clicks over the list: rows 1, 1544, 3087 and so on up to 30861, all
        // different. Rows count from 1.
        const int row = 1 + (run * 1543) % kRows;
        // The current row is moved before the clock starts, so only the marking and the events it
        // causes are timed.
        grid->setCurrentRow(row);
        QElapsedTimer t;
        t.start();
        h.form->MarkFromClick(*grid, 0);
        // Inside the timed part on purpose: events that the click leaves in the queue are part of
        // what a user waits for.
        QCoreApplication::processEvents();
        plain.push_back(t.nsecsElapsed() / 1e6);
        // Each employee was seeded with one template, so no other row shares the identifier and
        // the spreading must add nothing.
        if (list.markedCount() != 1) Fail("a plain click marked more than one row");

        // Shift over a long range, the rows in between included.
        const int from = 1 + (run * 977) % 1000, to = kRows - (run * 613) % 1000;
        // Clears the marks outside the timed part, so each shift click starts from the same state
        // and the count checked afterwards belongs to it alone.
        MarkAll(list, false);
        t.restart();
        // Calls the function beneath the window's handler, with both ends of the range given. In
        // run 1 they are 978 and 32154, so 31177 rows must end up marked.
        orv::MarkFromClick(list, from, to, 1);
        QCoreApplication::processEvents();
        shifted.push_back(t.nsecsElapsed() / 1e6);
        if (list.markedCount() != to - from + 1) Fail("a shift click marked the wrong rows");
    }
    // The ctrl click is made with the whole list marked, and it is a single measurement, not a
    // median.
    MarkAll(list, true);
    grid->setCurrentRow(kRows / 2);
    QElapsedTimer t;
    t.start();
    h.form->MarkFromClick(*grid, 2);
    QCoreApplication::processEvents();
    const double ctrlAllMarked = t.nsecsElapsed() / 1e6;
    std::printf("one plain click on %d rows, spreading included: %.2f ms (median of %zu)\n", kRows, Median(plain),
                plain.size());
    std::printf("one shift click on %d rows, spreading included: %.2f ms (median of %zu)\n", kRows, Median(shifted),
                shifted.size());
    std::printf("one ctrl click on %d marked rows, spreading included: %.2f ms\n", kRows, ctrlAllMarked);

    // The same with every identifier twice (employees with two fingers).
    std::vector<FingerprintRow> rows;
    // Rows 0 and 1 get identifier 1, rows 2 and 3 get 2, and so on. The row count is odd, so the
    // last identifier, 16384, stands alone.
    for (int i = 0; i < kRows; ++i) rows.push_back({FormatIdentifier(int64_t(i / 2 + 1)), QString(), 0});
    list.setRows(rows);
    std::vector<double> pairs;
    for (int run = 0; run < 21; ++run) {
        grid->setCurrentRow(1 + (run * 1543) % kRows);
        QElapsedTimer p;
        p.start();
        h.form->MarkFromClick(*grid, 0);
        QCoreApplication::processEvents();
        pairs.push_back(p.nsecsElapsed() / 1e6);
        // Two marks are expected for a row in a pair and one for the single last row, hence the
        // range and not a fixed number.
        if (list.markedCount() < 1 || list.markedCount() > 2) Fail("spreading over a pair went wrong");
    }
    std::printf("one plain click on %d rows in pairs, spreading included: %.2f ms\n", kRows, Median(pairs));
}

// The window's Salvar of `count` marked terminal templates against the same
// statements replayed in one transaction by fingerprints_replay, on the same
// database in the same run, each on the same empty table; and the time the
// save spent in terminal calls, which the replay has not and the window cannot
// go below (one round trip per template). Medians of `runs` rounds.
void BenchSave(HostDbKind kind, HostSchema schema, int count, int runs) {
    Host h;
    // Employees are seeded without templates, because both the save and the replay must start from
    // an empty template table.
    if (!h.start(kind, schema, SeedEmployees(kind, schema, count, 0))) return;
    // A separate connection puts the templates on the terminal and is closed before the window
    // opens its own. It is not a TimedTerminal, so this work enters no figure.
    auto link = CreateTerminalLink();
    link->SetNetworkTarget("127.0.0.1", h.emu.port(), 0);
    if (!link->OpenConnection(1)) return Fail("cannot reach orvterm");
    RecordData data(355);
    for (int u = 1; u <= count; ++u) {
        // The values alternate in sign and differ between users: for u = 1 they begin 7919, -7920,
        // 7921. fingerprints_replay builds its data with the same formula and length, so a change
        // here must be made there too, or the two sides write different bytes. At u = 10,000 the
        // largest is 79,190,353, which fits in 32 bits.
        for (int j = 0; j < 354; ++j) data[size_t(j)] = (j % 2 ? -1 : 1) * (u * 7919 + j);
        // u % 10 is also the finger number that the replay binds for the same template.
        link->WriteEnrolledRecord(1, u, 0, 0, u % 10, data, 0);
    }
    link->CloseConnection();
    const bool newer = schema == HostSchema::Newer;
    const QString table = newer ? "funcionarios_digitais" : "TEMPLATES_USUARIO";
    // Run after the replay and again after the save, so neither finds rows left by the other. It
    // returns false, with the cause reported, if the delete fails.
    auto empty = [&] {
        QString error;
        if (!h.db->exec("DELETE FROM " + table, &error)) return Fail("emptying the table: " + error), false;
        return true;
    };

    std::vector<double> saves, replays, reads;
    for (int run = 0; run < runs; ++run) {
        // The replay runs first in each round and as a process of its own, so its connection is
        // closed before the window's save starts. Its own clock starts after it has opened the
        // database, so process start is not in its figure.
        QProcess replay;
        replay.setProcessEnvironment(h.db->environment());
        replay.start(QCoreApplication::applicationDirPath() + "/fingerprints_replay",
                     {h.folder.programs(), newer ? "newer" : "older", QString::number(count)});
        // Waits up to ten minutes. A nonzero exit code ends this benchmark with the replay's own
        // error text.
        if (!replay.waitForFinished(600000) || replay.exitCode() != 0)
            return Fail("replay: " + QString::fromLocal8Bit(replay.readAllStandardError()));
        const QByteArray out = replay.readAllStandardOutput().trimmed();
        bool ok = false;
        // Takes the number out of "replay: 12.3 ms": the text after the colon, without the unit,
        // trimmed to "12.3". Without a colon the whole output is converted, which fails and clears
        // ok.
        replays.push_back(out.mid(out.indexOf(':') + 1).replace("ms", "").trimmed().toDouble(&ok));
        if (!ok) return Fail("replay printed " + QString::fromLatin1(out));
        if (!empty()) return;

        // The window is loaded in the first round only and then reused, so loading is in no
        // figure.
        if (!h.form && !h.load()) return;
        // Reading the terminal's list and marking it happen before the clock starts; the count
        // shows that all enrolled templates arrived.
        h.form->cmdAtualizar_Click();
        if (h.form->terminalList.dataRowCount() != count) return Fail("terminal list incomplete");
        h.form->cmdMarca_Click(0);
        // Emptied so that the last box examined afterwards belongs to this save. The default
        // answer lets questions pass without a user.
        h.boxes.shown.clear();
        h.boxes.defaultAnswer = AnswerYes;
        // Reset just before the click and read just after it, so the sum holds this save's
        // terminal calls and not those of the refresh above.
        h.terminal->reset();
        QElapsedTimer t;
        t.start();
        h.form->cmdSALVAR_Click();
        saves.push_back(t.nsecsElapsed() / 1e6);
        reads.push_back(h.terminal->ms());
        // A save that stopped early would look fast, so both the closing message and the number of
        // rows in the refreshed list are checked. Either mismatch ends this benchmark before its
        // line is printed.
        if (h.boxes.shown.isEmpty() || h.boxes.shown.back().text != "Processo concluído")
            return Fail("save did not finish: " + h.boxes.texts().join(" | "));
        if (h.form->hostList.dataRowCount() != count)
            return Fail(QString("host list has %1 rows after the save").arg(h.form->hostList.dataRowCount()));
        if (!empty()) return;
    }
    // With medians of 3000 ms for the save, 500 for the replay and 1000 for the terminal calls,
    // the first ratio is 6 and the one without terminal calls is (3000 - 1000) / 500 = 4.
    const double ms = Median(saves), replayMs = Median(replays), readMs = Median(reads);
    // Indexed by int(kind), so the names must stay in the order of HostDbKind's values.
    const char* k[] = {"SQLite", "SQLite through ODBC", "PostgreSQL through ODBC"};
    std::printf("save %d marked templates into %s, %s schema: %.0f ms (%.3f ms a template); "
                "its statements replayed in one transaction: %.0f ms; ratio %.2f; "
                "of the save, in terminal calls: %.0f ms; ratio without them %.2f (median of %d)\n",
                count, k[int(kind)], newer ? "newer" : "older", ms, ms / count, replayMs, ms / replayMs, readMs,
                (ms - readMs) / replayMs, runs);
    // Output to a pipe or file is buffered; flushing makes each result visible as soon as it is
    // ready, since the next one can take minutes.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which chooses its platform plugin when constructed. A value set
    // by the user is kept, so the windows can also be shown on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetProgramName("OrvDigitais");
    // ORV_BENCH_QUICK=1: the 1,000-template saves alone.
    const bool quick = !qEnvironmentVariableIsEmpty("ORV_BENCH_QUICK");
    if (!quick) BenchNamesAndClicks();
    if (PostgresStatus() == PostgresState::Available) {
        // This connection serves only to print the server's fsync setting, which strongly affects
        // commit times and so belongs beside the figures.
        QSqlDatabase super = QSqlDatabase::addDatabase("QPSQL", "bench_settings");
        super.setHostName(qEnvironmentVariable("ORV_PG_HOST"));
        super.setPort(qEnvironmentVariableIntValue("ORV_PG_PORT"));
        super.setUserName(qEnvironmentVariable("ORV_PG_USER"));
        super.setPassword(qEnvironmentVariable("ORV_PG_PASSWORD"));
        super.setDatabaseName(qEnvironmentVariable("ORV_PG_SUPERDB"));
        // If the connection cannot be opened, the query gets an invalid database, exec fails and
        // the line is simply left out.
        QSqlQuery q(super.open() ? super : QSqlDatabase());
        if (q.exec("SHOW fsync") && q.next()) std::printf("PostgreSQL fsync: %s\n", qPrintable(q.value(0).toString()));
    }
    for (int count : quick ? std::vector<int>{1000} : std::vector<int>{1000, 10000})
        for (HostSchema schema : {HostSchema::Older, HostSchema::Newer}) {
            // The large saves take far longer, so they get three rounds and not five. Both numbers
            // are odd, which gives the median a true middle sample.
            const int runs = count <= 1000 ? 5 : 3;
            BenchSave(HostDbKind::SqliteFile, schema, count, runs);
            if (PostgresStatus() == PostgresState::Available)
                BenchSave(HostDbKind::PostgresOdbc, schema, count, runs);
            else
                std::printf("save into PostgreSQL: skipped (ORV_PG_PORT not set or server unreachable)\n");
        }
    // A failed benchmark does not stop the later ones, but any failure makes the whole run end
    // with 1.
    return g_failures == 0 ? 0 : 1;
}
