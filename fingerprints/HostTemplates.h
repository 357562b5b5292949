#pragma once
// What the fingerprint window reads and writes in the host database, for the
// two host schemas: the older one (FUNCIONARIO, TEMPLATES_USUARIO) and the
// newer one (funcionarios, funcionarios_digitais). Every value is bound as a
// query parameter; a statement is prepared once for the life of the object, so
// an action makes one object and runs every row through it. The identifier
// columns may be text or numeric: each is compared in its own type, exactly.
#include "Identifier.h"
#include "Translation.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orv {

class HostTemplates {
public:
    // Its errors in `translator`'s language.
    HostTemplates(QSqlDatabase db, bool newerSchema, Translator translator)
        : db_(std::move(db)), newer_(newerSchema), translator_(std::move(translator)) {}
    ~HostTemplates();
    HostTemplates(const HostTemplates&) = delete;
    HostTemplates& operator=(const HostTemplates&) = delete;
    bool newer() const { return newer_; }

    // The database's reason for the last failure (never a password).
    QString lastError() const { return error_; }
    // Whether the last failure names the newer schema's employee constraint.
    bool lastErrorIsMissingEmployee() const;

    // The identifier of every stored template, ordered by identifier.
    bool templateIdentifiers(std::vector<QVariant>& out);
    // Every employee's (identifier, name), in the order the database returns them.
    bool employees(std::vector<std::pair<QVariant, QVariant>>& out);

    // A stored template record, for sending.
    struct TemplateRecord {
        QVariant identifier; // cod_usuario
        QVariant finger;     // Dedo
        QVariant key;        // newer schema: funcionarios_digitais.id
        QByteArray stored;   // older schema: read with the record
    };
    // Every template record whose identifier key is in `keys`, grouped by key,
    // each group in the database's order.
    bool templateRecords(const QSet<QString>& keys, std::vector<TemplateRecord>& out);
    // Newer schema: the stored template of the record with that key.
    bool storedTemplate(const QVariant& key, QByteArray& out);

    // Older schema: how many templates each identifier (IdentifierValue::key)
    // has stored.
    bool olderStoredCounts(QHash<QString, int>& out);
    // Older schema: the stored rows of an employee, every column, in the
    // database's order.
    bool olderRowsOf(int32_t employee, std::vector<QSqlRecord>& out);
    // Older schema: adds a template row. Part of the caller's transaction.
    bool olderAdd(int32_t employee, const QByteArray& stored, int32_t finger);
    // Older schema: removes the employee's stored rows, puts back `kept` and,
    // when given, adds the new template. Part of the caller's transaction.
    bool olderReplace(int32_t employee, const std::vector<QSqlRecord>& kept,
                      const std::optional<std::pair<QByteArray, int32_t>>& added);

    // Newer schema: the funcionarios.id of the employee whose n_identificador
    // is the decimal text of `employee`; nullopt (and no error) when none.
    bool newerEmployeeKey(int32_t employee, std::optional<QVariant>& out);
    // Newer schema: overwrites the employee's first stored template, or adds one.
    bool newerStore(const QVariant& employeeKey, const QByteArray& stored, int32_t finger);

    // Removes every stored template of the employee with that identifier.
    bool deleteTemplatesOf(const IdentifierValue& identifier);

private:
    // "column = ?" (or its exact text form) with the value to bind, for the
    // column's own type; nullopt when no value of that column can be equal.
    std::optional<std::pair<QString, QVariant>> condition(const QString& table, const QString& column,
                                                          const IdentifierValue& value);
    bool columnIsNumeric(const QString& table, const QString& column);
    // The statement of that text, prepared on first use; nullptr (with the
    // reason kept) when it cannot be prepared.
    QSqlQuery* statement(const QString& sql, bool select = false);
    // Binds `values` in order and executes.
    bool run(QSqlQuery& query, const QVariantList& values);
    bool fail(const QSqlQuery& query);
    bool fail(const QString& reason);

    QSqlDatabase db_;
    bool newer_;
    Translator translator_;
    QString error_;
    QString rawError_;
    std::vector<std::pair<QString, bool>> numericColumns_;
    std::vector<std::pair<QString, std::unique_ptr<QSqlQuery>>> statements_;
};

} // namespace orv
