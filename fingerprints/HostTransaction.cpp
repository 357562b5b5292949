/*
 * Runs a callback of writes between the begin and commit of a scope guard. The guard's destructor
 * rolls back a transaction still open, which covers a callback that throws as well as a refused
 * commit.
 */
#include "HostTransaction.h"

#include "HostDatabase.h"

#include <QSqlError>

namespace orv {

class HostTransaction::Guard {
public:
    explicit Guard(QSqlDatabase db) : db_(std::move(db)) {}
    ~Guard() {
        if (open_) db_.rollback();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool begin() { return open_ = db_.transaction(); }
    bool commit() {
        // A refused commit (a lock, a lost link) leaves the transaction open
        // on some drivers: the destructor's rollback ends it.
        if (!db_.commit()) return false;
        open_ = false;
        return true;
    }
    // Clears open_ first so that the destructor does not roll back a second time.
    void rollback() {
        open_ = false;
        db_.rollback();
    }
    QString error() const { return db_.lastError().text(); }

private:
    QSqlDatabase db_;
    bool open_ = false;
};

bool HostTransaction::Run(QSqlDatabase db, const Translator& translator, const Writes& writes, QString* why) {
    QString reason;
    bool done = false;
    {
        // The inner block ends the guard, and with it any pending rollback, before Run() returns.
        Guard guard(db);
        if (!guard.begin()) {
            reason = HostWriteErrorText(guard.error(), translator);
            if (reason.isEmpty()) reason = translator.Translate("o banco de dados não aceitou abrir uma transação");
        } else if (!writes(reason)) {
            guard.rollback();
        } else if (!guard.commit()) {
            // Read before the guard's rollback, which could replace the connection's last error.
            reason = HostWriteErrorText(guard.error(), translator);
        } else {
            done = true;
        }
    }
    if (!done && why) *why = reason;
    return done;
}

} // namespace orv
