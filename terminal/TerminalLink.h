#pragma once
// The suite's own terminal link: a driver behind the terminal control, over
// TCP/IP or a serial line.
#include "TerminalControl.h"
#include <memory>

namespace orv {

// A new, unconnected terminal control backed by the link driver.
// On Windows that is the maker's control when this PC has it
// (windows/InProcessControl.h).
std::unique_ptr<TerminalControl> CreateTerminalLink();
// The link driver itself, never the control.
std::unique_ptr<TerminalControl> CreateLinkDriver();

} // namespace orv
