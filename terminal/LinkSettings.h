#pragma once
// How long the programs wait for a terminal, and how they tell a slow one
// from a dead one: a site changes these in orvlink.ini beside the programs
// (never in the host's own files). docs/terminal-link.md describes them.
#include <QString>
#include <QStringList>
#include <cstdint>

namespace orv {

struct LinkSettings {
    // The link's own hello and its password proof, each.
    int64_t handshakeMs = 5000;
    // No byte and no sign of life for this long: the peer is gone.
    int64_t silenceMs = 15000;
    // Any one operation, however alive its peer, and a Load with its list.
    int64_t operationCapMs = 600000;
    int64_t listCapMs = 21600000;
    // Once a list's bytes flow, each window of listRateWindowMs must bring at
    // least listMinBytesPerSecond (a quarter of a 9,600 bit/s line).
    int64_t listMinBytesPerSecond = 240;
    int64_t listRateWindowMs = 60000;
    // The maker's control loaded into the program itself (Windows): one call,
    // and a Load with all its Reads; past either the run ends.
    int64_t controlCallCapMs = 300000;
    int64_t controlListCapMs = 14400000;
    // The program's own bridge to a 32-bit control: how often it tells the
    // program it is still working.
    int64_t keepAliveMs = 2000;
};

// The settings in `text` (lines "Name=value", ";" or "#" starting a comment),
// over the defaults. A line that cannot be used leaves its default and adds
// a reason ("orvlink.ini, line 3: ...") to `problems`.
LinkSettings ParseLinkSettings(const QString& text, const QString& fileName, QStringList* problems = nullptr);
// orvlink.ini in the folder of the running program; the defaults without it.
// Problems go to the standard error.
LinkSettings ProgramLinkSettings();

} // namespace orv
