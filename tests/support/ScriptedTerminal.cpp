/*
 * Plays a terminal from data held in memory. Nearly every operation goes through begin(), which
 * logs the call, applies any scripted failure and sets errorCode, before the operation touches its
 * own data. Load operations need an open connection and start a cursor; the matching Reads advance
 * it until the list ends. Closing the connection drops the cursors, so reading again takes a new
 * open and Load.
 */
#include "ScriptedTerminal.h"

namespace orv::test {

namespace {

QString Numbers(std::initializer_list<int32_t> values) {
    QStringList out;
    for (int32_t v : values) out << QString::number(v);
    return out.join(' ');
}

QString Bracketed(const QString& text) { return "[" + text + "]"; }

// What a terminal may leave in the outputs nobody reads.
constexpr int32_t kJunk = 77;

} // namespace

QStringList ScriptedTerminal::ConnectionOps() {
    return {"SerialPortNumber", "SerialBaudRate",     "SetNetworkTarget", "OpenConnection",
            "CloseConnection",  "SetTerminalEnabled", "ReadErrorCode"};
}

ScriptedTerminal::ScriptedTerminal(QStringList expected) : expected_(std::move(expected)) {}

// Compares the whole first word. A refused call is logged under the word UNEXPECTED, so it is
// found by that word and not by its operation's name.
QStringList ScriptedTerminal::callsTo(const QString& op) const {
    QStringList out;
    for (const QString& c : calls)
        if (c.section(' ', 0, 0) == op) out << c;
    return out;
}

QStringList ScriptedTerminal::ops() const {
    QStringList out;
    for (const QString& c : calls) out << c.section(' ', 0, 0);
    return out;
}

// Replaces whatever was scripted for this operation, including link circumstances from
// failOnLink(). Calls are counted from construction and the count is not restarted here: after two
// calls, fromCall 3 hits the next one.
void ScriptedTerminal::fail(const QString& op, int32_t code, int fromCall) {
    failures_[op] = {code, fromCall};
    linkFailures_.erase(op);
}

void ScriptedTerminal::failOnLink(const QString& op, int32_t code, LinkFailure failure, int fromCall) {
    failures_[op] = {code, fromCall};
    linkFailures_[op] = failure;
}

// An empty expected_ admits every operation. A refused call is neither counted nor passed to
// onCall, and errorCode is left to the caller.
bool ScriptedTerminal::record(const QString& op, const QString& inputs) {
    if (!expected_.isEmpty() && !expected_.contains(op)) {
        calls << "UNEXPECTED " + op;
        return false;
    }
    calls << (inputs.isEmpty() ? op : op + " " + inputs);
    ++callCounts_[op];
    // Runs after counting but before begin() looks for a failure, so the callback can script a
    // failure for the very call in progress.
    if (onCall) onCall(op);
    return true;
}

// Clears lastFailure first, so circumstances from an earlier call cannot be taken for this one's.
// Operations that return nothing still leave their failure in errorCode.
bool ScriptedTerminal::begin(const QString& op, const QString& inputs) {
    lastFailure = LinkFailure{};
    if (!record(op, inputs)) return failWith(ERR_INVALID_PARAM);
    const auto it = failures_.find(op);
    // With fromCall 3, calls 1 and 2 pass, and call 3 and later ones fail until the script is
    // changed or cleared.
    if (it != failures_.end() && callCounts_[op] >= it->second.second) {
        const auto link = linkFailures_.find(op);
        if (link != linkFailures_.end()) lastFailure = link->second;
        return failWith(it->second.first);
    }
    // Provisional: the operation may still fail on its own data and replace this code through
    // failWith().
    errorCode = SUCCESS;
    return true;
}

// Only checks the position; the caller advances it after a success. A Read without a successful
// Load gives ERR_NON_CARRYOUT, which keeps it distinct from the ERR_LOG_END of a finished list.
bool ScriptedTerminal::readNext(Cursor& cursor, size_t size) {
    if (!cursor.loaded) return failWith(ERR_NON_CARRYOUT);
    if (cursor.next >= size) {
        ++readsAfterEnd;
        return failWith(ERR_LOG_END);
    }
    return true;
}

void ScriptedTerminal::SerialPortNumber(int32_t port) { begin("SerialPortNumber", Numbers({port})); }

void ScriptedTerminal::SerialBaudRate(int32_t bitsPerSecond) { begin("SerialBaudRate", Numbers({bitsPerSecond})); }

void ScriptedTerminal::SetNetworkTarget(const QString& address, int32_t tcpPort, int32_t password) {
    begin("SetNetworkTarget", Bracketed(address) + " " + Numbers({tcpPort, password}));
}

bool ScriptedTerminal::OpenConnection(int32_t n) {
    if (!begin("OpenConnection", Numbers({n}))) return false;
    // A wrong number fails after begin() has passed, and open_ stays as it was.
    if (number && n != *number) return failWith(ERR_COMPORT_ERROR);
    open_ = true;
    return true;
}

void ScriptedTerminal::CloseConnection() {
    begin("CloseConnection");
    // Done whatever begin() returned: even a close scripted to fail leaves the terminal closed and
    // its cursors unusable.
    open_ = false;
    punchCursor_ = userCursor_ = logCursor_ = Cursor{};
}

bool ScriptedTerminal::SetTerminalEnabled(int32_t n, int32_t flag) {
    if (!begin("SetTerminalEnabled", Numbers({n, flag}))) return false;
    enabled = flag != 0;
    return true;
}

// Uses record() because begin() would reset errorCode and lastFailure. A failure scripted for this
// operation therefore has no effect.
void ScriptedTerminal::ReadErrorCode(int32_t& code) {
    // Asking must not change the answer.
    if (record("ReadErrorCode") && fillsErrorCode) code = errorCode;
}

bool ScriptedTerminal::load(const QString& op, int32_t n, Cursor& cursor) {
    // Reset before anything can fail, so a refused Load does not leave the previous list readable.
    cursor = Cursor{};
    if (!begin(op, Numbers({n}))) return false;
    if (!open_) return failWith(ERR_COMPORT_ERROR);
    cursor.loaded = true;
    return true;
}

bool ScriptedTerminal::LoadPunchRecords(int32_t n) { return load("LoadPunchRecords", n, punchCursor_); }

bool ScriptedTerminal::ReadPunchRecord(int32_t n, int32_t& ignored2, int32_t& user, int32_t& ignored4,
                                       int32_t& ignored5, int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                                       int32_t& minute) {
    // begin() must run first: it sets SUCCESS, which readNext() then overwrites when there is
    // nothing to deliver. On failure the outputs are untouched.
    if (!begin("ReadPunchRecord", Numbers({n})) || !readNext(punchCursor_, punches.size())) return false;
    const ScriptedPunch& p = punches[punchCursor_.next++];
    ignored2 = ignored4 = ignored5 = kJunk;
    user = p.user, year = p.year, month = p.month, day = p.day, hour = p.hour, minute = p.minute;
    return true;
}

bool ScriptedTerminal::FinishPunchCollection(int32_t n) { return begin("FinishPunchCollection", Numbers({n})); }

// Takes a snapshot of the keys, so records written or deleted while the list is being read do not
// shift it. The map sorts by user, then aux, then kind: (2,0,1), (1,1,0) and (1,0,5) are delivered
// as (1,0,5), (1,1,0), (2,0,1).
bool ScriptedTerminal::LoadUserList(int32_t n) {
    userList_.clear();
    if (!load("LoadUserList", n, userCursor_)) return false;
    for (const auto& [key, record] : records) userList_.push_back(key);
    return true;
}

bool ScriptedTerminal::ReadUserListEntry(int32_t n, int32_t& user, int32_t& aux, int32_t& kind, int32_t& ignored1,
                                         int32_t& ignored2) {
    // At the end the outputs keep what the last entry left.
    if (!begin("ReadUserListEntry", Numbers({n})) || !readNext(userCursor_, userList_.size())) return false;
    std::tie(user, aux, kind) = userList_[userCursor_.next++];
    ignored1 = ignored2 = kJunk;
    return true;
}

bool ScriptedTerminal::ReadEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t& finger,
                                          RecordData& data, int32_t& value) {
    if (!begin("ReadEnrolledRecord", Numbers({n, user, aux, kind}))) return false;
    const auto it = records.find({user, aux, kind});
    // An absent key fails without changing the outputs.
    if (it == records.end()) return failWith(ERR_INVALID_PARAM);
    finger = it->second.finger, data = it->second.data, value = it->second.value;
    return true;
}

