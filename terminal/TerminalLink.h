#pragma once
// The suite's own terminal link: a driver behind the terminal control, over
// TCP/IP or a serial line.
#include "TerminalControl.h"
#include <memory>

namespace orv {

struct LinkSettings;

// A new, unconnected terminal control backed by the link driver.
// On Windows that is the maker's control when this PC has it
// (windows/InProcessControl.h).
std::unique_ptr<TerminalControl> CreateTerminalLink();
// The link driver itself, never the control: with the limits of
// orvlink.ini beside the program, or with the given ones.
std::unique_ptr<TerminalControl> CreateLinkDriver();
std::unique_ptr<TerminalControl> CreateLinkDriver(const LinkSettings& settings);

} // namespace orv
