// orvterm: a fingerprint time clock on the PC, for trying and testing the suite
// without a terminal on the desk.
#include "OrvVersion.h"
#include "Server.h"
#include "Store.h"
#include "TerminalControl.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cstdio>
#include <random>

using namespace orv;
using namespace orv::emu;

namespace {

// Command-line front end of the terminal emulator: main picks a verb, cuts it from the arguments
// and hands the rest to that verb's function. Each function has Parse check the options and
// require --state, then works on the SQLite state file, apart from serve, which fills a
// ServeOptions and passes it to the server. The verbs that write do so inside one Transaction, so
// a refusal or an error halfway leaves the state as it was. Errors travel as a thrown Failure up
// to main, which prints the text and turns its status into the exit code.
const char* kUsage = R"(orvterm: the terminal emulator of the Orv suite.

Usage: orvterm VERB --state FILE [options]

Verbs:
  serve    answer the terminal link over TCP/IP and/or a pseudo-terminal
  seed     add reproducible sample data
  punch    a user punches at the terminal
  enroll   an enrolment made at the terminal
  show     print the terminal's state

The state (punches, enrolled records, messages, operation log, clock, enabled
flag, terminal number) lives in the SQLite file given by --state; it survives
restarts and can be read and written while serve runs.

orvterm VERB --help describes each verb; orvterm --version prints the version.
)";

// Carries an exit status and a message to main. It is unrelated to StoreError, so the catch blocks
// of the verbs let it pass, while the catch-all in Transaction still rolls back before throwing it
// on.
struct Failure {
    // 2 for a wrong command line, 1 for a refusal or an error while carrying out a correct one.
    int status;
    QString text;
};

// Being noreturn, it lets callers go on without an else: code after a failed check can rely on the
// check having held. It may be called inside a Transaction, which then rolls back.
[[noreturn]] void Fail(const QString& text, int status = 1) { throw Failure{status, text}; }

// Reads the option as 64 bits and then checks it against lo and hi, so a value such as 3000000000
// is refused instead of wrapping round. The fallback is returned unchecked. Callers must keep lo
// and hi within 32 bits, since the result is narrowed at the end.
int32_t IntOption(const QCommandLineParser& p, const QString& name, int32_t fallback, int64_t lo = INT32_MIN,
                  int64_t hi = INT32_MAX) {
    if (!p.isSet(name)) return fallback;
    bool ok = false;
    const qint64 v = p.value(name).toLongLong(&ok);
    // A text that is no number leaves ok false. Both bounds are themselves allowed values.
    if (!ok || v < lo || v > hi)
        Fail(
            QString("--%1 wants a whole number from %2 to %3, not \"%4\"").arg(name).arg(lo).arg(hi).arg(p.value(name)),
            2);
    return int32_t(v);
}

// Sets up and runs the parser for one verb. Options a verb needs beyond the list passed in must be
// added to p before this call, because the arguments are processed here. Expects args[0] to hold
// the program name and verb, as main prepares it.
QCommandLineParser& Parse(QCommandLineParser& p, const QStringList& args, const QString& description,
                          const QList<QCommandLineOption>& options, const QString& positional = {}) {
    // The usage line names the program's path, not the verb; say it here.
    p.setApplicationDescription(args.value(0) + " --state FILE [options]\n\n" + description);
    p.addHelpOption();
    p.addOption({"state", "The terminal's state file (SQLite; created when missing).", "FILE"});
    p.addOptions(options);
    if (!positional.isEmpty()) p.addPositionalArgument(positional, "What to show.");
    // Ends the process by itself for --help and for unknown options or missing values, so those
    // cases don't come back as a Failure.
    p.process(args);
    // Checked after process, so that --help works without a state file.
    if (!p.isSet("state")) Fail("--state FILE is required (orvterm --help)", 2);
    return p;
}

// Turns a StoreError from opening into a Failure with status 1. Call it after all option checks,
// since opening creates a missing file and a mistyped command should not leave one behind.
void OpenStore(Store& store, const QCommandLineParser& p) {
    try {
        store.open(p.value("state"));
    } catch (const StoreError& e) {
        Fail(QString::fromStdString(e.what()));
    }
}

