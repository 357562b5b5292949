#pragma once
// The link driver over a byte link of the caller's, for tests and fuzzing.
#include "LinkSettings.h"
#include "TerminalControl.h"
#include "Transport.h"

#include <functional>
#include <memory>

namespace orv {

// The driver over whatever byte link `open` makes at each OpenConnection,
// whatever transport was set.
// The default limits.
std::unique_ptr<TerminalControl> CreateTerminalLinkOver(std::function<std::unique_ptr<link::Transport>()> open);
std::unique_ptr<TerminalControl> CreateTerminalLinkOver(std::function<std::unique_ptr<link::Transport>()> open,
                                                        const LinkSettings& settings);

} // namespace orv
