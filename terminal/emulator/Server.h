#pragma once
// orvterm serve: the emulated terminal answering the link over TCP/IP and a
// pseudo-terminal.
#include "Protocol.h"
#include "Store.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QSocketNotifier;

namespace orv::emu {

struct ServeOptions {
    QString state;
    QString tcp;    // HOST:PORT, empty for none
    QString serial; // symbolic link to create, empty for none
    std::optional<int32_t> number;
    int32_t password = 0;
    int dropAfterFrames = 0; // 0: never
    qint64 dropAfterBytes = 0;
    int delayMs = 0;
    QMap<int, int32_t> refuse; // opcode -> error code
    int bitRate = 0;
    int idleTimeoutMs = 60000;
};

class Server;

// One end of a link: a TCP connection or the pseudo-terminal.
class Peer : public QObject {
    Q_OBJECT
public:
    Peer(Server& server, bool needsPassword);
    ~Peer() override;
    bool needsPassword() const { return needsPassword_; }
    // Queues bytes for the PC, paced to the bit rate when one is set.
    void send(const QByteArray& bytes);
    void discardOutput();
    virtual void drop() = 0;
    virtual QString describe() const = 0;

    // Session state of the PC on this link.
    bool inSession = false;
    bool awaitingProof = false;
    QByteArray nonce;
    bool snapshotValid = false;
    size_t snapshotSize = 0;
    size_t snapshotMarked = 0;
    qint64 lastActivityMs = 0;

protected:
    void received(const char* data, size_t size);
    // What arrived before a drop is not acted on.
    void forgetInput() {
        decoder_.clear();
        ++generation_;
    }
    // Writes as much as the link takes now; returns the number written, -1 when it is gone.
    virtual qint64 writeRaw(const char* data, qint64 size) = 0;
    void pump();
    Server& server_;

private:
    bool needsPassword_;
    link::FrameDecoder decoder_;
    uint64_t generation_ = 0;
    QByteArray out_;
    qsizetype outPos_ = 0;
    QTimer pace_;
    QElapsedTimer paceClock_;
    qint64 pacedSent_ = 0;
    friend class Server;
};

class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(ServeOptions options);
    ~Server() override;
    // Opens the state and the links; prints the "listening" lines. False with a reason.
    bool start(QString* why);
    void shutdown();

    void handle(Peer& peer, const link::Frame& f);
    void peerGone(Peer& peer);
    qint64 clockMs() const { return clock_.elapsed(); }
    const ServeOptions& options() const { return o_; }
    // How much of `want` may go out before --drop-after-bytes cuts the link.
    qint64 allowOutput(qint64 want);
    // Counts bytes written; true when the link must be dropped now.
    bool countOutput(qint64 written);
    void countInput(qint64 size) { bytesReceived_ += size; }
    void endSession(Peer& peer);

private:
    void reply(Peer& peer, const link::Frame& request, int32_t status, const QByteArray& data = {},
               bool closeAfter = false);
    void sendLater(Peer& peer, QByteArray bytes, bool closeAfter = false);
    void handshake(Peer& peer, const link::Frame& f);
    void dispatch(Peer& peer, const link::Frame& f);
    void refreshPunches();
    void prepareAnswer();
    const QByteArray& PunchAnswer(const link::Frame& request);
    void idleCheck();
    bool openSerial(QString* why);
    void closeSerial();

    ServeOptions o_;
    Store store_;
    int32_t number_ = 1;
    QTcpServer* tcp_ = nullptr;
    QPointer<Peer> serial_;
    QPointer<Peer> active_;
    std::vector<PendingPunch> pending_;
    // The answer to a Load of pending_, framed as it goes on the link; only
    // the sequence numbers change from one Load to the next.
    QByteArray answer_;
    std::vector<uint32_t> answerAdler_; // payload checksum of each frame of answer_
    bool answerReady_ = false;
    int64_t pendingGeneration_ = -1;
    int64_t pendingLastId_ = 0;
    int framesReceived_ = 0;
    bool dropFramesFired_ = false;
    qint64 bytesSent_ = 0;
    qint64 bytesReceived_ = 0;
    bool dropBytesFired_ = false;
    QElapsedTimer clock_;
    QTimer idle_;
    friend class SerialPeer;
};

// orvterm serve with the given arguments; returns the exit status.
int Serve(const ServeOptions& options);

} // namespace orv::emu