// Makes fingerprint data from a seed alone: 354 drawn values over the full 32-bit range and a
// closing 0. The same seed gives the same data, which Seed and Enroll rely on for repeatable
// results.
std::vector<int32_t> SampleTemplate(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> value(INT32_MIN, INT32_MAX);
    std::vector<int32_t> data(kFingerprintValues);
    // Stops one short of the end; the last place is set separately and uses no draw.
    for (int i = 0; i < kFingerprintValues - 1; ++i) data[size_t(i)] = value(rng);
    data.back() = 0;
    return data;
}

int Serve(const QStringList& args) {
    QCommandLineParser p;
    Parse(p, args,
          "Serves the terminal link until SIGTERM or SIGINT. With neither --tcp nor --serial it listens on "
          "127.0.0.1:5005. When ready it prints \"listening tcp HOST:PORT\" (the bound port) and/or "
          "\"listening serial LINK\".",
          {
              {"tcp", "Listen on HOST:PORT; port 0 picks a free one.", "HOST:PORT"},
              {"serial", "Open a pseudo-terminal and make LINK a symbolic link to it.", "LINK"},
              {"number", "The terminal number (kept in the state; default 1).", "N"},
              {"password", "The numeric password a TCP/IP client must prove it knows (default 0).", "P"},
              {"drop-after", "Fault: drop the link once, after N frames received.", "N"},
              {"drop-after-bytes", "Fault: drop the link once, after N bytes sent.", "N"},
              {"delay-ms", "Fault: delay every reply by M milliseconds.", "M"},
              {"refuse",
               "Fault: answer operation OP (its name, e.g. LoadPunchRecords) with error CODE. "
               "Repeatable.",
               "OP:CODE"},
              {"bit-rate", "Pace the serial line to BPS bits per second both ways (10 bits a byte).", "BPS"},
              {"idle-timeout-ms",
               "Enable a disabled terminal again after this much silence from the PC "
               "(default 60000).",
               "MS"},
              {"proof-timeout-ms",
               "Close a TCP connection that has not proved its password this long after "
               "it opened (default 2000).",
               "MS"},
              {"max-connections",
               "Connections served at once (default 16); when all are taken, one from an address that holds "
               "fewer closes the oldest not-logged-in connection of the address that holds the most.",
               "N"},
              {"max-per-address", "Connections one peer address may hold (default 4).", "N"},
              {"max-unproven-per-address", "Connections one peer address may hold that have not logged in (default 2).",
               "N"},
              {"fail-delay-ms",
               "A failed login holds the address's next one back this long, doubling with each failure "
               "(default 100).",
               "MS"},
              {"fail-delay-max-ms", "The longest such delay (default 4000).", "MS"},
              {"fail-ceiling",
               "While more logins than this failed within --fail-ceiling-window-ms, from all addresses, every "
               "address that failed waits the longest delay (default 20; 0: no ceiling).",
               "N"},
              {"fail-ceiling-window-ms", "The window of --fail-ceiling (default 10000).", "MS"},
              {"mute-after-bytes", "Fault: fall silent once, link kept open, after N bytes sent.", "N"},
              {"mute-after-chunks", "Fault: fall silent once, link kept open, after N chunks of a list.", "N"},
              {"mute-on",
               "Fault: fall silent once, link kept open, at the N-th request (default 1) of operation OP "
               "(OpenConnection:2 is the password proof).",
               "OP[:N]"},
              {"slow",
               "Fault: operation OP takes MS milliseconds longer, sending signs of life meanwhile "
               "(OpenConnection: the session's start). Repeatable.",
               "OP:MS"},
              {"keep-alive-ms",
               "Signs of life to the PC while an operation takes long, at most this often "
               "(default 2000).",
               "MS"},
          });
    // From here each option is checked and copied before the server starts, so a bad value ends
    // the program before any link opens.
    ServeOptions o;
    o.state = p.value("state");
    o.tcp = p.value("tcp");
    o.serial = p.value("serial");
    // Set only when given, so that starting without --number doesn't overwrite the number kept in
    // the state with the default.
    if (p.isSet("number")) o.number = IntOption(p, "number", 1);
    o.password = IntOption(p, "password", 0);
    // The lower bound 0 is also the value of a missing option, so leaving out a fault option and
    // giving it as 0 mean the same. The other fault counters below follow this rule.
    o.dropAfterFrames = IntOption(p, "drop-after", 0, 0);
    o.dropAfterBytes = IntOption(p, "drop-after-bytes", 0, 0);
    o.delayMs = IntOption(p, "delay-ms", 0, 0, 3600000);
    o.bitRate = IntOption(p, "bit-rate", 0, 0);
    o.idleTimeoutMs = IntOption(p, "idle-timeout-ms", 60000, 100);
    o.proofTimeoutMs = IntOption(p, "proof-timeout-ms", 2000, 100, 600000);
    o.maxConnections = IntOption(p, "max-connections", 16, 1, 1024);
    o.maxPerAddress = IntOption(p, "max-per-address", 4, 1, 1024);
    o.maxUnprovenPerAddress = IntOption(p, "max-unproven-per-address", 2, 1, 1024);
    o.failDelayMs = IntOption(p, "fail-delay-ms", 100, 0, 600000);
    o.failDelayMaxMs = IntOption(p, "fail-delay-max-ms", 4000, 0, 3600000);
    o.failCeiling = IntOption(p, "fail-ceiling", 20, 0, 1000000);
    o.failCeilingWindowMs = IntOption(p, "fail-ceiling-window-ms", 10000, 1, 3600000);
    o.muteAfterBytes = IntOption(p, "mute-after-bytes", 0, 0);
    o.muteAfterChunks = IntOption(p, "mute-after-chunks", 0, 0);
    o.keepAliveMs = IntOption(p, "keep-alive-ms", 2000, 1, 3600000);
    // Names accepted by --refuse, --mute-on and --slow. An operation missing here can't be given a
    // fault. QMap keeps its keys sorted, so the error text of --refuse lists them in alphabetical
    // order.
    static const QMap<QString, int> ops{
        {"OpenConnection", TerminalControl::OpOpenConnection},
        {"SetTerminalEnabled", TerminalControl::OpSetTerminalEnabled},
        {"LoadPunchRecords", TerminalControl::OpLoadPunchRecords},
        {"FinishPunchCollection", TerminalControl::OpFinishPunchCollection},
        {"LoadUserList", TerminalControl::OpLoadUserList},
        {"ReadEnrolledRecord", TerminalControl::OpReadEnrolledRecord},
        {"WriteEnrolledRecord", TerminalControl::OpWriteEnrolledRecord},
        {"DeleteEnrolledRecord", TerminalControl::OpDeleteEnrolledRecord},
        {"SetUserEnabled", TerminalControl::OpSetUserEnabled},
        {"SetUserMessage", TerminalControl::OpSetUserMessage},
        {"SetStandardMessage", TerminalControl::OpSetStandardMessage},
        {"FormatTerminal", TerminalControl::OpFormatTerminal},
        {"LoadOperationLog", TerminalControl::OpLoadOperationLog},
        {"ClearOperationLog", TerminalControl::OpClearOperationLog},
        {"SetClock", TerminalControl::OpSetClock},
    };
    // Splits each OP:CODE at the first colon. "LoadPunchRecords:5" has it at index 16, giving the
    // name before it and code 5.
    for (const QString& r : p.values("refuse")) {
        const int colon = r.indexOf(':');
        bool ok = false;
        // Without a colon, or with one at the very start, ok stays false and the value is refused
        // below: the code is not optional.
        const int code = colon > 0 ? r.mid(colon + 1).toInt(&ok) : 0;
        const QString op = colon > 0 ? r.left(colon) : r;
        // SUCCESS is refused as a code because an answer carrying it would not be an error.
        if (!ops.contains(op) || !ok || code == SUCCESS)
            Fail("--refuse wants OP:CODE with an operation name (" + QStringList(ops.keys()).join(", ") +
                     ") and a non-zero code, not " + r,
                 2);
        o.refuse.insert(ops.value(op), code);
    }
    // Takes one operation only; when the option is repeated, the parser's value is the last one
    // given.
    if (p.isSet("mute-on")) {
        const QString m = p.value("mute-on");
        const int colon = m.indexOf(':');
        const QString op = colon > 0 ? m.left(colon) : m;
        // Starts true, unlike in the two loops around it, because the count may be left out:
        // "OpenConnection" alone means count 1, "OpenConnection:2" means count 2. A colon with
        // nothing after it makes toInt fail and is refused.
        bool ok = true;
        const int count = colon > 0 ? m.mid(colon + 1).toInt(&ok) : 1;
        if (!ops.contains(op) || !ok || count < 1)
            Fail("--mute-on wants OP[:N] with an operation name and a count from 1, not " + m, 2);
        o.muteOp = ops.value(op);
        o.muteOpCount = count;
    }
    for (const QString& r : p.values("slow")) {
        const int colon = r.indexOf(':');
        bool ok = false;
        const int ms = colon > 0 ? r.mid(colon + 1).toInt(&ok) : 0;
        const QString op = colon > 0 ? r.left(colon) : r;
        // Zero milliseconds is accepted, a negative delay is not.
        if (!ops.contains(op) || !ok || ms < 0)
            Fail("--slow wants OP:MS with an operation name and milliseconds, not " + r, 2);
        o.slow.insert(ops.value(op), ms);
    }
    // The qualified name picks the server's function rather than this one. Its result becomes the
    // exit status.
    return emu::Serve(o);
}

