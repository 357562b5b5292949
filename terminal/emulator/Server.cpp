#include "Server.h"

#include "TerminalControl.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace orv::emu {

using namespace orv::link;

constexpr qint64 kProofWaitMs = 10000;

static void Note(const QString& text) {
    std::fprintf(stderr, "orvterm: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// ---------------------------------------------------------------- Peer

Peer::Peer(Server& server, bool needsPassword) : server_(server), needsPassword_(needsPassword) {
    pace_.setSingleShot(true);
    pace_.setTimerType(Qt::PreciseTimer);
    connect(&pace_, &QTimer::timeout, this, &Peer::pump);
}

Peer::~Peer() = default;

void Peer::received(const char* data, size_t size) {
    server_.countInput(qint64(size));
    decoder_.feed(data, size);
    QPointer<Peer> self(this);
    const uint64_t generation = generation_;
    Frame f;
    while (self && generation == generation_ && decoder_.next(f)) server_.handle(*this, f);
}

void Peer::send(const QByteArray& bytes) {
    if (outPos_ >= out_.size()) {
        out_.clear();
        outPos_ = 0;
        paceClock_.invalidate();
    }
    out_.append(bytes);
    pump();
}

void Peer::discardOutput() {
    out_.clear();
    outPos_ = 0;
    paceClock_.invalidate();
}

void Peer::pump() {
    while (outPos_ < out_.size()) {
        qint64 n = out_.size() - outPos_;
        const int rate = server_.options().bitRate;
        if (rate > 0) {
            if (!paceClock_.isValid()) {
                paceClock_.start();
                pacedSent_ = 0;
            }
            // Ten bits on the wire per byte (start, eight data, stop).
            const qint64 allowed = paceClock_.nsecsElapsed() / 1000 * rate / 10000000 - pacedSent_;
            if (allowed <= 0) {
                pace_.start(1);
                return;
            }
            n = std::min(n, allowed);
        }
        // In pieces, so the PC starts on a long list while the rest goes out.
        n = server_.allowOutput(std::min<qint64>(n, 64 << 10));
        const qint64 written = n > 0 ? writeRaw(out_.constData() + outPos_, n) : 0;
        if (written < 0) return;
        outPos_ += written;
        pacedSent_ += written;
        if (server_.countOutput(written)) {
            drop();
            return;
        }
        if (written < n) {
            pace_.start(2);
            return;
        }
    }
    out_.clear();
    outPos_ = 0;
}

// ---------------------------------------------------------------- TCP

namespace {

class TcpPeer : public Peer {
public:
    TcpPeer(Server& server, QTcpSocket* socket) : Peer(server, true), socket_(socket) {
        socket_->setParent(this);
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        // Room for a whole bulk list at once, so a fresh connection need not
        // wait for the kernel to grow its buffer round by round.
        socket_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 1 << 20);
        connect(socket_, &QTcpSocket::readyRead, this, [this] {
            const QByteArray b = socket_->readAll();
            received(b.constData(), size_t(b.size()));
        });
        connect(socket_, &QTcpSocket::disconnected, this, [this] { gone(); });
        peerName_ = socket_->peerAddress().toString() + ":" + QString::number(socket_->peerPort());
    }
    void drop() override {
        Note("dropping the link to " + peerName_);
        forgetInput();
        socket_->abort();
        gone();
    }
    void closeWhenSent() { socket_->disconnectFromHost(); }
    QString describe() const override { return "tcp " + peerName_; }

protected:
    qint64 writeRaw(const char* data, qint64 size) override {
        if (gone_ || socket_->state() != QAbstractSocket::ConnectedState) return -1;
#ifdef Q_OS_UNIX
        // Straight to the kernel while nothing waits in the socket's buffer,
        // sparing a copy of large lists.
        if (socket_->bytesToWrite() == 0) {
            const ssize_t sent = ::send(int(socket_->socketDescriptor()), data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent == size) return sent;
            const qint64 done = sent > 0 ? sent : 0;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
            const qint64 rest = socket_->write(data + done, size - done);
            return rest < 0 ? -1 : done + rest;
        }
#endif
        const qint64 n = socket_->write(data, size);
        socket_->flush(); // now, not on the next turn of the event loop
        return n;
    }

private:
    void gone() {
        if (gone_) return;
        gone_ = true;
        server_.peerGone(*this);
        deleteLater();
    }
    QTcpSocket* socket_;
    QString peerName_;
    bool gone_ = false;
};

} // namespace

// ---------------------------------------------------------------- serial

class SerialPeer : public Peer {
public:
    SerialPeer(Server& server, QString link) : Peer(server, false), link_(std::move(link)) {}
    ~SerialPeer() override { closePty(); }

    bool openPty(QString* why) {
#ifdef Q_OS_UNIX
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            if (why) *why = QString("cannot open a pseudo-terminal: %1").arg(std::strerror(errno));
            closePty();
            return false;
        }
        const QByteArray slaveName = ::ptsname(master_);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Holding the other end open keeps the line up while no PC has it open.
        slave_ = ::open(slaveName.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (slave_ >= 0) {
            termios t{};
            ::tcgetattr(slave_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(slave_, TCSANOW, &t);
        }
        const QFileInfo existing(link_);
        if (existing.isSymLink()) QFile::remove(link_);
        else if (existing.exists()) {
            if (why) *why = link_ + " exists and is not a symbolic link";
            closePty();
            return false;
        }
        if (::symlink(slaveName.constData(), QFile::encodeName(link_).constData()) != 0) {
            if (why) *why = QString("cannot create %1: %2").arg(link_, std::strerror(errno));
            closePty();
            return false;
        }
        notifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { readAvailable(); });
        return true;
#else
        if (why) *why = "serial emulation needs a pseudo-terminal, which this system lacks";
        return false;
#endif
    }

    void drop() override {
        Note("dropping the serial link");
        discardOutput();
        forgetInput();
        closePty();
        server_.endSession(*this);
        QString why;
        if (!openPty(&why)) Note(why);
    }
    QString describe() const override { return "serial " + link_; }

protected:
    qint64 writeRaw(const char* data, qint64 size) override {
#ifdef Q_OS_UNIX
        if (master_ < 0) return -1;
        const ssize_t n = ::write(master_, data, size_t(size));
        if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
        return n;
#else
        // No pseudo-terminals here: orvterm serves TCP only.
        (void)data;
        (void)size;
        return -1;
#endif
    }

private:
    void readAvailable() {
#ifdef Q_OS_UNIX
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                received(buf, size_t(n));
                if (master_ < 0) return; // dropped while handling
                continue;
            }
            break;
        }
#endif
    }
    void closePty() {
        delete notifier_;
        notifier_ = nullptr;
#ifdef Q_OS_UNIX
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
        if (QFileInfo(link_).isSymLink()) QFile::remove(link_);
#endif
        master_ = slave_ = -1;
    }
    QString link_;
    int master_ = -1;
    int slave_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

