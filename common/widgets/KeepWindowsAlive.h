#pragma once
// Whether a program's terminal driver runs behind ResponsiveTerminal: only
// when there is a display whose windows must keep painting.
#include "ResponsiveTerminal.h"

#include <memory>

namespace orv {

// The driver that `factory` makes, on a worker thread of its own when there is
// a display to paint on; without one (an unattended run on the offscreen
// platform) the driver itself, with nothing in between.
std::unique_ptr<TerminalControl> KeepWindowsAlive(const TerminalFactory& factory);

} // namespace orv