// Fills the state from two sources of randomness: one generator shared by punches and log entries,
// and a separate seed for each template. Adding or removing a draw from the shared generator
// changes everything drawn after it, so a different --punches count also changes the log entries,
// but not the templates.
int Seed(const QStringList& args) {
    QCommandLineParser p;
    Parse(p, args,
          "Adds reproducible sample data: the same options on a fresh state give the same state. Users get "
          "a numeric record (kind 10, value = user number) each, numbered from 1; templates are fingerprint "
          "records (kind 0, 355 values) of those users, a second round going to aux 1 and so on; punches "
          "go to those users (or 1..100 without users) at rising times from 2026-01-05 07:00; log entries "
          "get codes 1 to 12.",
          {
              {"punches", "Punch records to add.", "N"},
              {"users", "Users to enrol.", "N"},
              {"templates", "Fingerprint records to enrol.", "N"},
              {"oplog", "Operation log entries to add.", "N"},
              {"seed", "Seed of the sample data (default 1).", "S"},
          });
    const int32_t punches = IntOption(p, "punches", 0, 0);
    const int32_t users = IntOption(p, "users", 0, 0, kMaxUser);
    const int32_t templates = IntOption(p, "templates", 0, 0);
    const int32_t oplog = IntOption(p, "oplog", 0, 0);
    // A negative seed is allowed and wraps to a large unsigned number.
    const uint32_t seed = uint32_t(IntOption(p, "seed", 1));
    Store store;
    OpenStore(store, p);
    std::mt19937 rng(seed);
    try {
        // One transaction for all the data: a failure leaves nothing half seeded, SQLite need not
        // commit each row, and addPunches requires one.
        Transaction(store, [&] {
            for (int32_t u = 1; u <= users; ++u) {
                Record r;
                r.user = u;
                r.kind = kKindNumeric;
                r.value = u;
                store.putRecord(r);
            }
            // At least 1, so that the division and remainder below work without users; all
            // templates then go to user 1.
            const int32_t owners = std::max(users, 1);
            for (int32_t t = 0; t < templates; ++t) {
                Record r;
                // Deals templates out in rounds. With 3 users, templates 0 to 2 go to users 1 to 3
                // with aux 0, and template 4 goes to user 4 % 3 + 1 = 2 with aux 4 / 3 = 1. The
                // key of user, aux and kind thus stays different for each template.
                r.user = t % owners + 1;
                r.aux = t / owners;
                r.kind = kKindFingerprint;
                r.finger = r.aux;
                // Depends only on the seed and the template's index, so a larger --templates keeps
                // the earlier ones the same. Unsigned arithmetic makes the multiplication wrap
                // instead of overflowing.
                r.data = SampleTemplate(seed * 7919u + uint32_t(t));
                store.putRecord(r);
            }
            // Also used for the log entries below, so their subjects come from the same range of
            // users.
            std::uniform_int_distribution<int32_t> who(1, users > 0 ? users : 100);
            std::uniform_int_distribution<int> step(1, 30);
            // UTC only to spare a time-zone lookup per record; the fields are what counts.
            QDateTime at(QDate(2026, 1, 5), QTime(7, 0), Qt::UTC);
            std::vector<std::pair<int32_t, QDateTime>> batch;
            // Bounded by the batch size, so memory use doesn't grow with the number of punches.
            batch.reserve(size_t(std::min(punches, 100000)));
            for (int32_t i = 0; i < punches; ++i) {
                batch.emplace_back(who(rng), at);
                // Steps of 1 to 30 whole minutes, since a punch keeps no seconds; two punches in a
                // row never share a minute.
                at = at.addSecs(60 * step(rng));
                // Hands over full batches and reuses the vector. 250000 punches make two batches
                // of 100000 here and leave 50000 for the call after the loop.
                if (batch.size() == 100000) {
                    store.addPunches(batch);
                    batch.clear();
                }
            }
            // The rest, which is empty when the count is 0 or an exact multiple of the batch size.
            store.addPunches(batch);
            std::uniform_int_distribution<int32_t> code(1, 12);
            QDateTime logAt(QDate(2026, 1, 2), QTime(8, 0));
            for (int32_t i = 0; i < oplog; ++i) {
                // The remainder keeps the actor between 0 and 2, where 0 is kPcActor, so the log
                // can show work done from the PC as well as by masters. Codes 1 and 2 have no name
                // in LogCode.
                store.appendLog(who(rng) % 3, who(rng), code(rng), logAt);
                logAt = logAt.addSecs(60 * step(rng));
            }
        });
    } catch (const StoreError& e) {
        Fail(QString::fromStdString(e.what()));
    }
    return 0;
}

