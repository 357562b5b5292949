/*
 * Issues the SQL for stored fingerprint templates and employees, choosing the tables by newer_.
 * Whole-table reads execute a local forward-only query and copy the rows out, while most
 * statements about one employee take their text from statement() and their values through run(),
 * after condition() has settled how the identifier column is compared. A database error goes
 * through fail(), which keeps a raw and a displayable reason and returns false, so callers can
 * return its result directly. No method here begins or commits a transaction, so the writes of
 * several statements depend on the caller to undo them when one fails.
 */
#include "HostTemplates.h"

#include "HostDatabase.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QStringList>

namespace orv {

namespace {
// A type outside this list, such as QString, counts as text, and condition() then binds the
// identifier as text.
bool IsNumericType(int typeId) {
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}
} // namespace

// The raw text is kept beside the displayable one because lastErrorIsMissingEmployee() searches it
// for a constraint name that the rewritten message may no longer contain.
bool HostTemplates::fail(const QSqlQuery& query) {
    const QSqlError e = query.lastError();
    rawError_ = e.databaseText() + " " + e.driverText();
    error_ = RedactConnectionString(HostWriteErrorText(e.text().trimmed(), translator_));
    // When the driver gives no text, the statement itself serves as the reason.
    if (error_.isEmpty()) error_ = RedactConnectionString(query.lastQuery());
    return false;
}

// For failures found by this code and not reported by the database, such as missing columns in
// templateRecords().
bool HostTemplates::fail(const QString& reason) {
    rawError_ = reason;
    error_ = RedactConnectionString(HostWriteErrorText(reason, translator_));
    return false;
}

// Looks the statement up by its exact SQL text, so `select` matters only on the first call for a
// given text. The returned pointer stays valid while statements_ grows, because the vector moves
// the unique_ptr and not the query it owns.
QSqlQuery* HostTemplates::statement(const QString& sql, bool select) {
    for (auto& [text, query] : statements_)
        if (text == sql) return query.get();
    auto query = std::make_unique<QSqlQuery>(db_);
    if (select) {
        // Both settings must come before the query is executed. High precision asks the driver for
        // large numerics as text, so a long identifier does not lose digits in a double.
        query->setForwardOnly(true);
        query->setNumericalPrecisionPolicy(QSql::HighPrecision);
    }
    // A statement that fails to prepare is not stored, so the next call with the same text tries
    // again.
    if (!query->prepare(sql)) {
        fail(*query);
        return nullptr;
    }
    statements_.emplace_back(sql, std::move(query));
    return statements_.back().second.get();
}

// Positions count from 0 in the order of the question marks, so `values` must hold one entry for
// each of them. Binding again overwrites the values of the previous execution, which lets a stored
// statement serve many rows.
bool HostTemplates::run(QSqlQuery& q, const QVariantList& values) {
    for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
    if (!q.exec()) return fail(q);
    return true;
}

HostTemplates::~HostTemplates() = default;

bool HostTemplates::lastErrorIsMissingEmployee() const {
    return rawError_.contains("funcionarios_digitais_funcionarios", Qt::CaseInsensitive);
}

// Table and column are joined into the SQL as they are, so callers must pass fixed names and never
// outside text. The answer is remembered per "table.column", which spares a query for each row of
// an action.
bool HostTemplates::columnIsNumeric(const QString& table, const QString& column) {
    for (const auto& [name, numeric] : numericColumns_)
        if (name == table + "." + column) return numeric;
    // The column's type as the driver reports it for an empty result.
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    bool numeric = false;
    if (q.exec("SELECT " + column + " FROM " + table + " WHERE 1 = 0"))
        numeric = IsNumericType(q.record().field(0).metaType().id());
    numericColumns_.emplace_back(table + "." + column, numeric);
    return numeric;
}

// The identifier 0042 is bound as the number 42 on a numeric column and as the text "42" on a text
// column. The twenty-digit 12345678901234567890 does not fit 64 bits, so on a numeric column it
// takes the CAST form.
std::optional<std::pair<QString, QVariant>> HostTemplates::condition(const QString& table, const QString& column,
                                                                     const IdentifierValue& value) {
    if (!columnIsNumeric(table, column)) return std::make_pair(column + " = ?", QVariant(value.decimalText()));
    // A numeric column cannot hold an identifier that is not a number; callers take nullopt as no
    // matching row, not as an error.
    if (!value.numeric) return std::nullopt;
    if (const auto n = value.toInt64()) return std::make_pair(column + " = ?", QVariant(qlonglong(*n)));
    // Beyond 64 bits: compared as digits, never as an approximate number.
    return std::make_pair("CAST(" + column + " AS VARCHAR(40)) = ?", QVariant(value.decimalText()));
}

// Gives one entry per stored template, so an employee with three fingers appears three times.
bool HostTemplates::templateIdentifiers(std::vector<QVariant>& out) {
    out.clear();
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    const QString sql = newer_ ? "select n_identificador as cod_usuario from funcionarios, funcionarios_digitais "
                                 "where funcionarios_digitais.funcionario_id = funcionarios.id "
                                 "order by n_identificador"
                               : "SELECT COD_USUARIO FROM TEMPLATES_USUARIO ORDER BY COD_USUARIO";
    if (!q.exec(sql)) return fail(q);
    while (q.next()) out.push_back(q.value(0));
    // next() returns false both at the end and on an error; without this check a read cut short
    // would pass for a complete list. The other reads check for the same reason.
    if (q.lastError().isValid()) return fail(q);
    return true;
}

bool HostTemplates::employees(std::vector<std::pair<QVariant, QVariant>>& out) {
    out.clear();
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!q.exec(newer_ ? "SELECT n_identificador, NOME FROM FUNCIONARIOS" : "SELECT MATRICULA, NOME FROM FUNCIONARIO"))
        return fail(q);
    while (q.next()) out.emplace_back(q.value(0), q.value(1));
    if (q.lastError().isValid()) return fail(q);
    return true;
}

