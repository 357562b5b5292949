// The desktop tests share one X server and window manager, started before the
// application object so that the tests' own windows are on it too.
#include "DesktopFixture.h"

#include "Application.h"
#include "Program.h"
#include "TestApplication.h"

#include <QApplication>
#include <cstring>
#include <gtest/gtest.h>

namespace orv::test {
namespace {
Desktop* g_desktop = nullptr;
}
Desktop* TheDesktop() { return g_desktop && g_desktop->ok() ? g_desktop : nullptr; }
QString DesktopWhy() { return g_desktop ? g_desktop->why() : QString("not started"); }
} // namespace orv::test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    std::unique_ptr<orv::test::Desktop> desktop;
    if (!listing) desktop = std::make_unique<orv::test::Desktop>();
    orv::test::g_desktop = desktop.get();
    if (desktop && desktop->ok()) {
        qputenv("DISPLAY", desktop->display().toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    orv::test::UsePrivateRuntimeFolder();
    int rc = 0;
    {
        QApplication app(argc, argv);
        orv::SetProgramName("OrvDesktopTests");
        orv::UseWindowMessageBoxes();
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