// Checks all options before opening the store, then tests the enabled flags and adds the punch in
// one transaction. --raw lifts the limits on the user number and the date fields, but not the
// refusal while the terminal or user is disabled.
int PunchVerb(const QStringList& args) {
    QCommandLineParser p;
    Parse(p, args,
          "A user punches at the terminal, at --at or else at the terminal's clock. Refused while the "
          "terminal or the user is disabled.",
          {
              {"user", "The user number (0 to 65535).", "U"},
              {"at", "The time of the punch, \"YYYY-MM-DD HH:MM\".", "TIME"},
              {"raw",
               "Fault: keep the punch with these five whole numbers as year, month, day, hour and "
               "minute, any 32-bit values, as a faulty clock might; --user then takes any 32-bit value.",
               "\"Y M D H MI\""},
          });
    if (!p.isSet("user")) Fail("--user U is required", 2);
    const bool raw = p.isSet("raw");
    const int32_t user = raw ? IntOption(p, "user", 0, INT32_MIN, INT32_MAX) : IntOption(p, "user", 0, 0, kMaxUser);
    std::vector<int32_t> fields;
    if (raw) {
        for (const QString& f : p.value("raw").split(' ', Qt::SkipEmptyParts)) {
            bool ok = false;
            const qlonglong v = f.toLongLong(&ok);
            // A bad item resizes the list to 6, and later items can only lengthen it or reset it
            // to 6, so the count can't come back to 5. With "2026 1 x 8 0" the sizes run 1, 2, 6,
            // 7, 8 and the check below refuses it.
            if (!ok || v < INT32_MIN || v > INT32_MAX)
                fields.clear(), fields.resize(6);
            else
                fields.push_back(int32_t(v));
        }
        if (fields.size() != 5) Fail("--raw wants five 32-bit whole numbers, not \"" + p.value("raw") + "\"", 2);
    }
    // Stays invalid without --at, which later selects the terminal's own clock. With --raw a given
    // --at is still checked, but the five fields are what gets stored.
    QDateTime at;
    if (p.isSet("at")) {
        at = QDateTime::fromString(p.value("at"), "yyyy-MM-dd HH:mm");
        if (!at.isValid()) Fail("--at wants \"YYYY-MM-DD HH:MM\", not \"" + p.value("at") + "\"", 2);
    }
    Store store;
    OpenStore(store, p);
    try {
        // The flags are read in the transaction that writes the punch, so both belong to one state
        // of the file even while serve is using it.
        Transaction(store, [&] {
            if (!store.enabled()) Fail("the terminal is disabled; punch refused");
            // Compares an optional with false: an empty one is not equal to it, so a user with no
            // stored flag may punch. Writing !store.userEnabled(user) would refuse exactly those
            // users and let disabled ones through.
            if (store.userEnabled(user) == false) Fail(QString("user %1 is disabled; punch refused").arg(user));
            if (raw)
                store.addRawPunch(user, fields[0], fields[1], fields[2], fields[3], fields[4]);
            else
                store.addPunch(user, at.isValid() ? at : store.now());
        });
    } catch (const StoreError& e) {
        Fail(QString::fromStdString(e.what()));
    }
    return 0;
}

