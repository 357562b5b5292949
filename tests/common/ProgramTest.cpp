#include "HostFolder.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace orv::test;

namespace {
RunResult probe(const QStringList& args, bool display = true) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        // As under cron or ssh: no display and no platform chosen.
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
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
    const RunResult r = probe({"idle"}, /*display*/ false);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("no display")) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("timeout"));
}

TEST(EndProgram, FromHandlersAndTheLoadStepEndsWithItsStatus) {
    const struct {
        const char* mode;
        int status;
        const char* out;
    } cases[] = {
        {"click", 3, "clicked\n"},       // from a click handler inside the event loop
        {"nested", 4, ""},               // from an event run inside another handler's loop
        {"failed0", 1, ""},              // a run marked failed never ends with 0
        {"formload", 5, ""},             // from the load step, before the loop
        {"close", 0, ""},                // closing the last window ends with success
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