bool ScriptedTerminal::WriteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t finger,
                                           const RecordData& data, int32_t value) {
    if (!begin("WriteEnrolledRecord", Numbers({n, user, aux, kind, finger, value}))) return false;
    // Replaces an existing record entirely and enables it, even if its user had been disabled.
    // Only calls that get past begin() reach writes.
    records[{user, aux, kind}] = Record{finger, value, true, data};
    writes.push_back({user, aux, kind, value});
    return true;
}

bool ScriptedTerminal::DeleteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind) {
    if (!begin("DeleteEnrolledRecord", Numbers({n, user, aux, kind}))) return false;
    // erase() returns how many entries went, 0 or 1, so deleting an absent record is a failure.
    return records.erase({user, aux, kind}) ? true : failWith(ERR_INVALID_PARAM);
}

bool ScriptedTerminal::SetUserEnabled(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t flag) {
    if (!begin("SetUserEnabled", Numbers({n, user, aux, kind, flag}))) return false;
    // Logged before the user is looked up, so a call for an unknown user appears too, as do calls
    // with a non-zero flag.
    disables.push_back({user, aux, kind, flag});
    // Like the terminal: the flag covers all of the user's records.
    bool found = false;
    for (auto& [key, record] : records)
        if (std::get<0>(key) == user) record.enabled = flag != 0, found = true;
    return found ? true : failWith(ERR_INVALID_PARAM);
}