// Builds and checks the whole record first, and opens the store only when it is complete. Record
// and log entry are then written together or not at all. Only the terminal's flag is tested, not
// the user's.
int Enroll(const QStringList& args) {
    QCommandLineParser p;
    Parse(p, args,
          "An enrolment made at the terminal: stores (or replaces) the record keyed by user, aux and kind and "
          "logs it (code 3). A fingerprint (kind 0) holds 355 values: from --data-file (whole numbers "
          "separated by blanks, commas or line ends) or else generated from user, aux and finger. Refused "
          "while the terminal is disabled.",
          {
              {"user", "The user number (0 to 65535).", "U"},
              {"kind", "The record kind: 0 fingerprint, 10 numeric, others as given.", "K"},
              {"aux", "The auxiliary number (default 0).", "A"},
              {"finger", "The finger number (default 0).", "F"},
              {"value", "The record's value (default: the user number for kind 10, else 0).", "V"},
              {"data-file", "The record data.", "FILE"},
              {"actor", "The master user who enrols, for the log (default 1).", "A"},
          });
    if (!p.isSet("user") || !p.isSet("kind")) Fail("--user U and --kind K are required", 2);
    Record r;
    r.user = IntOption(p, "user", 0, 0, kMaxUser);
    r.kind = IntOption(p, "kind", 0, 0);
    r.aux = IntOption(p, "aux", 0);
    r.finger = IntOption(p, "finger", 0);
    // Needs user and kind to be read already, since the default depends on both: user 7 with kind
    // 10 gets value 7, with any other kind 0.
    r.value = IntOption(p, "value", r.kind == kKindNumeric ? r.user : 0);
    const int32_t actor = IntOption(p, "actor", 1);
    // Data from a file is taken for any kind; only fingerprints have their length checked. Another
    // kind without a file is stored with no data.
    if (p.isSet("data-file")) {
        QFile f(p.value("data-file"));
        if (!f.open(QIODevice::ReadOnly)) Fail("cannot read " + f.fileName() + ": " + f.errorString());
        // Treats a run of blanks, commas and line ends as one separator, so "1, 2" followed by a
        // line with 3 gives three values. Empty parts at the start or end are skipped.
        static const QRegularExpression sep("[\\s,]+");
        for (const QString& item : QString::fromUtf8(f.readAll()).split(sep, Qt::SkipEmptyParts)) {
            bool ok = false;
            // Fails for values outside 32 bits as well as for text, so nothing is cut to fit.
            const int v = item.toInt(&ok);
            if (!ok) Fail("the data file holds \"" + item + "\", which is no 32-bit whole number");
            r.data.push_back(v);
        }
    } else if (r.kind == kKindFingerprint) {
        // Derives the seed from the record's numbers, so repeating an enrolment gives the same
        // data: user 5, aux 1, finger 2 gives 655 + 17 + 2 = 674. The casts let negative aux and
        // finger values wrap without signed overflow.
        r.data = SampleTemplate(uint32_t(r.user) * 131u + uint32_t(r.aux) * 17u + uint32_t(r.finger));
    }
    if (r.kind == kKindFingerprint && r.data.size() != size_t(kFingerprintValues))
        Fail(QString("a fingerprint holds %1 values; the data file has %2").arg(kFingerprintValues).arg(r.data.size()));
    Store store;
    OpenStore(store, p);
    try {
        // A Failure thrown inside rolls back and passes the StoreError catch below on its way to
        // main.
        Transaction(store, [&] {
            if (!store.enabled()) Fail("the terminal is disabled; enrolment refused");
            store.putRecord(r);
            store.appendLog(actor, r.user, LogEnrolUser);
        });
    } catch (const StoreError& e) {
        Fail(QString::fromStdString(e.what()));
    }
    return 0;
}

