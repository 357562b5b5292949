// The statements a Salvar of `count` marked templates sends to the host
// database, replayed in one transaction with each statement prepared once:
// the floor the window's save is measured against.
//   fingerprints_replay PROGRAM-FOLDER older|newer COUNT
// opens the host database the way OrvDigitais does (bc_config.ini, DB.UDL or
// zelvar.dat of that host folder) and prints "replay: N ms".
// Template u (1..COUNT) carries the values the benchmark enrols at the
// terminal, so the same bytes are written.
#include "HostDatabase.h"
#include "Messages.h"
#include "Program.h"
#include "TemplateLayout.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <cstdio>
#include <vector>

using namespace orv;

namespace {

int Fail(const QSqlQuery& q) {
    std::fprintf(stderr, "replay failed: %s\n", qPrintable(q.lastError().text()));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: fingerprints_replay PROGRAM-FOLDER older|newer COUNT\n");
        return 2;
    }
    SetProgramName("fingerprints_replay");
    SetProgramFolder(QString::fromLocal8Bit(argv[1]));
    const bool newer = QByteArray(argv[2]) == "newer";
    const int count = QByteArray(argv[3]).toInt();

    // Made before the clock starts, as the window reads them from the terminal
    // before it writes.
    std::vector<QByteArray> stored;
    RecordData data(355);
    for (int u = 1; u <= count; ++u) {
        for (int j = 0; j < 354; ++j) data[size_t(j)] = (j % 2 ? -1 : 1) * (u * 7919 + j);
        stored.push_back(EncodeStoredTemplate(data));
    }

    try {
        // Unattended: a failure goes to the run log.
        OpenHostConnection(Messages(true));
    } catch (const ProgramExit&) {
        std::fprintf(stderr, "replay failed: the host database cannot be opened\n");
        return 1;
    }
    QSqlDatabase db = HostConnection();
    QElapsedTimer t;
    t.start();
    QSqlQuery alive(db);
    if (!alive.exec("SELECT 1")) return Fail(alive);
    alive.finish();
    QSqlQuery type(db);
    type.setForwardOnly(true);
    if (!type.exec(newer ? "SELECT n_identificador FROM funcionarios WHERE 1 = 0"
                         : "SELECT COD_USUARIO FROM TEMPLATES_USUARIO WHERE 1 = 0"))
        return Fail(type);
    const bool numeric = type.record().field(0).metaType().id() != QMetaType::QString;
    type.finish();
    if (!newer) {
        // The stored rows of every employee, for the replace questions.
        QSqlQuery all(db);
        all.setForwardOnly(true);
        if (!all.exec("SELECT COD_USUARIO FROM TEMPLATES_USUARIO")) return Fail(all);
        while (all.next()) {}
        all.finish();
    }
    if (!db.transaction()) {
        std::fprintf(stderr, "replay failed: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    QSqlQuery employee(db), existing(db), insert(db);
    employee.setForwardOnly(true);
    existing.setForwardOnly(true);
    if (newer) {
        if (!employee.prepare("SELECT id FROM funcionarios WHERE n_identificador = ?")) return Fail(employee);
        if (!existing.prepare("SELECT id FROM funcionarios_digitais WHERE funcionario_id = ? ORDER BY id"))
            return Fail(existing);
        if (!insert.prepare("INSERT INTO funcionarios_digitais (funcionario_id, template, dedo) VALUES (?, ?, ?)"))
            return Fail(insert);
    } else if (!insert.prepare("INSERT INTO TEMPLATES_USUARIO (cod_usuario, Template, Dedo) VALUES (?, ?, ?)")) {
        return Fail(insert);
    }
    for (int u = 1; u <= count; ++u) {
        const QVariant number = numeric ? QVariant(qlonglong(u)) : QVariant(QString::number(u));
        QVariant key = number;
        if (newer) {
            employee.bindValue(0, number);
            if (!employee.exec()) return Fail(employee);
            if (!employee.next()) {
                std::fprintf(stderr, "replay failed: employee %d missing\n", u);
                return 1;
            }
            key = employee.value(0);
            employee.finish();
            existing.bindValue(0, key);
            if (!existing.exec()) return Fail(existing);
            existing.next();
            existing.finish();
        }
        insert.bindValue(0, key);
        insert.bindValue(1, stored[size_t(u - 1)]);
        insert.bindValue(2, u % 10);
        if (!insert.exec()) return Fail(insert);
    }
    if (!db.commit()) {
        std::fprintf(stderr, "replay failed: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    std::printf("replay: %.1f ms\n", t.nsecsElapsed() / 1e6);
    employee.finish();
    existing.finish();
    insert.finish();
    return 0;
}