// A zero flag removes the text for this user and aux, and succeeds even when there was none.
bool ScriptedTerminal::SetUserMessage(int32_t flag, int32_t n, int32_t user, int32_t aux, const QString& text) {
    if (!begin("SetUserMessage", Numbers({flag, n, user, aux}) + " " + Bracketed(text))) return false;
    messageCalls.push_back({flag, user, aux, text});
    if (flag)
        messages[{user, aux}] = text;
    else
        messages.erase({user, aux});
    return true;
}

bool ScriptedTerminal::SetStandardMessage(int32_t n, int32_t flag, const QString& text) {
    if (!begin("SetStandardMessage", Numbers({n, flag}) + " " + Bracketed(text))) return false;
    if (flag)
        standardMessage = text;
    else
        standardMessage.reset();
    return true;
}

// Empties records and messages only; the standard message, log entries and clock remain, and a
// user list already loaded can still be read to its end.
bool ScriptedTerminal::FormatTerminal(int32_t n) {
    if (!begin("FormatTerminal", Numbers({n}))) return false;
    records.clear();
    messages.clear();
    return true;
}

bool ScriptedTerminal::LoadOperationLog(int32_t n) { return load("LoadOperationLog", n, logCursor_); }

bool ScriptedTerminal::ReadOperationLogEntry(int32_t n, int32_t& ignored2, int32_t& actor, int32_t& ignored4,
                                             int32_t& subject, int32_t& ignored6, int32_t& action, int32_t& ignored8,
                                             int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                                             int32_t& minute) {
    if (!begin("ReadOperationLogEntry", Numbers({n})) || !readNext(logCursor_, logEntries.size())) return false;
    const ScriptedLogEntry& e = logEntries[logCursor_.next++];
    ignored2 = ignored4 = ignored6 = ignored8 = kJunk;
    actor = e.actor, subject = e.subject, action = e.action;
    year = e.year, month = e.month, day = e.day, hour = e.hour, minute = e.minute;
    return true;
}

bool ScriptedTerminal::ClearOperationLog(int32_t n) {
    if (!begin("ClearOperationLog", Numbers({n}))) return false;
    logEntries.clear();
    // Reading after a clear needs a new Load; until then it gives ERR_NON_CARRYOUT, not
    // ERR_LOG_END.
    logCursor_ = Cursor{};
    return true;
}

bool ScriptedTerminal::SetClock(int32_t n, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                int32_t second) {
    if (!begin("SetClock", Numbers({n, year, month, day, hour, minute, second}))) return false;
    clock = {year, month, day, hour, minute, second};
    return true;
}

} // namespace orv::test