// ---------------------------------------------------------------- Server

Server::Server(ServeOptions options) : o_(std::move(options)) {
    clock_.start();
    connect(&idle_, &QTimer::timeout, this, &Server::idleCheck);
}

Server::~Server() { shutdown(); }

bool Server::start(QString* why) {
    try {
        store_.open(o_.state);
        // Written at power-on even when unchanged: the first write also sets up
        // the journal, which would otherwise slow the first client's request.
        number_ = o_.number ? *o_.number : store_.number();
        store_.setNumber(number_);
        refreshPunches();
        prepareAnswer(); // ready before the first PC asks
    } catch (const StoreError& e) {
        *why = QString::fromStdString(e.what());
        return false;
    }
    QString tcp = o_.tcp;
    if (tcp.isEmpty() && o_.serial.isEmpty()) tcp = "127.0.0.1:5005";
    if (!tcp.isEmpty()) {
        const int colon = tcp.lastIndexOf(':');
        bool portOk = false;
        const int port = colon >= 0 ? tcp.mid(colon + 1).toInt(&portOk) : 0;
        QString host = colon >= 0 ? tcp.left(colon) : tcp;
        QHostAddress address;
        if (host == "localhost") address = QHostAddress::LocalHost;
        else if (host == "*" || host.isEmpty()) address = QHostAddress::Any;
        else address = QHostAddress(host);
        if (!portOk || port < 0 || port > 65535 || address.isNull()) {
            *why = "--tcp wants HOST:PORT, not " + tcp;
            return false;
        }
        tcp_ = new QTcpServer(this);
        if (!tcp_->listen(address, quint16(port))) {
            *why = "cannot listen on " + tcp + ": " + tcp_->errorString();
            return false;
        }
        connect(tcp_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = tcp_->nextPendingConnection()) new TcpPeer(*this, s);
        });
        std::printf("listening tcp %s:%d\n", address.toString().toUtf8().constData(), int(tcp_->serverPort()));
        std::fflush(stdout);
    }
    if (!o_.serial.isEmpty()) {
        auto peer = new SerialPeer(*this, QFileInfo(o_.serial).absoluteFilePath());
        peer->setParent(this);
        serial_ = peer;
        if (!peer->openPty(why)) return false;
        std::printf("listening serial %s\n", o_.serial.toUtf8().constData());
        std::fflush(stdout);
    }
    idle_.start(500);
    return true;
}

