/*
 * Keeps the emulated terminal's memory in one SQLite file: settings as key and value pairs, and
 * tables for punches, enrolled records, users and the operation log. open must succeed before any
 * other call; after that each method runs its own statement through Stmt, and SQLite failures in
 * preparing or running it surface as StoreError. Collecting punches deletes nothing: a stored mark
 * says up to which id they were taken, and a generation number tells when they were erased.
 * Methods that write more than once rely on the caller to bracket them with begin and commit.
 */
#include "Store.h"

#include <sqlite3.h>

namespace orv::emu {

namespace {

// Throws with SQLite's own message. Finalizing is harmless on failure, as a null statement is
// ignored.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql, unsigned flags = 0) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, flags, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        throw StoreError(std::string("state file: ") + sqlite3_errmsg(db));
    }
    return s;
}

// Wraps one statement for the length of a scope. An owned one is finalized at the end; a kept one
// is only reset. Copying is barred because two owners would finalize the same statement.
// Parameters count from 1, columns from 0.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : db_(db), s_(Prepare(db, sql)), owned_(true) {}
    // One of the store's kept statements, left ready for its next use.
    Stmt(sqlite3* db, sqlite3_stmt* kept) : db_(db), s_(kept), owned_(false) {}
    ~Stmt() {
        if (owned_) {
            sqlite3_finalize(s_);
        } else {
            // Resetting matters even after a successful read: a SELECT left on its row would keep
            // its read transaction open.
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt& bind(int i, int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Stmt& bind(int i, const QString& v) {
        const QByteArray u = v.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since u is gone when bind returns.
        sqlite3_bind_text(s_, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bindNull(int i) {
        sqlite3_bind_null(s_, i);
        return *this;
    }
    Stmt& bindBlob(int i, const void* p, int n) {
        sqlite3_bind_blob(s_, i, p, n, SQLITE_TRANSIENT);
        return *this;
    }
    // True while a row is there.
    bool step() {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        // A lock still held by another process after the busy timeout ends up here too.
        throw StoreError(std::string("state file: ") + sqlite3_errmsg(db_));
    }
    // For statements whose rows are not wanted. The reset lets the same statement be bound and run
    // again, as addPunches does.
    void run() {
        step();
        sqlite3_reset(s_);
    }
    void reset() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    int64_t i(int c) { return sqlite3_column_int64(s_, c); }
    bool isNull(int c) { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    QString text(int c) {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s_, c)),
                                 sqlite3_column_bytes(s_, c));
    }
    // Undoes bindData: bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513 whatever the machine's byte order.
    // A NULL or empty column gives an empty vector, and up to three bytes left over at the end are
    // ignored.
    std::vector<int32_t> ints(int c) {
        const int n = sqlite3_column_bytes(s_, c) / 4;
        auto p = static_cast<const uint8_t*>(sqlite3_column_blob(s_, c));
        std::vector<int32_t> v(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            v[size_t(k)] = int32_t(uint32_t(p[4 * k]) | (uint32_t(p[4 * k + 1]) << 8) | (uint32_t(p[4 * k + 2]) << 16) |
                                   (uint32_t(p[4 * k + 3]) << 24));
        return v;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
    bool owned_;
};

// Safe to run on an existing file, as tables already there are left as they are. AUTOINCREMENT
// keeps ids from being used twice, which the collected mark depends on.
const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS info(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS punches(id INTEGER PRIMARY KEY AUTOINCREMENT, user INTEGER NOT NULL,
  year INTEGER, month INTEGER, day INTEGER, hour INTEGER, minute INTEGER);
CREATE TABLE IF NOT EXISTS records(user INTEGER NOT NULL, aux INTEGER NOT NULL, kind INTEGER NOT NULL,
  finger INTEGER, value INTEGER, data BLOB, PRIMARY KEY(user, aux, kind));
CREATE TABLE IF NOT EXISTS users(user INTEGER PRIMARY KEY, enabled INTEGER NOT NULL DEFAULT 1,
  message TEXT, message_aux INTEGER);
CREATE TABLE IF NOT EXISTS oplog(id INTEGER PRIMARY KEY AUTOINCREMENT, actor INTEGER, subject INTEGER,
  code INTEGER, year INTEGER, month INTEGER, day INTEGER, hour INTEGER, minute INTEGER);
)";

} // namespace

Store::~Store() {
    // Statements go first because sqlite3_close refuses a connection that still has some. After a
    // failed open they are null, which finalize ignores.
    sqlite3_finalize(readInfo_);
    sqlite3_finalize(writeInfo_);
    if (db_) sqlite3_close(db_);
}

void Store::open(const QString& path) {
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands back a connection even on failure; it holds the message, and the
        // destructor closes it.
        const std::string why = db_ ? sqlite3_errmsg(db_) : "cannot open";
        throw StoreError("state file " + path.toStdString() + ": " + why);
    }
    // Other processes (show, punch, enroll) use the file while serve runs.
    sqlite3_busy_timeout(db_, 10000);
    // With a write-ahead log, readers in other processes can go on while one process writes.
    exec("PRAGMA journal_mode=WAL");
    // No sync at each commit, so a Finish costs no disk flush. A power cut may
    // lose the last collected mark, and its records are then collected a
    // second time; it never loses a record.
    exec("PRAGMA synchronous=NORMAL");
    // Must come before the two kept statements, which cannot be prepared until the info table
    // exists.
    exec(kSchema);
    // Kept prepared: a Finish writes its mark through them while the PC waits.
    readInfo_ = Prepare(db_, "SELECT value FROM info WHERE key = ?", SQLITE_PREPARE_PERSISTENT);
    writeInfo_ =
        Prepare(db_, "INSERT INTO info(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                SQLITE_PREPARE_PERSISTENT);
    // Takes the starting version, so later calls report only what changed after opening.
    changedElsewhere();
}

// Runs one or more statements without parameters. The message is copied into why before SQLite's
// buffer is freed.
void Store::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string why = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw StoreError("state file: " + why);
    }
}

// IMMEDIATE takes the write lock at once, so waiting for another process happens here rather than
// in the middle of the work.
void Store::begin() { exec("BEGIN IMMEDIATE"); }
void Store::commit() { exec("COMMIT"); }
// Ignores errors, so it can be called while another failure is being handled without throwing over
// it.
void Store::rollback() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

// Gives the fallback when the key is absent or its value NULL. The text is copied out before s
// resets the kept statement.
QString Store::info(const char* key, const QString& fallback) {
    Stmt s(db_, readInfo_);
    s.bind(1, QString::fromLatin1(key));
    if (s.step() && !s.isNull(0)) return s.text(0);
    return fallback;
}

void Store::setInfo(const char* key, const QString& value) {
    Stmt s(db_, writeInfo_);
    s.bind(1, QString::fromLatin1(key)).bind(2, value).run();
}

int32_t Store::number() { return info("number", "1").toInt(); }
void Store::setNumber(int32_t n) { setInfo("number", QString::number(n)); }
// Anything but "0" counts as enabled, including a file that never stored the setting.
bool Store::enabled() { return info("enabled", "1") != "0"; }
void Store::setEnabled(bool on) { setInfo("enabled", on ? "1" : "0"); }

// Only the distance from the computer's clock is stored, so the terminal's clock runs on while no
// process is using the file. Set 90 seconds ahead, it stores "90" and stays 90 seconds ahead.
QDateTime Store::now() {
    const qint64 offset = info("clock_offset", "0").toLongLong();
    return QDateTime::currentDateTime().addSecs(offset);
}

void Store::setClock(const QDateTime& to) {
    setInfo("clock_offset", QString::number(QDateTime::currentDateTime().secsTo(to)));
}

QString Store::standardMessage() { return info("standard_message", QString()); }
// Without a text the key is deleted, so standardMessage falls back to a null string.
void Store::setStandardMessage(const std::optional<QString>& text) {
    if (text) {
        setInfo("standard_message", *text);
    } else {
        Stmt s(db_, "DELETE FROM info WHERE key = 'standard_message'");
        s.run();
    }
}

// Punches with an id at or below this mark count as collected; 0 means none.
int64_t Store::collectedUpTo() { return info("collected_up_to", "0").toLongLong(); }
void Store::setCollectedUpTo(int64_t id) { setInfo("collected_up_to", QString::number(id)); }
int64_t Store::punchGeneration() { return info("punch_generation", "0").toLongLong(); }

// Seconds are dropped, as the table keeps time to the minute.
void Store::addPunch(int32_t user, const QDateTime& at) {
    const QDate d = at.date();
    const QTime t = at.time();
    Stmt s(db_, "INSERT INTO punches(user, year, month, day, hour, minute) VALUES(?, ?, ?, ?, ?, ?)");
    s.bind(1, user).bind(2, d.year()).bind(3, d.month()).bind(4, d.day()).bind(5, t.hour()).bind(6, t.minute());
    s.run();
}

// Takes the parts as they are, without going through QDate, so dates that do not exist can be
// stored as well.
void Store::addRawPunch(int32_t user, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute) {
    Stmt s(db_, "INSERT INTO punches(user, year, month, day, hour, minute) VALUES(?, ?, ?, ?, ?, ?)");
    s.bind(1, user).bind(2, year).bind(3, month).bind(4, day).bind(5, hour).bind(6, minute);
    s.run();
}

// One prepared statement serves the whole list; each round binds all six parameters anew. Outside
// a transaction every insert is its own commit.
void Store::addPunches(const std::vector<std::pair<int32_t, QDateTime>>& punches) {
    Stmt s(db_, "INSERT INTO punches(user, year, month, day, hour, minute) VALUES(?, ?, ?, ?, ?, ?)");
    for (const auto& [user, at] : punches) {
        const QDate d = at.date();
        const QTime t = at.time();
        s.bind(1, user).bind(2, d.year()).bind(3, d.month()).bind(4, d.day()).bind(5, t.hour()).bind(6, t.minute());
        s.run();
    }
}

std::vector<Punch> Store::punches() {
    // Every punch is returned, and this mark decides the collected flag of each.
    const int64_t mark = collectedUpTo();
    std::vector<Punch> out;
    Stmt s(db_, "SELECT id, user, year, month, day, hour, minute FROM punches ORDER BY id");
    while (s.step())
        out.push_back(
            {s.i(0), int32_t(s.i(1)), int(s.i(2)), int(s.i(3)), int(s.i(4)), int(s.i(5)), int(s.i(6)), s.i(0) <= mark});
    return out;
}

// Appends to out and does not clear it, so a caller can extend a list it already holds. The later
// of the two bounds counts: after 40 with the mark at 25 starts at 41, and after 0 with the same
// mark starts at 26.
void Store::pendingPunches(int64_t after, std::vector<PendingPunch>& out) {
    const int64_t from = std::max(after, collectedUpTo());
    Stmt s(db_, "SELECT id, user, year, month, day, hour, minute FROM punches WHERE id > ? ORDER BY id");
    s.bind(1, from);
    while (s.step())
        out.push_back({s.i(0), int32_t(s.i(1)), int32_t(s.i(2)), int32_t(s.i(3)), int32_t(s.i(4)), int32_t(s.i(5)),
                       int32_t(s.i(6))});
}

static void bindData(Stmt& s, int i, const std::vector<int32_t>& data) {
    // Four bytes a value, little-endian.
    std::string b;
    // The value 513 is written as bytes 1, 2, 0, 0. Going through uint32_t keeps the shift of
    // negative values well defined.
    for (int32_t v : data)
        for (int k = 0; k < 4; ++k) b.push_back(char(uint8_t(uint32_t(v) >> (8 * k))));
    s.bindBlob(i, b.data(), int(b.size()));
}

std::optional<Record> Store::record(int32_t user, int32_t aux, int32_t kind) {
    // The outer join with COALESCE makes a user without a row in users count as enabled. The
    // primary key allows one matching row at most.
    Stmt s(db_, "SELECT r.finger, r.value, r.data, COALESCE(u.enabled, 1) FROM records r "
                "LEFT JOIN users u ON u.user = r.user WHERE r.user = ? AND r.aux = ? AND r.kind = ?");
    s.bind(1, user).bind(2, aux).bind(3, kind);
    if (!s.step()) return std::nullopt;
    Record r;
    r.user = user;
    r.aux = aux;
    r.kind = kind;
    r.finger = int32_t(s.i(0));
    r.value = int32_t(s.i(1));
    r.data = s.ints(2);
    r.enabled = s.i(3) != 0;
    return r;
}

void Store::putRecord(const Record& r) {
    // Writing the same user, aux and kind again replaces the finger, value and data.
    Stmt s(db_, "INSERT INTO records(user, aux, kind, finger, value, data) VALUES(?, ?, ?, ?, ?, ?) "
                "ON CONFLICT(user, aux, kind) DO UPDATE SET finger = excluded.finger, value = excluded.value, "
                "data = excluded.data");
    s.bind(1, r.user).bind(2, r.aux).bind(3, r.kind).bind(4, r.finger).bind(5, r.value);
    bindData(s, 6, r.data);
    s.run();
    // Makes sure the user has a row, but leaves an existing one alone, so enrolling again neither
    // enables a disabled user nor loses a message.
    Stmt u(db_, "INSERT INTO users(user) VALUES(?) ON CONFLICT(user) DO NOTHING");
    u.bind(1, r.user).run();
}

bool Store::deleteRecord(int32_t user, int32_t aux, int32_t kind) {
    Stmt s(db_, "DELETE FROM records WHERE user = ? AND aux = ? AND kind = ?");
    s.bind(1, user).bind(2, aux).bind(3, kind).run();
    // Counts the rows of the DELETE just run, which tells a missing record from a deleted one. The
    // user's row stays, so the enabled flag and message apply again if the user is enrolled later.
    return sqlite3_changes(db_) > 0;
}

std::vector<Record> Store::records(bool withData) {
    std::vector<Record> out;
    Stmt s(db_, "SELECT r.user, r.aux, r.kind, r.finger, r.value, r.data, COALESCE(u.enabled, 1) FROM records r "
                "LEFT JOIN users u ON u.user = r.user ORDER BY r.user, r.aux, r.kind");
    while (s.step()) {
        Record r;
        r.user = int32_t(s.i(0));
        r.aux = int32_t(s.i(1));
        r.kind = int32_t(s.i(2));
        r.finger = int32_t(s.i(3));
        r.value = int32_t(s.i(4));
        // Without withData the vector stays empty, which spares unpacking every blob for a plain
        // listing.
        if (withData) r.data = s.ints(5);
        r.enabled = s.i(6) != 0;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<UserKey> Store::userList() {
    std::vector<UserKey> out;
    Stmt s(db_, "SELECT user, aux, kind FROM records ORDER BY user, aux, kind");
    while (s.step()) out.push_back({int32_t(s.i(0)), int32_t(s.i(1)), int32_t(s.i(2))});
    return out;
}

bool Store::userHasRecords(int32_t user) {
    Stmt s(db_, "SELECT 1 FROM records WHERE user = ? LIMIT 1");
    s.bind(1, user);
    return s.step();
}

// No value means the user has no row, which is different from a row that says disabled.
std::optional<bool> Store::userEnabled(int32_t user) {
    Stmt s(db_, "SELECT enabled FROM users WHERE user = ?");
    s.bind(1, user);
    if (!s.step()) return std::nullopt;
    return s.i(0) != 0;
}

void Store::setUserEnabled(int32_t user, bool on) {
    Stmt s(db_,
           "INSERT INTO users(user, enabled) VALUES(?, ?) ON CONFLICT(user) DO UPDATE SET enabled = excluded.enabled");
    s.bind(1, user).bind(2, on ? 1 : 0).run();
}

void Store::setUserMessage(int32_t user, int32_t aux, const std::optional<QString>& text) {
    Stmt s(db_, "INSERT INTO users(user, message, message_aux) VALUES(?, ?, ?) "
                "ON CONFLICT(user) DO UPDATE SET message = excluded.message, message_aux = excluded.message_aux");
    // Only the message columns are updated, so the enabled flag of an existing user is kept; a new
    // row gets the default of 1. NULL in the message stands for none.
    s.bind(1, user);
    if (text)
        s.bind(2, *text);
    else
        s.bindNull(2);
    s.bind(3, aux).run();
}

std::vector<Message> Store::messages() {
    std::vector<Message> out;
    Stmt s(db_, "SELECT user, COALESCE(message_aux, 0), message FROM users WHERE message IS NOT NULL ORDER BY user");
    while (s.step()) out.push_back({int32_t(s.i(0)), int32_t(s.i(1)), s.text(2)});
    return out;
}

// Stamps the entry with the terminal's own clock, so it includes the offset from setClock.
void Store::appendLog(int32_t actor, int32_t subject, int32_t code) { appendLog(actor, subject, code, now()); }

void Store::appendLog(int32_t actor, int32_t subject, int32_t code, const QDateTime& at) {
    const QDate d = at.date();
    const QTime t = at.time();
    Stmt s(db_,
           "INSERT INTO oplog(actor, subject, code, year, month, day, hour, minute) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, actor).bind(2, subject).bind(3, code).bind(4, d.year()).bind(5, d.month()).bind(6, d.day());
    s.bind(7, t.hour()).bind(8, t.minute()).run();
}

std::vector<LogEntry> Store::log() {
    std::vector<LogEntry> out;
    Stmt s(db_, "SELECT actor, subject, code, year, month, day, hour, minute FROM oplog ORDER BY id");
    while (s.step())
        out.push_back({int32_t(s.i(0)), int32_t(s.i(1)), int32_t(s.i(2)), int(s.i(3)), int(s.i(4)), int(s.i(5)),
                       int(s.i(6)), int(s.i(7))});
    return out;
}

void Store::clearLog() { exec("DELETE FROM oplog"); }

// Settings such as the number, the clock offset and the enabled flag survive; only the standard
// message is removed from info.
void Store::format() {
    // Punch ids keep growing (AUTOINCREMENT), so the collected mark stays valid.
    exec("DELETE FROM punches; DELETE FROM records; DELETE FROM users; DELETE FROM oplog;"
         "DELETE FROM info WHERE key = 'standard_message'");
    // Tells a process holding punches in memory that they are gone: it compares this number and
    // drops its list when it differs.
    setInfo("punch_generation", QString::number(punchGeneration() + 1));
}

// SQLite's data_version moves when another connection commits, not for this one's own writes. The
// new value is kept, so each change is reported once and a caller that gets true has to act on it.
bool Store::changedElsewhere() {
    Stmt s(db_, "PRAGMA data_version");
    const int64_t v = s.step() ? s.i(0) : 0;
    const bool changed = v != dataVersion_;
    dataVersion_ = v;
    return changed;
}

} // namespace orv::emu
