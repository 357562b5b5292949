#pragma once
// On Windows a terminal is reached through the maker's control, created in
// the program's own process, unless ORV_TERMINAL says otherwise:
//   ORV_TERMINAL=control  the control, and a clear failure when it is missing
//   ORV_TERMINAL=link     the suite's own link (TCP/IP or COMk) to the terminal
//   unset or anything else: the control when its ProgID is registered on this
//                           PC, else the link
// ORV_TERMINAL_PROGID names another ProgID than the maker's. A control that
// is registered only for 32-bit programs is reached through orvbridge.exe,
// which the program starts from its own folder (windows/ControlBridge.h).
#include "TerminalControl.h"

#include <memory>

namespace orv {

// nullptr when the link is the one to use.
std::unique_ptr<TerminalControl> CreateInProcessControl();

} // namespace orv