void Server::shutdown() {
    if (!idle_.isActive()) return;
    idle_.stop();
    Note(QString("link bytes: received %1, sent %2").arg(bytesReceived_).arg(bytesSent_));
    if (active_) endSession(*active_);
    delete serial_.data();
    if (tcp_) tcp_->close();
}

qint64 Server::allowOutput(qint64 want) {
    if (o_.dropAfterBytes <= 0 || dropBytesFired_) return want;
    return std::min(want, o_.dropAfterBytes - bytesSent_);
}

bool Server::countOutput(qint64 written) {
    bytesSent_ += written;
    if (o_.dropAfterBytes > 0 && !dropBytesFired_ && bytesSent_ >= o_.dropAfterBytes) {
        dropBytesFired_ = true;
        return true;
    }
    return false;
}

void Server::sendLater(Peer& peer, QByteArray bytes, bool closeAfter) {
    auto deliver = [p = QPointer<Peer>(&peer), bytes, closeAfter] {
        if (!p) return;
        p->send(bytes);
        if (closeAfter)
            if (auto t = dynamic_cast<TcpPeer*>(p.data())) t->closeWhenSent();
    };
    if (o_.delayMs > 0)
        QTimer::singleShot(o_.delayMs, &peer, deliver);
    else
        deliver();
}

void Server::reply(Peer& peer, const Frame& req, int32_t status, const QByteArray& data, bool closeAfter) {
    QByteArray payload;
    Writer(payload).i32(status).bytes(data);
    QByteArray out;
    AppendFrame(out, FrameReply, uint32_t(number_), req.seq, req.op, payload.constData(), size_t(payload.size()));
    sendLater(peer, out, closeAfter);
}

void Server::endSession(Peer& peer) {
    peer.inSession = false;
    peer.awaitingProof = false;
    peer.snapshotValid = false;
    if (active_ != &peer) return;
    active_ = nullptr;
    try {
        if (!store_.enabled()) {
            // The PC left the terminal disabled; its users must not stay locked out.
            store_.setEnabled(true);
            Note("link ended with the terminal disabled; enabled it again");
        }
    } catch (const StoreError& e) {
        Note(QString::fromStdString(e.what()));
    }
}

void Server::peerGone(Peer& peer) { endSession(peer); }

