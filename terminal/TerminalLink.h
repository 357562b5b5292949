#pragma once
// The suite's own terminal link: a driver behind the terminal control, over
// TCP/IP or a serial line.
#include "TerminalControl.h"
#include <memory>

namespace orv {

// A new, unconnected terminal control backed by the link driver.
std::unique_ptr<TerminalControl> CreateTerminalLink();

} // namespace orv
