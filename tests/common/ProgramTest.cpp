#include "HostFolder.h"

#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace orv::test;

namespace {
enum class Display { Offscreen, None, Gone };

RunResult probe(const QStringList& args, Display display = Display::Offscreen) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    switch (display) {
    case Display::Offscreen: env.insert("QT_QPA_PLATFORM", "offscreen"); break;
    case Display::None:
        // As under cron or ssh: no display and no platform chosen.
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        break;
    case Display::Gone:
        // A display that is named but nobody serves: a cron job that
        // inherited DISPLAY, a closed ssh session with X forwarding.
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        env.remove("XDG_SESSION_TYPE");
        env.insert("DISPLAY", ":4711");
        break;
    }
    p.setProcessEnvironment(env);
    p.start(BinDir() + "/orv_exit_probe", args);
    RunResult r;
    if (!p.waitForStarted(10000)) return r;
    r.finished = p.waitForFinished(60000);
    if (!r.finished) p.kill(), p.waitForFinished(5000);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}
} // namespace

TEST(EndProgram, AWindowWithNoDisplayAtAllEndsTheRunInsteadOfWaiting) {
    const RunResult r = probe({"idle"}, Display::None);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("no display")) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("timeout"));
}

TEST(EndProgram, ADisplayThatIsGoneCountsAsNoDisplay) {
    ASSERT_FALSE(QFileInfo::exists("/tmp/.X11-unix/X4711"));
    const RunResult idle = probe({"idle"}, Display::Gone);
    ASSERT_TRUE(idle.finished);
    EXPECT_EQ(idle.exitCode, 1) << idle.err.toStdString();
    EXPECT_TRUE(idle.err.contains("no display")) << idle.err.toStdString();
    EXPECT_FALSE(idle.out.contains("timeout"));
    // The load step still runs and ends with its own status.
    const RunResult load = probe({"formload"}, Display::Gone);
    ASSERT_TRUE(load.finished);
    EXPECT_EQ(load.exitCode, 5) << load.err.toStdString();
}

TEST(EndProgram, FromHandlersAndTheLoadStepEndsWithItsStatus) {
    const struct {
        const char* mode;
        int status;
        const char* out;
    } cases[] = {
        {"click", 3, "clicked\n"}, // from a click handler inside the event loop
        {"nested", 4, ""},         // from an event run inside another handler's loop
        {"failed0", 1, ""},        // a run marked failed never ends with 0
        {"formload", 5, ""},       // from the load step, before the loop
        {"close", 0, ""},          // closing the last window ends with success
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const RunResult r = probe({c.mode});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, c.status) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray(c.out));
    }
}

TEST(EndProgram, CommandLineIsTheArgumentsJoinedByBlanks) {
    EXPECT_EQ(probe({"args", "05", "/coleta"}).out, "args 05 /coleta\n");
    EXPECT_EQ(probe({"args", "05 /coleta"}).out, "args 05 /coleta\n");
}