void Server::idleCheck() {
    if (!active_) return;
    const qint64 silent = clockMs() - active_->lastActivityMs;
    if (active_->awaitingProof && silent > kProofWaitMs) {
        // A client that said hello and nothing more must not keep others out.
        active_->drop();
        return;
    }
    if (silent < o_.idleTimeoutMs) return;
    if (active_ == serial_) {
        Note("serial link silent too long; session ended");
        endSession(*active_);
        return;
    }
    try {
        if (!store_.enabled()) {
            store_.setEnabled(true);
            Note("PC silent too long with the terminal disabled; enabled it again");
        }
    } catch (const StoreError& e) {
        Note(QString::fromStdString(e.what()));
    }
}

void Server::refreshPunches() {
    const bool changed = store_.changedElsewhere();
    if (!changed && pendingGeneration_ >= 0) return;
    const int64_t generation = store_.punchGeneration();
    if (generation != pendingGeneration_) {
        pending_.clear();
        pendingLastId_ = 0;
        pendingGeneration_ = generation;
        answerReady_ = false;
    }
    const size_t before = pending_.size();
    store_.pendingPunches(pendingLastId_, pending_);
    if (pending_.size() != before) answerReady_ = false;
    if (!pending_.empty()) pendingLastId_ = pending_.back().id;
}

void Server::prepareAnswer() {
    const size_t count = pending_.size();
    const size_t chunks = (count + kChunkRecords - 1) / kChunkRecords;
    answer_.clear(); // a copy still on its way out keeps its own
    answer_.reserve(qsizetype(count * 8 + (chunks + 1) * (kHeaderSize + kTrailerSize) + 8));
    answerAdler_.clear();
    answerAdler_.reserve(chunks + 1);
    char payload[kChunkRecords * 8];
    const uint32_t op = TerminalControl::OpLoadPunchRecords;
    for (size_t c = 0; c < chunks; ++c) {
        const size_t first = c * kChunkRecords;
        const size_t n = std::min<size_t>(kChunkRecords, count - first);
        for (size_t i = 0; i < n; ++i) {
            PutLe32(payload + i * 8, uint32_t(pending_[first + i].user));
            PutLe32(payload + i * 8 + 4, pending_[first + i].time);
        }
        answerAdler_.push_back(Adler32(payload, n * 8));
        AppendFrame(answer_, FrameChunk, uint32_t(number_), 0, op, payload, n * 8, answerAdler_.back());
    }
    QByteArray closing;
    Writer(closing).i32(SUCCESS).u32(uint32_t(count));
    answerAdler_.push_back(Adler32(closing.constData(), size_t(closing.size())));
    AppendFrame(answer_, FrameReply, uint32_t(number_), 0, op, closing.constData(), size_t(closing.size()),
                answerAdler_.back());
    answerReady_ = true;
}

const QByteArray& Server::PunchAnswer(const Frame& req) {
    if (!answerReady_) prepareAnswer();
    // Only the sequence number differs from the last Load's answer.
    char* p = answer_.data();
    for (uint32_t adler : answerAdler_) {
        RestampFrame(p, req.seq, adler);
        p += kHeaderSize + Le32(p + 10) + kTrailerSize;
    }
    return answer_;
}

void Server::handle(Peer& peer, const Frame& f) {
    if (f.type != FrameRequest || f.terminal != uint32_t(number_)) return; // not for this terminal
    ++framesReceived_;
    if (o_.dropAfterFrames > 0 && !dropFramesFired_ && framesReceived_ >= o_.dropAfterFrames) {
        dropFramesFired_ = true;
        peer.drop();
        return;
    }
    peer.lastActivityMs = clockMs();
    try {
        if (f.op == TerminalControl::OpOpenConnection) {
            handshake(peer, f);
        } else if (f.op == TerminalControl::OpCloseConnection) {
            endSession(peer);
        } else if (!peer.inSession || active_ != &peer) {
            reply(peer, f, ERR_NON_CARRYOUT);
        } else if (o_.refuse.contains(f.op)) {
            reply(peer, f, o_.refuse.value(f.op));
        } else {
            dispatch(peer, f);
        }
    } catch (const StoreError& e) {
        Note(QString::fromStdString(e.what()));
        reply(peer, f, ERR_NON_CARRYOUT);
    }
}

