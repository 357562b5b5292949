#pragma once
// A 32-bit control seen from a 64-bit program: the program starts its own
// orvbridge.exe (32-bit, beside it) for each connection and talks to it over
// the link on loopback. The bridge takes its settings on a pipe, listens on a
// port of the system's choosing with a password made for that run only, and
// ends when the program closes the connection or ends itself.
#include "TerminalControl.h"

#include <memory>
#include <string>

namespace orv {

struct BridgeOptions {
    std::wstring bridgePath; // orvbridge.exe
    std::wstring logPath;    // its run log
    std::wstring progId;
    unsigned startTimeoutMs = 15000;
};

std::unique_ptr<TerminalControl> CreateBridgedControl(BridgeOptions options);

} // namespace orv
