#pragma once
// The emulated terminal's memory, kept in a SQLite file so that it survives
// restarts and can be read (and punched into) while the terminal serves.
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orv::emu {

struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Action codes of the terminal's operation log.
enum LogCode : int32_t {
    LogEnrolUser = 3,
    LogEnrolMaster = 4,
    LogDeleteFingerprint = 5,
    LogDeletePassword = 6,
    LogDeleteBadge = 7,
    LogEraseMemory = 8,
    LogSystemInfo = 9,
    LogClock = 10,
    LogLogSettings = 11,
    LogCommSettings = 12,
};
constexpr int32_t kPcActor = 0;
constexpr int kFingerprintValues = 355;
constexpr int32_t kMaxUser = 65535;

struct Punch {
    int64_t id;
    int32_t user;
    int year, month, day, hour, minute;
    bool collected;
};

struct Record {
    int32_t user = 0, aux = 0, kind = 0, finger = 0, value = 0;
    std::vector<int32_t> data;
    bool enabled = true;
};

struct UserKey {
    int32_t user, aux, kind;
};

struct Message {
    int32_t user, aux;
    QString text;
};

struct LogEntry {
    int32_t actor, subject, code;
    int year, month, day, hour, minute;
};

// Compact form of an uncollected punch, as the server keeps them in memory.
struct PendingPunch {
    int64_t id;
    int32_t user;
    int32_t year, month, day, hour, minute;
};

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens (creating when missing) the state file. Throws StoreError.
    void open(const QString& path);

    int32_t number();
    void setNumber(int32_t n);
    bool enabled();
    void setEnabled(bool on);
    // The terminal's clock: the PC's local time shifted by a stored offset.
    QDateTime now();
    void setClock(const QDateTime& to);
    QString standardMessage();
    void setStandardMessage(const std::optional<QString>& text);
    // Punches with an id up to the mark are collected.
    int64_t collectedUpTo();
    void setCollectedUpTo(int64_t id);

    void addPunch(int32_t user, const QDateTime& at);
    // A punch with any values, as a faulty clock might keep it.
    void addRawPunch(int32_t user, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute);
    // Many punches with one prepared statement (call inside a transaction).
    void addPunches(const std::vector<std::pair<int32_t, QDateTime>>& punches);
    std::vector<Punch> punches();
    // Uncollected punches with an id above `after`, in id order.
    void pendingPunches(int64_t after, std::vector<PendingPunch>& out);

    std::optional<Record> record(int32_t user, int32_t aux, int32_t kind);
    void putRecord(const Record& r);
    bool deleteRecord(int32_t user, int32_t aux, int32_t kind);
    std::vector<Record> records(bool withData = true);
    std::vector<UserKey> userList();
    bool userHasRecords(int32_t user);
    std::optional<bool> userEnabled(int32_t user);
    void setUserEnabled(int32_t user, bool on);
    void setUserMessage(int32_t user, int32_t aux, const std::optional<QString>& text);
    std::vector<Message> messages();

    void appendLog(int32_t actor, int32_t subject, int32_t code);
    void appendLog(int32_t actor, int32_t subject, int32_t code, const QDateTime& at);
    std::vector<LogEntry> log();
    void clearLog();

    // Erases punches, records, users, messages, the log and the standard message.
    void format();

    // True when another process wrote to the file since the last call.
    bool changedElsewhere();
    // A number that changes whenever the punches were erased.
    int64_t punchGeneration();

    void begin();
    void commit();
    void rollback();

    sqlite3* handle() { return db_; }

private:
    void exec(const char* sql);
    QString info(const char* key, const QString& fallback);
    void setInfo(const char* key, const QString& value);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* readInfo_ = nullptr;
    sqlite3_stmt* writeInfo_ = nullptr;
    int64_t dataVersion_ = -1;
};

// Runs `fn` inside a transaction, rolled back when it throws.
template <typename Fn>
auto Transaction(Store& s, Fn&& fn) {
    s.begin();
    try {
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            s.commit();
        } else {
            auto r = fn();
            s.commit();
            return r;
        }
    } catch (...) {
        s.rollback();
        throw;
    }
}

} // namespace orv::emu