void Server::handshake(Peer& peer, const Frame& f) {
    Reader r(f.payload);
    const uint8_t step = r.u8();
    if (step == StepHello) {
        const QByteArray magic = r.bytes(4);
        const uint16_t version = r.u16();
        if (o_.refuse.contains(f.op)) return reply(peer, f, o_.refuse.value(f.op));
        if (active_ && active_ != &peer) return reply(peer, f, ERR_MULTIUSER);
        if (active_ == &peer) endSession(peer); // the PC started over
        if (!r.ok() || magic != "ORVL") return reply(peer, f, ERR_INVALID_PARAM);
        if (version != kProtocolVersion) return reply(peer, f, ERR_NON_CARRYOUT);
        peer.discardOutput();
        peer.nonce.resize(kNonceSize);
        QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(peer.nonce.data()),
                                             reinterpret_cast<quint32*>(peer.nonce.data() + kNonceSize));
        active_ = &peer;
        peer.awaitingProof = peer.needsPassword();
        peer.inSession = !peer.needsPassword();
        QByteArray data;
        Writer(data).u16(kProtocolVersion).u8(peer.needsPassword() ? 1 : 0).bytes(peer.nonce);
        return reply(peer, f, SUCCESS, data);
    }
    if (step == StepProof) {
        const QByteArray proof = r.bytes(kProofSize);
        if (!peer.awaitingProof || active_ != &peer) return reply(peer, f, ERR_NON_CARRYOUT);
        peer.awaitingProof = false;
        const QByteArray expected = PasswordProof(o_.password, peer.nonce, uint32_t(number_));
        uint8_t diff = r.ok() && r.atEnd() ? 0 : 1;
        for (int i = 0; i < kProofSize; ++i) diff |= uint8_t((i < proof.size() ? proof[i] : 0) ^ expected[i]);
        peer.nonce.clear();
        if (diff == 0) {
            peer.inSession = true;
            return reply(peer, f, SUCCESS);
        }
        Note("wrong password from " + peer.describe());
        active_ = nullptr;
        return reply(peer, f, ERR_INVALID_PARAM, {}, true);
    }
    reply(peer, f, ERR_INVALID_PARAM);
}

namespace {

// Bulk answer: the items in chunks, then a reply with their number.
template <typename Item, typename Put>
QByteArray BulkAnswer(uint32_t terminal, const Frame& req, const std::vector<Item>& items, size_t from,
                      size_t count, size_t itemSize, Put put) {
    QByteArray out;
    const size_t chunks = (count + kChunkRecords - 1) / kChunkRecords;
    out.reserve(qsizetype(count * itemSize + (chunks + 1) * (kHeaderSize + kTrailerSize) + 8));
    QByteArray payload;
    for (size_t c = 0; c < chunks; ++c) {
        payload.clear();
        Writer w(payload);
        const size_t end = std::min(count, (c + 1) * kChunkRecords);
        for (size_t i = c * kChunkRecords; i < end; ++i) put(w, items[from + i]);
        AppendFrame(out, FrameChunk, terminal, req.seq, req.op, payload.constData(), size_t(payload.size()));
    }
    payload.clear();
    Writer(payload).i32(SUCCESS).u32(uint32_t(count));
    AppendFrame(out, FrameReply, terminal, req.seq, req.op, payload.constData(), size_t(payload.size()));
    return out;
}

bool ValidUser(int32_t user) { return user >= 0 && user <= kMaxUser; }

int32_t DeletionCode(int32_t kind) {
    if (kind >= 0 && kind <= 9) return LogDeleteFingerprint;
    if (kind == kKindNumeric) return LogDeletePassword;
    return LogDeleteBadge;
}

} // namespace