// Reads the whole table and filters here, because key() treats different spellings alike: the text
// "007" and the number 7 both give "N7". In the newer schema only the record's key is collected,
// and storedTemplate() fetches the template itself later.
bool HostTemplates::templateRecords(const QSet<QString>& keys, std::vector<TemplateRecord>& out) {
    out.clear();
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!q.exec(newer_ ? "SELECT funcionarios_digitais.id, n_identificador as cod_usuario, dedo "
                         "FROM funcionarios_digitais, funcionarios "
                         "where funcionarios.id = funcionarios_digitais.funcionario_id"
                       : "SELECT * FROM TEMPLATES_USUARIO"))
        return fail(q);
    // Columns are found by name since SELECT * promises no order. The index that the current
    // schema does not use stays -1 and is left out of the check below.
    const QSqlRecord rec = q.record();
    const int id = rec.indexOf("cod_usuario");
    const int finger = rec.indexOf("dedo");
    const int key = newer_ ? rec.indexOf("id") : -1;
    const int stored = newer_ ? -1 : rec.indexOf("template");
    if (id < 0 || finger < 0 || (newer_ ? key < 0 : stored < 0)) {
        QStringList names;
        for (int i = 0; i < rec.count(); ++i) names << rec.fieldName(i);
        return fail("unexpected columns in the template table: " + names.join(", "));
    }
    while (q.next()) {
        const QVariant identifier = q.value(id);
        if (!keys.contains(IdentifierFromValue(identifier).key())) continue;
        TemplateRecord r;
        r.identifier = identifier;
        r.finger = q.value(finger);
        if (newer_)
            r.key = q.value(key);
        else
            r.stored = q.value(stored).toByteArray();
        out.push_back(std::move(r));
    }
    if (q.lastError().isValid()) return fail(q);
    return true;
}

// A key without a record is not an error: the result is true and `out` stays empty.
bool HostTemplates::storedTemplate(const QVariant& key, QByteArray& out) {
    out.clear();
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    if (!q.prepare("SELECT template FROM funcionarios_digitais WHERE id = ?")) return fail(q);
    q.addBindValue(key);
    if (!q.exec()) return fail(q);
    if (q.next()) out = q.value(0).toByteArray();
    if (q.lastError().isValid()) return fail(q);
    return true;
}

// A new key starts at 0 before the increment. Rows stored as "007" and "7" fall under the same key
// and count as 2.
bool HostTemplates::olderStoredCounts(QHash<QString, int>& out) {
    out.clear();
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!q.exec("SELECT COD_USUARIO FROM TEMPLATES_USUARIO")) return fail(q);
    while (q.next()) ++out[IdentifierFromValue(q.value(0)).key()];
    if (q.lastError().isValid()) return fail(q);
    return true;
}

// Takes every column, so that olderReplace() can write the rows back whole.
bool HostTemplates::olderRowsOf(int32_t employee, std::vector<QSqlRecord>& out) {
    out.clear();
    const auto cond = condition("TEMPLATES_USUARIO", "COD_USUARIO", ParseIdentifier(QString::number(employee)));
    if (!cond) return true;
    QSqlQuery* q = statement("SELECT * FROM TEMPLATES_USUARIO WHERE " + cond->first, true);
    if (!q || !run(*q, {cond->second})) return false;
    while (q->next()) out.push_back(q->record());
    if (q->lastError().isValid()) return fail(*q);
    // Releases the result set, so the stored statement does not hold a cursor open while the
    // caller goes on to write.
    q->finish();
    return true;
}

