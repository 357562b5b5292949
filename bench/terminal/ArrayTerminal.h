#pragma once
// A terminal control that hands out punch records from memory, with no link
// at all: what a program's calls through the contract cost on their own.
#include "TerminalControl.h"
#include <memory>

namespace orv {

// `records` punches, loaded by LoadPunchRecords; every other operation fails.
std::unique_ptr<TerminalControl> CreateArrayTerminal(size_t records);

} // namespace orv
