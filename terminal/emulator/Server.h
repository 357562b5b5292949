#pragma once
// orvterm serve: the emulated terminal, its memory in the Store, answering
// the link through the server core over TCP/IP and a pseudo-terminal.
#include "LinkServer.h"
#include "Store.h"

#include <QMap>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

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
    int proofTimeoutMs = 2000;
    int maxConnections = 16;
    int keepAliveMs = 2000;
    // Silence faults, once each (ServerOptions).
    qint64 muteAfterBytes = 0;
    int muteAfterChunks = 0;
    int muteOp = 0;
    int muteOpCount = 1;
    QMap<int, int> slow; // opcode -> extra milliseconds
};

// The uncollected punches as the last Load saw them, handed out in order.
class PendingSource : public link::RecordSource {
public:
    PendingSource(const std::vector<PendingPunch>& punches, size_t count) : punches_(punches), end_(count) {}
    size_t read(int32_t* out, size_t max) override;
    int64_t total() const override { return int64_t(std::min(end_, punches_.size())); }

private:
    const std::vector<PendingPunch>& punches_;
    size_t end_;
    size_t pos_ = 0;
};

// orvterm serve with the given arguments; returns the exit status.
int Serve(const ServeOptions& options);

} // namespace orv::emu
