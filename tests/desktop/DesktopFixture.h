#pragma once
// What every desktop test shares: the desktop, the programs' paths, and the
// check that the desktop is there.
#include "Desktop.h"

#include <QString>
#include <gtest/gtest.h>

namespace orv::test {

// The shared desktop, nullptr when it could not be started.
Desktop* TheDesktop();
QString DesktopWhy();

// In a TEST body: the desktop, or a skip (a failure in CI, where ./do installs
// everything the desktop needs).
#define ORV_REQUIRE_DESKTOP()                                                                                          \
    do {                                                                                                               \
        if (!::orv::test::TheDesktop()) {                                                                              \
            if (qgetenv("CI") == "true") FAIL() << "no desktop: " << DesktopWhy().toStdString();                       \
            GTEST_SKIP() << "no desktop: " << DesktopWhy().toStdString();                                              \
        }                                                                                                              \
    } while (0)

} // namespace orv::test
