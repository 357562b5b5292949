#include "KeepWindowsAlive.h"

#include "Application.h"

#include <QCoreApplication>

namespace orv {

std::unique_ptr<TerminalControl> KeepWindowsAlive(const TerminalFactory& factory) {
    // With nothing on screen a second thread would only cost time.
    if (!QCoreApplication::instance() || !HasDisplay()) return factory();
    return std::make_unique<ResponsiveTerminal>(factory);
}

} // namespace orv
