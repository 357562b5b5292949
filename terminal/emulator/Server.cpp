/*
 * Answers a PC's requests to the emulated terminal from the state file, over TCP/IP and a
 * pseudo-terminal. Serve opens the Store, builds the backend on it, copies the options into the
 * link server, attaches the lines and then blocks in run(). Most requests reach the Store through
 * op, which applies the configured refusals and delays and turns a StoreError into a result code.
 * Uncollected punches are mirrored in memory: a Load brings the mirror up to date and fixes a
 * snapshot, and a Finish counts against that snapshot and trims the mirror. A Finish of one or
 * more therefore needs a Load earlier in the same session.
 */
#include "Server.h"

#include "LinkServer.h"
#include "TerminalControl.h"
#include "Wire.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTime>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace orv::emu {

using namespace orv::link;

namespace {

// Diagnostics go to stderr, which leaves stdout to the "listening" lines that Serve prints.
void Note(const QString& text) {
    std::fprintf(stderr, "orvterm: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The decoded text is UTF-16, so its units can be viewed as QChar. QString copies them, so the
// local string may go when the function returns.
QString Text(const std::string& cp1252) {
    const std::u16string s = DecodeCp1252(cp1252);
    return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

} // namespace

// The vector belongs to the backend and can shrink after this source was made, so the end is
// clamped to its present size. With 5 punches and max 3, successive calls give 3, 2 and then 0,
// and 0 means the list is finished.
size_t PendingSource::read(int32_t* out, size_t max) {
    const size_t stop = std::min(end_, punches_.size());
    const size_t n = pos_ < stop ? std::min(max, stop - pos_) : 0;
    const PendingPunch* p = punches_.data() + pos_;
    // Both max and the result count records, not integers: out must have room for kPunchFields
    // values for each record asked for.
    for (size_t i = 0; i < n; ++i, ++p, out += kPunchFields) {
        out[0] = 0;
        out[1] = p->user;
        out[2] = 0;
        out[3] = 0;
        out[4] = p->year;
        out[5] = p->month;
        out[6] = p->day;
        out[7] = p->hour;
        out[8] = p->minute;
    }
    pos_ += n;
    return n;
}

namespace {

bool ValidUser(int32_t user) { return user >= 0 && user <= kMaxUser; }

// Picks the log code for a deleted record. Kinds 0 to 9 are tested first, so kind 3 logs
// LogDeleteFingerprint; a kind that matches neither test is logged as a badge.
int32_t DeletionCode(int32_t kind) {
    if (kind >= 0 && kind <= 9) return LogDeleteFingerprint;
    if (kind == kKindNumeric) return LogDeletePassword;
    return LogDeleteBadge;
}

// The terminal's operations over the state file.
class StoreBackend : public TerminalBackend {
public:
    StoreBackend(Store& store, const ServeOptions& o) : store_(store), o_(o) {}

    // Not wrapped in guard, so a StoreError leaves here as an exception, and Serve catches it and
    // gives up starting.
    void start() { refreshPunches(); }

    // Only the refusal is decided here; the configured delay for opening follows in
    // sessionStarted.
    int32_t helloStatus() override { return refused(TerminalControl::OpOpenConnection); }
    void sessionStarted() override {
        // A snapshot left by an earlier session must not count: its positions mean nothing to a PC
        // that has not loaded the list itself.
        snapshotValid_ = false;
        takeLong(TerminalControl::OpOpenConnection);
    }
    void sessionEnded() override {
        snapshotValid_ = false;
        // There is no PC left to answer, so the result code is dropped; a failing state file is
        // only noted.
        guard([&] {
            // Users are never locked out by a PC that went away mid-work.
            if (!store_.enabled()) {
                store_.setEnabled(true);
                Note("session ended with the terminal disabled; enabled it again");
            }
            return int32_t(SUCCESS);
        });
    }
    // Unlike sessionEnded, this keeps the snapshot, so a PC that speaks again can still finish the
    // list it loaded.
    void sessionIdle() override {
        guard([&] {
            if (!store_.enabled()) {
                store_.setEnabled(true);
                Note("PC silent too long with the terminal disabled; enabled it again");
            }
            return int32_t(SUCCESS);
        });
    }

    int32_t SetTerminalEnabled(int32_t flag) override {
        return op(TerminalControl::OpSetTerminalEnabled, [&] {
            store_.setEnabled(flag != 0);
            return SUCCESS;
        });
    }

    int32_t LoadPunchRecords(std::unique_ptr<RecordSource>& list) override {
        return op(TerminalControl::OpLoadPunchRecords, [&] {
            // The refresh comes first because the snapshot size is taken from the refreshed list.
            // Punches stored later stay out of pending_ until the next Load, so positions in the
            // snapshot hold.
            refreshPunches();
            snapshotValid_ = true;
            snapshotSize_ = pending_.size();
            // Nothing counts as collected yet. Reading the list does not mark it; only
            // FinishPunchCollection does.
            snapshotMarked_ = 0;
            list = std::make_unique<PendingSource>(pending_, pending_.size());
            return SUCCESS;
        });
    }

    // k is a running total from the start of the loaded list, not an increment. With 10 loaded,
    // Finish(4) marks up to pending_[3] and drops four entries; Finish(7) then has newly = 3 and
    // marks up to pending_[2], the seventh of the original list. Repeating Finish(7), or giving a
    // smaller k, succeeds and changes nothing.
    int32_t FinishPunchCollection(uint32_t k) override {
        return op(TerminalControl::OpFinishPunchCollection, [&]() -> int32_t {
            // Zero succeeds even without a Load, as there is nothing to mark.
            if (k == 0) return SUCCESS;
            if (!snapshotValid_) return ERR_NON_CARRYOUT;
            if (k > snapshotSize_) return ERR_INVALID_PARAM;
            if (k > snapshotMarked_) {
                const size_t newly = k - snapshotMarked_;
                // The mark is stored before the memory changes. If the write throws, pending_ and
                // snapshotMarked_ still agree with the file and the same Finish can be repeated.
                store_.setCollectedUpTo(pending_[newly - 1].id);
                pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(newly));
                snapshotMarked_ = k;
            }
            return SUCCESS;
        });
    }

    int32_t LoadUserList(std::unique_ptr<RecordSource>& list) override {
        return op(TerminalControl::OpLoadUserList, [&] {
            std::vector<int32_t> v;
            // Rows are copied out at the Load, so later enrolments do not alter a list being read.
            // The five values here must agree with kUserFields, or the records would be cut at the
            // wrong places.
            for (const UserKey& u : store_.userList()) v.insert(v.end(), {u.user, u.aux, u.kind, 0, 0});
            list = std::make_unique<VectorRecordSource>(std::move(v), kUserFields);
            return SUCCESS;
        });
    }

    int32_t LoadOperationLog(std::unique_ptr<RecordSource>& list) override {
        return op(TerminalControl::OpLoadOperationLog, [&] {
            std::vector<int32_t> v;
            // Each entry becomes twelve values, with zeros in the fields the store keeps nothing
            // for; their number and order must agree with kLogFields.
            for (const LogEntry& e : store_.log())
                v.insert(v.end(), {0, e.actor, 0, e.subject, 0, e.code, 0, e.year, e.month, e.day, e.hour, e.minute});
            list = std::make_unique<VectorRecordSource>(std::move(v), kLogFields);
            return SUCCESS;
        });
    }

    int32_t ReadEnrolledRecord(int32_t user, int32_t aux, int32_t kind, int32_t& finger, std::vector<int32_t>& data,
                               int32_t& value) override {
        return op(TerminalControl::OpReadEnrolledRecord, [&]() -> int32_t {
            auto rec = store_.record(user, aux, kind);
            // The outputs stay untouched when no such record exists.
            if (!rec) return ERR_INVALID_PARAM;
            finger = rec->finger;
            value = rec->value;
            data = std::move(rec->data);
            return SUCCESS;
        });
    }

    int32_t WriteEnrolledRecord(int32_t user, int32_t aux, int32_t kind, int32_t finger,
                                const std::vector<int32_t>& data, int32_t value) override {
        return op(TerminalControl::OpWriteEnrolledRecord, [&]() -> int32_t {
            // Checked before anything is written, so a rejected record leaves neither a row nor a
            // log entry. The data length is checked for kKindFingerprint only; other kinds are
            // stored with whatever length came.
            if (!ValidUser(user) || kind < 0 || (kind == kKindFingerprint && data.size() != kFingerprintValues))
                return ERR_INVALID_PARAM;
            Record rec;
            rec.user = user;
            rec.aux = aux;
            rec.kind = kind;
            rec.finger = finger;
            rec.value = value;
            rec.data = data;
            // The record and its log entry go in together, so that neither stands without the
            // other.
            Transaction(store_, [&] {
                store_.putRecord(rec);
                store_.appendLog(kPcActor, rec.user, LogEnrolUser);
            });
            return SUCCESS;
        });
    }

    int32_t DeleteEnrolledRecord(int32_t user, int32_t aux, int32_t kind) override {
        return op(TerminalControl::OpDeleteEnrolledRecord, [&]() -> int32_t {
            const bool deleted = Transaction(store_, [&] {
                // When no row matched, false comes back before the log is touched, and the PC gets
                // ERR_INVALID_PARAM.
                if (!store_.deleteRecord(user, aux, kind)) return false;
                store_.appendLog(kPcActor, user, DeletionCode(kind));
                return true;
            });
            return deleted ? SUCCESS : ERR_INVALID_PARAM;
        });
    }

    int32_t SetUserEnabled(int32_t user, int32_t, int32_t, int32_t flag) override {
        // The user's flag covers all of the user's records.
        return op(TerminalControl::OpSetUserEnabled, [&]() -> int32_t {
            // setUserEnabled would create a row for an unknown user, so users without a record are
            // turned away first.
            if (!store_.userHasRecords(user)) return ERR_INVALID_PARAM;
            store_.setUserEnabled(user, flag != 0);
            return SUCCESS;
        });
    }

    int32_t SetUserMessage(int32_t flag, int32_t user, int32_t aux, const std::string& text) override {
        return op(TerminalControl::OpSetUserMessage, [&]() -> int32_t {
            if (!store_.userHasRecords(user)) return ERR_INVALID_PARAM;
            // Flag 0 removes the message and ignores the text, but aux is stored in both cases.
            store_.setUserMessage(user, aux, flag != 0 ? std::optional<QString>(Text(text)) : std::nullopt);
            return SUCCESS;
        });
    }

    int32_t SetStandardMessage(int32_t flag, const std::string& text) override {
        return op(TerminalControl::OpSetStandardMessage, [&]() -> int32_t {
            // The length is that of the CP1252 bytes as received, before decoding. It does not
            // matter when the message is being removed.
            if (flag != 0 && text.size() > size_t(kStandardMessageMax)) return ERR_INVALID_PARAM;
            Transaction(store_, [&] {
                store_.setStandardMessage(flag != 0 ? std::optional<QString>(Text(text)) : std::nullopt);
                store_.appendLog(kPcActor, 0, LogSystemInfo);
            });
            return SUCCESS;
        });
    }

    int32_t FormatTerminal() override {
        return op(TerminalControl::OpFormatTerminal, [&] {
            Transaction(store_, [&] {
                store_.format();
                store_.appendLog(kPcActor, 0, LogEraseMemory);
            });
            // The memory is cleared only after the file was. If formatting throws, guard returns
            // first and the mirror still matches the punches in the file.
            pending_.clear();
            pendingLastId_ = 0;
            // Taking over the raised generation here keeps the next refresh from treating this
            // format as one made by another process.
            pendingGeneration_ = store_.punchGeneration();
            store_.changedElsewhere();
            // The loaded list is gone, so a Finish of one or more gets ERR_NON_CARRYOUT until the
            // next Load.
            snapshotValid_ = false;
            return SUCCESS;
        });
    }

    int32_t ClearOperationLog() override {
        return op(TerminalControl::OpClearOperationLog, [&] {
            store_.clearLog();
            return SUCCESS;
        });
    }

    int32_t SetClock(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s) override {
        return op(TerminalControl::OpSetClock, [&]() -> int32_t {
            const QDate date(y, mo, d);
            const QTime time(h, mi, s);
            // QDate and QTime reject values such as 30 February or hour 24. The year needs its own
            // test because QDate also accepts years outside this range.
            if (!date.isValid() || !time.isValid() || y < 1 || y > 4095) return ERR_INVALID_PARAM;
            const QDateTime to(date, time);
            Transaction(store_, [&] {
                store_.setClock(to);
                // The entry is given the new time explicitly, so it shows exactly what the PC set.
                store_.appendLog(kPcActor, 0, LogClock, to);
            });
            return SUCCESS;
        });
    }

private:
    int32_t refused(int opcode) const { return o_.refuse.value(opcode, SUCCESS); }

    // The --slow fault: works on, telling the PC now and then; stops early
    // when the PC is gone.
    void takeLong(int opcode) {
        // An opcode without an entry gets 0 and returns at once. Otherwise the time is slept in
        // slices of at most 50 ms, so a lost PC is noticed soon: 120 ms becomes about 50, 50 and
        // 20. Returning early ends only the delay; op still carries the operation out.
        const int ms = o_.slow.value(opcode, 0);
        if (ms <= 0) return;
        const QDeadlineTimer until(ms);
        while (!until.hasExpired()) {
            if (alive && !alive(0)) {
                Note("the PC left during a slow operation");
                return;
            }
            // The lower bound of 1 covers the time running out between the loop's test and this
            // line.
            QThread::msleep(std::min<qint64>(50, std::max<qint64>(1, until.remainingTime())));
        }
    }

    // Runs fn and gives its result code. Only StoreError is turned into ERR_NON_CARRYOUT; other
    // exceptions pass through.
    template <typename Fn>
    int32_t guard(Fn&& fn) {
        try {
            return int32_t(fn());
        } catch (const StoreError& e) {
            Note(QString::fromStdString(e.what()));
            return ERR_NON_CARRYOUT;
        }
    }
    template <typename Fn>
    int32_t op(int opcode, Fn&& fn) {
        // The refusal is tested first, so a refused operation takes no delay and never touches the
        // store.
        if (const int32_t code = refused(opcode)) return code;
        takeLong(opcode);
        return guard(std::forward<Fn>(fn));
    }

    // Brings pending_ up to date at little cost: when no other connection has committed, it
    // returns without querying the punches. The initial generation of -1 forces the first call
    // through.
    void refreshPunches() {
        const bool changed = store_.changedElsewhere();
        if (!changed && pendingGeneration_ >= 0) return;
        const int64_t generation = store_.punchGeneration();
        // A new generation means the punches were erased, so the whole list is dropped and read
        // again rather than added to.
        if (generation != pendingGeneration_) {
            pending_.clear();
            pendingLastId_ = 0;
            pendingGeneration_ = generation;
        }
        // Only ids above pendingLastId_ are appended: with 40 as the last id, new punches 41 and
        // 42 join the end.
        store_.pendingPunches(pendingLastId_, pending_);
        // An empty list keeps the old id, so punches already finished are not asked for again.
        if (!pending_.empty()) pendingLastId_ = pending_.back().id;
    }

    // Both are borrowed, so the store and the options must outlive the backend.
    Store& store_;
    const ServeOptions& o_;
    // In id order, starting at the first punch not yet finished. PendingSource refers to this very
    // vector, not to a copy.
    std::vector<PendingPunch> pending_;
    int64_t pendingGeneration_ = -1;
    int64_t pendingLastId_ = 0;
    bool snapshotValid_ = false;
    size_t snapshotSize_ = 0;
    size_t snapshotMarked_ = 0;
};

#ifdef Q_OS_UNIX
// The pseudo-terminal behind --serial, LINK a symbolic link to its other end.
class Pty {
public:
    explicit Pty(QString link) : link_(std::move(link)) {}
    ~Pty() { close(); }

    // The master's descriptor, which the caller then owns, or -1 with a reason.
    int open(QString* why) {
        // The server calls open again whenever it needs a new line, so the earlier slave end and
        // link are released first.
        close();
        int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        // The reason is built before this runs, so closing descriptors here cannot change the
        // errno it reports.
        auto failed = [&](const QString& reason) {
            if (why) *why = reason;
            if (master >= 0) ::close(master);
            close();
            return -1;
        };
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return failed(QString("cannot open a pseudo-terminal: %1").arg(std::strerror(errno)));
        // Copied because ptsname may return a static buffer that a later call overwrites.
        const QByteArray slaveName = ::ptsname(master);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        // Holding the other end open keeps the line up while no PC has it open.
        slave_ = ::open(slaveName.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (slave_ >= 0) {
            // Raw mode stops the line discipline from echoing bytes or translating line ends,
            // which would corrupt binary frames.
            termios t{};
            ::tcgetattr(slave_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(slave_, TCSANOW, &t);
        }
        // QFileInfo::exists follows links, so a stale link to a vanished terminal would look
        // absent and make symlink fail. Testing isSymLink first removes it, while an ordinary file
        // at that path is left alone.
        const QFileInfo existing(link_);
        if (existing.isSymLink())
            QFile::remove(link_);
        else if (existing.exists())
            return failed(link_ + " exists and is not a symbolic link");
        if (::symlink(slaveName.constData(), QFile::encodeName(link_).constData()) != 0)
            return failed(QString("cannot create %1: %2").arg(link_, std::strerror(errno)));
        return master;
    }
    // Leaves the master alone, since the caller owns it.
    void close() {
        if (slave_ >= 0) ::close(slave_);
        if (QFileInfo(link_).isSymLink()) QFile::remove(link_);
        slave_ = -1;
    }

private:
    QString link_;
    int slave_ = -1;
};

// A signal handler takes no context, so it finds the running server here. Null outside run()'s
// surroundings.
LinkServer* gServer = nullptr;
void OnSignal(int) {
    if (gServer) gServer->stop();
}
#endif

} // namespace

// Returns 1 when setting up fails and 0 once the server has stopped.
int Serve(const ServeOptions& o) {
    Store store;
    int32_t number = 1;
    try {
        store.open(o.state);
        // Written at power-on even when unchanged: the first write also sets up
        // the journal, which would otherwise slow the first client's request.
        number = o.number ? *o.number : store.number();
        store.setNumber(number);
    } catch (const StoreError& e) {
        Note(QString::fromStdString(e.what()));
        return 1;
    }
    // Declared after the store and before the server, so it is destroyed while the store it
    // borrows still exists.
    StoreBackend backend(store, o);
    try {
        backend.start(); // the punch list ready before the first PC asks
    } catch (const StoreError& e) {
        Note(QString::fromStdString(e.what()));
        return 1;
    }

    ServerOptions so;
    so.terminalNumber = uint32_t(number);
    so.password = o.password;
    so.proofTimeoutMs = o.proofTimeoutMs;
    so.maxConnections = size_t(o.maxConnections);
    so.idleTimeoutMs = o.idleTimeoutMs;
    so.dropAfterFrames = o.dropAfterFrames;
    so.dropAfterBytes = o.dropAfterBytes;
    so.replyDelayMs = o.delayMs;
    so.keepAliveMs = o.keepAliveMs;
    so.muteAfterBytes = o.muteAfterBytes;
    so.muteAfterChunks = o.muteAfterChunks;
    so.muteOp = o.muteOp;
    so.muteOpCount = o.muteOpCount;
    LinkServer server(backend, so);
    server.note = [](const std::string& text) { Note(QString::fromStdString(text)); };

    QString tcp = o.tcp;
    // The loopback default applies only when neither line was asked for; --serial alone opens no
    // TCP port.
    if (tcp.isEmpty() && o.serial.isEmpty()) tcp = "127.0.0.1:5005";
    if (!tcp.isEmpty()) {
        // Splitting at the last colon leaves IPv6 addresses whole: "[::1]:5005" gives port 5005
        // and, without its brackets, host "::1". Without a colon portOk stays false and the
        // argument is rejected.
        const int colon = tcp.lastIndexOf(':');
        bool portOk = false;
        const int port = colon >= 0 ? tcp.mid(colon + 1).toInt(&portOk) : 0;
        QString host = colon >= 0 ? tcp.left(colon) : tcp;
        if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
        if (!portOk || port < 0 || port > 65535) {
            Note("--tcp wants HOST:PORT, not " + tcp);
            return 1;
        }
        std::string why;
        if (!server.listenTcp(host.toStdString(), uint16_t(port), &why)) {
            Note("cannot listen on " + tcp + ": " + QString::fromStdString(why));
            return 1;
        }
        // The port comes from the server, not the argument. The flush matters when stdout is a
        // pipe, where a program waiting for this line would otherwise not see it yet.
        std::printf("listening tcp %s:%d\n", server.tcpAddress().c_str(), int(server.tcpPort()));
        std::fflush(stdout);
    }
#ifdef Q_OS_UNIX
    std::unique_ptr<Pty> pty;
    if (!o.serial.isEmpty()) {
        pty = std::make_unique<Pty>(QFileInfo(o.serial).absoluteFilePath());
        QString why;
        const int fd = pty->open(&why);
        if (fd < 0) {
            Note(why);
            return 1;
        }
        // The callback keeps this bare pointer, so pty has to live until run() has returned.
        Pty* line = pty.get();
        server.addSerialLine(fd, o.bitRate, [line] {
            QString reason;
            const int next = line->open(&reason);
            if (next < 0) Note(reason);
            return next;
        });
        std::printf("listening serial %s\n", QFileInfo(o.serial).absoluteFilePath().toLocal8Bit().constData());
        std::fflush(stdout);
    }
    // Set before the handlers are installed, so that a signal arriving at once finds the server.
    gServer = &server;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // Writing to a connection the PC has closed then gives an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
#else
    if (!o.serial.isEmpty()) {
        Note("serial emulation needs a pseudo-terminal, which this system lacks");
        return 1;
    }
#endif
    server.run();
#ifdef Q_OS_UNIX
    // Cleared before the server is destroyed, so a late signal does not reach a dead object.
    gServer = nullptr;
#endif
    Note(QString("link bytes: received %1, sent %2")
             .arg(server.counters().bytesReceived)
             .arg(server.counters().bytesSent));
    return 0;
}

} // namespace orv::emu
