#pragma once
// One button press's writes on a host connection, all of them or none.
//
// Run() is the only place that begins, commits and rolls back: the writes
// either all succeed and are committed, or the transaction is rolled back,
// whatever failed (a write, the commit) and however the writes left (an early
// return, an exception, the program ending on the way). A write that failed is
// never followed by a commit, even when the connection is healthy and the
// database would take one: the rows written before it must go too.
#include "Translation.h"

#include <QSqlDatabase>
#include <QString>
#include <functional>

namespace orv {

class HostTransaction {
public:
    // The writes: true when all of them succeeded; false with the database's
    // reason in `why` when one failed.
    using Writes = std::function<bool(QString& why)>;

    // Runs `writes` in one transaction on `db`. False, with the reason (never a
    // password) in `why`, when the transaction could not begin, a write failed
    // or the commit failed; the database then holds nothing of the writes.
    static bool Run(QSqlDatabase db, const Translator& translator, const Writes& writes, QString* why);

private:
    // Rolls back when it goes without a commit.
    class Guard;
};

} // namespace orv