void Server::dispatch(Peer& peer, const Frame& f) {
    Reader r(f.payload);
    auto done = [&]() { return r.ok() && r.atEnd(); };
    switch (f.op) {
    case TerminalControl::OpSetTerminalEnabled: {
        const int32_t flag = r.i32();
        if (!done()) return reply(peer, f, ERR_INVALID_PARAM);
        store_.setEnabled(flag != 0);
        return reply(peer, f, SUCCESS);
    }
    case TerminalControl::OpLoadPunchRecords: {
        if (!done()) return reply(peer, f, ERR_INVALID_PARAM);
        refreshPunches();
        peer.snapshotValid = true;
        peer.snapshotSize = pending_.size();
        peer.snapshotMarked = 0;
        return sendLater(peer, PunchAnswer(f));
    }
    case TerminalControl::OpFinishPunchCollection: {
        const uint32_t k = r.u32();
        if (!done()) return reply(peer, f, ERR_INVALID_PARAM);
        if (k == 0) return reply(peer, f, SUCCESS);
        if (!peer.snapshotValid) return reply(peer, f, ERR_NON_CARRYOUT);
        if (k > peer.snapshotSize) return reply(peer, f, ERR_INVALID_PARAM);
        if (k > peer.snapshotMarked) {
            const size_t newly = k - peer.snapshotMarked;
            store_.setCollectedUpTo(pending_[newly - 1].id);
            pending_.erase(pending_.begin(), pending_.begin() + qsizetype(newly));
            answerReady_ = false;
            QTimer::singleShot(0, this, [this] { // once the answer is out
                if (!answerReady_) prepareAnswer();
            });
            peer.snapshotMarked = k;
        }
        return reply(peer, f, SUCCESS);
    }
    case TerminalControl::OpLoadUserList: {
        if (!done()) return reply(peer, f, ERR_INVALID_PARAM);
        const auto list = store_.userList();
        return sendLater(peer, BulkAnswer(uint32_t(number_), f, list, 0, list.size(), 12, [](Writer& w, const UserKey& u) {
                             w.i32(u.user).i32(u.aux).i32(u.kind);
                         }));
    }
    case TerminalControl::OpLoadOperationLog: {
        if (!done()) return reply(peer, f, ERR_INVALID_PARAM);
        const auto log = store_.log();
        return sendLater(peer, BulkAnswer(uint32_t(number_), f, log, 0, log.size(), 16, [](Writer& w, const LogEntry& e) {
                             w.i32(e.actor).i32(e.subject).i32(e.code).u32(
                                 TimeFieldsFit(e.year, e.month, e.day, e.hour, e.minute)
                                     ? PackTime(e.year, e.month, e.day, e.hour, e.minute)
                                     : 0);
                         }));
    }
    case TerminalControl::OpReadEnrolledRecord: {
        const int32_t user = r.i32(), aux = r.i32(), kind = r.i32();
        if (!done()) return reply(peer, f, ERR_INVALID_PARAM);
        const auto rec = store_.record(user, aux, kind);
        if (!rec) return reply(peer, f, ERR_INVALID_PARAM);
        QByteArray data;
        Writer w(data);
        w.i32(rec->finger).i32(rec->value).u32(uint32_t(rec->data.size()));
        for (int32_t v : rec->data) w.i32(v);
        return reply(peer, f, SUCCESS, data);
    }
    case TerminalControl::OpWriteEnrolledRecord: {
        Record rec;
        rec.user = r.i32();
        rec.aux = r.i32();
        rec.kind = r.i32();
        rec.finger = r.i32();
        rec.value = r.i32();
        const uint32_t count = r.u32();
        if (!r.ok() || r.left() != size_t(count) * 4) return reply(peer, f, ERR_INVALID_PARAM);
        rec.data.resize(count);
        for (auto& v : rec.data) v = r.i32();
        if (!ValidUser(rec.user) || rec.kind < 0 || (rec.kind == kKindFingerprint && count != kFingerprintValues))
            return reply(peer, f, ERR_INVALID_PARAM);
        Transaction(store_, [&] {
            store_.putRecord(rec);
            store_.appendLog(kPcActor, rec.user, LogEnrolUser);
        });
        return reply(peer, f, SUCCESS);
    }
    case TerminalControl::OpDeleteEnrolledRecord: {
        const int32_t user = r.i32(), aux = r.i32(), kind = r.i32();
        if (!done()) return reply(peer, f, ERR_INVALID_PARAM);
        const bool deleted = Transaction(store_, [&] {
            if (!store_.deleteRecord(user, aux, kind)) return false;
            store_.appendLog(kPcActor, user, DeletionCode(kind));
            return true;
        });
        return reply(peer, f, deleted ? SUCCESS : ERR_INVALID_PARAM);
    }
    case TerminalControl::OpSetUserEnabled: {
        const int32_t user = r.i32();
        r.i32(); // the user's flag covers all of the user's records
        r.i32();
        const int32_t flag = r.i32();
        if (!done() || !store_.userHasRecords(user)) return reply(peer, f, ERR_INVALID_PARAM);
        store_.setUserEnabled(user, flag != 0);
        return reply(peer, f, SUCCESS);
    }
    case TerminalControl::OpSetUserMessage: {
        const int32_t flag = r.i32(), user = r.i32(), aux = r.i32();
        const QByteArray text = r.text();
        if (!done() || !store_.userHasRecords(user)) return reply(peer, f, ERR_INVALID_PARAM);
        store_.setUserMessage(user, aux, flag != 0 ? std::optional<QString>(FromTerminalText(text)) : std::nullopt);
        return reply(peer, f, SUCCESS);
    }
    case TerminalControl::OpSetStandardMessage: {
        const int32_t flag = r.i32();
        const QByteArray text = r.text();
        if (!done() || (flag != 0 && text.size() > kStandardMessageMax)) return reply(peer, f, ERR_INVALID_PARAM);
        Transaction(store_, [&] {
            store_.setStandardMessage(flag != 0 ? std::optional<QString>(FromTerminalText(text)) : std::nullopt);
            store_.appendLog(kPcActor, 0, LogSystemInfo);
        });
        return reply(peer, f, SUCCESS);
    }
    case TerminalControl::OpFormatTerminal: {
        if (!done()) return reply(peer, f, ERR_INVALID_PARAM);
        Transaction(store_, [&] {
            store_.format();
            store_.appendLog(kPcActor, 0, LogEraseMemory);
        });
        pending_.clear();
        answerReady_ = false;
        pendingLastId_ = 0;
        pendingGeneration_ = store_.punchGeneration();
        store_.changedElsewhere();
        peer.snapshotValid = false;
        return reply(peer, f, SUCCESS);
    }
    case TerminalControl::OpClearOperationLog: {
        if (!done()) return reply(peer, f, ERR_INVALID_PARAM);
        store_.clearLog();
        return reply(peer, f, SUCCESS);
    }
    case TerminalControl::OpSetClock: {
        const int32_t y = r.i32(), mo = r.i32(), d = r.i32(), h = r.i32(), mi = r.i32(), s = r.i32();
        const QDate date(y, mo, d);
        const QTime time(h, mi, s);
        if (!done() || !date.isValid() || !time.isValid() || y < 1 || y > 4095)
            return reply(peer, f, ERR_INVALID_PARAM);
        const QDateTime to(date, time);
        Transaction(store_, [&] {
            store_.setClock(to);
            store_.appendLog(kPcActor, 0, LogClock, to);
        });
        return reply(peer, f, SUCCESS);
    }
    default:
        return reply(peer, f, ERR_INVALID_PARAM);
    }
}

// ---------------------------------------------------------------- serve

#ifdef Q_OS_UNIX
static int gSignalPipe[2] = {-1, -1};
static void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
}
#endif

int Serve(const ServeOptions& options) {
    Server server(options);
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) == 0) {
        auto notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &server);
        QObject::connect(notifier, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);
        struct sigaction sa{};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QString why;
    if (!server.start(&why)) {
        Note(why);
        return 1;
    }
    QCoreApplication::exec();
    server.shutdown();
    return 0;
}

} // namespace orv::emu