// The key is bound in the column's own type, as condition() does for comparisons, so that later
// lookups find the row.
bool HostTemplates::olderAdd(int32_t employee, const QByteArray& stored, int32_t finger) {
    QSqlQuery* ins = statement("INSERT INTO TEMPLATES_USUARIO (cod_usuario, Template, Dedo) VALUES (?, ?, ?)");
    const QVariant key = columnIsNumeric("TEMPLATES_USUARIO", "COD_USUARIO")
                             ? QVariant(qlonglong(employee))
                             : QVariant(ParseIdentifier(QString::number(employee)).decimalText());
    return ins && run(*ins, {key, stored, finger});
}

// The rows are deleted before `kept` is inserted again, so a failure halfway returns false with
// rows already gone; the caller must then roll back.
bool HostTemplates::olderReplace(int32_t employee, const std::vector<QSqlRecord>& kept,
                                 const std::optional<std::pair<QByteArray, int32_t>>& added) {
    const auto cond = condition("TEMPLATES_USUARIO", "COD_USUARIO", ParseIdentifier(QString::number(employee)));
    if (cond) {
        QSqlQuery* del = statement("DELETE FROM TEMPLATES_USUARIO WHERE " + cond->first);
        if (!del || !run(*del, {cond->second})) return false;
    }
    // The column list comes from the record itself, so columns unknown to this code survive the
    // round trip. A record of three columns gives VALUES (?, ?, ?), and records with the same
    // columns share one prepared statement.
    for (const QSqlRecord& r : kept) {
        QStringList names, marks;
        QVariantList values;
        for (int i = 0; i < r.count(); ++i) {
            names << r.fieldName(i);
            marks << "?";
            values << r.value(i);
        }
        QSqlQuery* ins =
            statement("INSERT INTO TEMPLATES_USUARIO (" + names.join(", ") + ") VALUES (" + marks.join(", ") + ")");
        if (!ins || !run(*ins, values)) return false;
    }
    return !added || olderAdd(employee, added->first, added->second);
}

// A true result with `out` empty means that no such employee exists; false means that the query
// failed. Callers must tell the two apart.
bool HostTemplates::newerEmployeeKey(int32_t employee, std::optional<QVariant>& out) {
    out.reset();
    const auto cond = condition("funcionarios", "n_identificador", ParseIdentifier(QString::number(employee)));
    if (!cond) return true;
    QSqlQuery* q = statement("SELECT id FROM funcionarios WHERE " + cond->first, true);
    if (!q || !run(*q, {cond->second})) return false;
    if (q->next()) out = q->value(0);
    if (q->lastError().isValid()) return fail(*q);
    q->finish();
    return true;
}

// Ordering by id makes the first template the one with the lowest id. Only that one is
// overwritten, and further templates of the employee stay as they are.
bool HostTemplates::newerStore(const QVariant& employeeKey, const QByteArray& stored, int32_t finger) {
    QSqlQuery* find = statement("SELECT id FROM funcionarios_digitais WHERE funcionario_id = ? ORDER BY id", true);
    if (!find || !run(*find, {employeeKey})) return false;
    std::optional<QVariant> existing;
    if (find->next()) existing = find->value(0);
    if (find->lastError().isValid()) return fail(*find);
    // The read is closed before the same table is written.
    find->finish();

    if (existing) {
        QSqlQuery* q =
            statement("UPDATE funcionarios_digitais SET funcionario_id = ?, template = ?, dedo = ? WHERE id = ?");
        return q && run(*q, {employeeKey, stored, finger, *existing});
    }
    QSqlQuery* q = statement("INSERT INTO funcionarios_digitais (funcionario_id, template, dedo) VALUES (?, ?, ?)");
    return q && run(*q, {employeeKey, stored, finger});
}

// Deleting no rows still counts as success.
bool HostTemplates::deleteTemplatesOf(const IdentifierValue& identifier) {
    const auto cond = newer_ ? condition("funcionarios", "n_identificador", identifier)
                             : condition("TEMPLATES_USUARIO", "COD_USUARIO", identifier);
    if (!cond) return true; // nothing can match
    // Newer templates carry the employee's id and not the identifier, so the condition is applied
    // to funcionarios inside a subquery.
    const QString sql = newer_ ? "DELETE FROM funcionarios_digitais WHERE funcionario_id IN "
                                 "(SELECT id FROM funcionarios WHERE " +
                                     cond->first + ")"
                               : "DELETE FROM TEMPLATES_USUARIO WHERE " + cond->first;
    QSqlQuery* q = statement(sql);
    return q && run(*q, {cond->second});
}

} // namespace orv