// Compact JSON escapes line ends within strings, so an object always takes exactly one line and
// readers can split the output by line. QJsonObject sorts its keys, so fields come out in
// alphabetical order, not in the order written by the callers.
void Line(const QJsonObject& o) {
    const QByteArray b = QJsonDocument(o).toJson(QJsonDocument::Compact);
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fputc('\n', stdout);
}

// Writes UTF-8 whatever the locale, like the JSON form. Text is not escaped, so a message
// containing a line end spreads over several lines here.
void Line(const QString& s) {
    const QByteArray b = s.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fputc('\n', stdout);
}

// Takes plain numbers rather than a QDateTime because punches stored with --raw may hold dates
// that don't exist. 2026, 1, 5, 7, 0 gives "2026-01-05 07:00"; the widths are minimums, so a month
// of 123 is printed in full.
QString Stamp(int y, int mo, int d, int h, int mi) {
    return QString("%1-%2-%3 %4:%5")
        .arg(y, 4, 10, QChar('0'))
        .arg(mo, 2, 10, QChar('0'))
        .arg(d, 2, 10, QChar('0'))
        .arg(h, 2, 10, QChar('0'))
        .arg(mi, 2, 10, QChar('0'));
}

int Show(const QStringList& args) {
    QCommandLineParser p;
    // Added before Parse, which already processes the arguments.
    p.addOption({"json", "One JSON object a line, with named fields."});
    Parse(p, args,
          "Prints one item a line. WHAT is punches (user, year, month, day, hour, minute, collected), records "
          "(user, aux, kind, finger, value, enabled, data), messages (user, aux, text), oplog (actor, subject, "
          "code, year, month, day, hour, minute) or info (number, clock, enabled, standard_message).",
          {}, "WHAT");
    // Only the count is checked here; an unknown name falls through to the last branch below.
    if (p.positionalArguments().size() != 1) Fail("show wants one of punches, records, messages, oplog, info", 2);
    const QString what = p.positionalArguments().first();
    const bool json = p.isSet("json");
    Store store;
    OpenStore(store, p);
    // Each branch has read what it needs before it prints its first line, so a StoreError leaves
    // no partial list on stdout.
    try {
        if (what == "punches") {
            for (const auto& x : store.punches()) {
                if (json)
                    Line(QJsonObject{{"user", x.user},
                                     {"year", x.year},
                                     {"month", x.month},
                                     {"day", x.day},
                                     {"hour", x.hour},
                                     {"minute", x.minute},
                                     {"collected", x.collected}});
                else
                    Line(QString("%1 %2 %3")
                             .arg(x.user)
                             .arg(Stamp(x.year, x.month, x.day, x.hour, x.minute),
                                  x.collected ? "collected" : "pending"));
            }
        } else if (what == "records") {
            for (const auto& r : store.records()) {
                if (json) {
                    // JSON carries the values themselves, the plain form only how many there are.
                    QJsonArray data;
                    for (int32_t v : r.data) data.append(qint64(v));
                    Line(QJsonObject{{"user", r.user},
                                     {"aux", r.aux},
                                     {"kind", r.kind},
                                     {"finger", r.finger},
                                     {"value", r.value},
                                     {"enabled", r.enabled},
                                     {"data", data}});
                } else {
                    Line(QString("user %1 aux %2 kind %3 finger %4 value %5 %6 (%7 values)")
                             .arg(r.user)
                             .arg(r.aux)
                             .arg(r.kind)
                             .arg(r.finger)
                             .arg(r.value)
                             .arg(r.enabled ? "enabled" : "disabled")
                             .arg(r.data.size()));
                }
            }
        } else if (what == "messages") {
            // In the plain form the text is inserted last, because a later arg call would replace
            // a "%1" that a message happens to contain.
            for (const auto& m : store.messages()) {
                if (json)
                    Line(QJsonObject{{"user", m.user}, {"aux", m.aux}, {"text", m.text}});
                else
                    Line(QString("%1 %2 \"%3\"").arg(m.user).arg(m.aux).arg(m.text));
            }
        } else if (what == "oplog") {
            for (const auto& e : store.log()) {
                if (json)
                    Line(QJsonObject{{"actor", e.actor},
                                     {"subject", e.subject},
                                     {"code", e.code},
                                     {"year", e.year},
                                     {"month", e.month},
                                     {"day", e.day},
                                     {"hour", e.hour},
                                     {"minute", e.minute}});
                else
                    Line(QString("%1 actor %2 subject %3 code %4")
                             .arg(Stamp(e.year, e.month, e.day, e.hour, e.minute))
                             .arg(e.actor)
                             .arg(e.subject)
                             .arg(e.code));
            }
        } else if (what == "info") {
            // The terminal's time, not the PC's, and with seconds, which punches don't have. The
            // plain line below fills clock, flag and message in a single arg call, so a percent
            // sign in the message is left alone.
            const QString clock = store.now().toString("yyyy-MM-dd HH:mm:ss");
            if (json)
                Line(QJsonObject{{"number", store.number()},
                                 {"clock", clock},
                                 {"enabled", store.enabled()},
                                 {"standard_message", store.standardMessage()}});
            else
                Line(QString("number %1, clock %2, %3, standard message \"%4\"")
                         .arg(store.number())
                         .arg(clock, store.enabled() ? "enabled" : "disabled", store.standardMessage()));
        } else {
            Fail("show wants one of punches, records, messages, oplog, info, not " + what, 2);
        }
    } catch (const StoreError& e) {
        Fail(QString::fromStdString(e.what()));
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Must exist before the arguments are read, and stays alive while the verb runs.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("orvterm");
    QStringList args = app.arguments();
    const QString verb = args.size() > 1 ? args.at(1) : QString();
    // Asking for help prints to stdout with status 0; a missing or empty verb prints the same text
    // to stderr with status 2, so scripts notice the mistake.
    if (verb.isEmpty() || verb == "--help" || verb == "-h" || verb == "help") {
        std::fputs(kUsage, verb.isEmpty() ? stderr : stdout);
        return verb.isEmpty() ? 2 : 0;
    }
    if (verb == "--version") {
        std::printf("orvterm %s (%s)\n", ORV_VERSION, ORV_PRODUCT_NAME);
        return 0;
    }
    // The parser would otherwise take the verb as a positional argument, and show counts those.
    // "orvterm show punches" becomes "orvterm show" and "punches", the first entry serving as the
    // program name in the help text.
    args.removeAt(1);
    args[0] = "orvterm " + verb;
    try {
        if (verb == "serve") return Serve(args);
        if (verb == "seed") return Seed(args);
        if (verb == "punch") return PunchVerb(args);
        if (verb == "enroll") return Enroll(args);
        if (verb == "show") return Show(args);
        // Throws, so an unknown verb ends in the handler below and not at the end of main, which
        // would mean status 0.
        Fail("unknown verb " + verb + " (orvterm --help)", 2);
    } catch (const Failure& f) {
        // Uses the locale's encoding, as this text is meant for the console, while the output of
        // show is UTF-8.
        std::fprintf(stderr, "orvterm %s: %s\n", verb.toLocal8Bit().constData(), f.text.toLocal8Bit().constData());
        return f.status;
    }
}
