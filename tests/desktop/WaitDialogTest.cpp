// The wait dialog of a real interactive collection, on a real desktop, while
// the terminal takes seconds to answer each call.
#include "DesktopFixture.h"
#include "Emulator.h"
#include "HostDb.h"
#include "HostFolder.h"

#include <QElapsedTimer>
#include <QThread>

namespace orv::test {
namespace {

constexpr QRgb kDialogBackground = qRgb(0xEB, 0xF0, 0xF6);
constexpr QRgb kDialogText = qRgb(0x55, 0x54, 0x66);

// The dialog as someone sees it: mostly its own background, its text in the
// text colour (not a black or an empty box).
bool painted(const QImage& dialog) {
    if (dialog.isNull()) return false;
    const QImage text =
        dialog.copy(dialog.width() / 4, dialog.height() / 3, dialog.width() * 3 / 4, dialog.height() * 2 / 3);
    return ShareOfColour(dialog, kDialogBackground) > 0.5 && ShareOfColour(text, kDialogText, 40) > 0.01;
}

// The globe's corner of the dialog, left of the text.
QImage globeArea(const QImage& dialog) { return dialog.copy(0, dialog.height() / 4, 50, dialog.height() * 3 / 4); }

// Two looks at the globe a little more than one frame apart.
bool globeTurning(const Desktop& desktop, const QString& window) {
    const QImage before = globeArea(desktop.grab(window));
    QThread::msleep(150);
    const QImage after = globeArea(desktop.grab(window));
    return !before.isNull() && !after.isNull() && before != after;
}

void sleepUntil(const QElapsedTimer& since, int ms) {
    const qint64 left = ms - since.elapsed();
    if (left > 0) QThread::msleep(left);
}

TEST(WaitDialog, StaysPaintedAndTurnsWhileTheTerminalTakesSecondsToAnswer) {
    ORV_REQUIRE_DESKTOP();
    Desktop& desktop = *TheDesktop();
    HostFolder host;
    host.install("OrvRegistros");
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "2", "--users", "2"}).exitCode, 0);
    Emulator::Options slow;
    // Each reply takes 4 s: the first call blocks the collection for that long.
    slow.extra = {"--delay-ms", "4000", "--proof-timeout-ms", "30000"};
    ASSERT_TRUE(emu.start(slow));
    host.writeTcpSettings(1, 1, emu.port());

    DesktopProgram program(host.programs() + "/OrvRegistros", {"01"}, host.programs(), desktop.environment());
    const QString dialog = desktop.waitForWindow("^Processando\\.\\.\\.$", 15000);
    ASSERT_FALSE(dialog.isEmpty()) << "no wait dialog; stderr: " << program.err().toStdString();
    QElapsedTimer shown;
    shown.start();

    QImage first;
    do {
        first = desktop.grab(dialog);
    } while (!painted(first) && shown.elapsed() < 200);
    EXPECT_TRUE(painted(first)) << "not painted within 200 ms: "
                                << Desktop::save(first, "wait-dialog-first").toStdString();

    for (int at : {1000, 3000}) {
        sleepUntil(shown, at);
        const QImage now = desktop.grab(dialog);
        EXPECT_TRUE(painted(now)) << "not painted after " << at
                                  << " ms: " << Desktop::save(now, QString("wait-dialog-%1ms").arg(at)).toStdString();
        EXPECT_TRUE(globeTurning(desktop, dialog)) << "the globe stands still after " << at << " ms";
        if (at == 1000) Desktop::save(now, "wait-dialog");
    }
    // Still inside the first call: the dialog did not wait for the terminal.
    EXPECT_LT(shown.elapsed(), 4000);

    // No frame of the window manager, so no close, minimise or maximise button;
    // a tool window, out of the task bar.
    EXPECT_EQ(desktop.property(dialog, "_NET_FRAME_EXTENTS"), "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0");
    EXPECT_TRUE(desktop.property(dialog, "_NET_WM_WINDOW_TYPE").contains("_NET_WM_WINDOW_TYPE_UTILITY"));
    EXPECT_EQ(desktop.geometry(dialog).size(), QSize(238, 78));

    // The closing box comes over the dialog, which stays painted behind it.
    const QString box = desktop.waitForWindow("^OrvRegistros$", 90000);
    ASSERT_FALSE(box.isEmpty()) << "no closing box; stderr: " << program.err().toStdString();
    QThread::msleep(300);
    const QImage screen = desktop.grabScreen();
    Desktop::save(screen, "orvregistros-closing-box");
    const QRect boxArea = desktop.geometry(box);
    const QRect dialogArea = desktop.geometry(dialog);
    const QRect strip(dialogArea.left() + 2, dialogArea.bottom() - 14, dialogArea.width() - 4, 10);
    if (!boxArea.intersects(strip)) {
        EXPECT_GT(ShareOfColour(screen.copy(strip), kDialogBackground), 0.5)
            << "the dialog behind the box is not painted";
    }
    // Wide enough for the program's name in the title bar with its buttons.
    EXPECT_GE(boxArea.width(), 260);
    Desktop::save(screen.copy(boxArea.united(dialogArea).adjusted(-20, -40, 20, 20)), "orvregistros-done");

    desktop.key(box, "Return");
    ASSERT_TRUE(program.finish(20000));
    EXPECT_EQ(program.exitCode(), 0) << program.err().toStdString();
    EXPECT_EQ(program.err(), QByteArray());
    EXPECT_EQ(host.readProgramFile("registros.txt").count("\r\n"), 2);
}

// OrvDigitais connects at start-up behind the same dialog.
TEST(WaitDialog, IsAliveWhileOrvDigitaisConnectsAtStartUp) {
    ORV_REQUIRE_DESKTOP();
    Desktop& desktop = *TheDesktop();
    HostFolder host;
    host.install("OrvDigitais");
    HostDb db(host, HostDbKind::SqliteFile, HostSchema::Older);
    ASSERT_TRUE(db.ok());
    Emulator emu;
    Emulator::Options slow;
    slow.extra = {"--delay-ms", "4000", "--proof-timeout-ms", "30000"};
    ASSERT_TRUE(emu.start(slow));
    host.writeTcpSettings(1, 1, emu.port());

    DesktopProgram program(host.programs() + "/OrvDigitais", {"01"}, host.programs(), desktop.environment());
    const QString dialog = desktop.waitForWindow("^Processando\\.\\.\\.$", 15000);
    ASSERT_FALSE(dialog.isEmpty()) << "no wait dialog; stderr: " << program.err().toStdString();
    QElapsedTimer shown;
    shown.start();
    for (int at : {1000, 3000}) {
        sleepUntil(shown, at);
        const QImage now = desktop.grab(dialog);
        EXPECT_TRUE(painted(now)) << "not painted after " << at << " ms: "
                                  << Desktop::save(now, QString("orvdigitais-wait-%1ms").arg(at)).toStdString();
        EXPECT_TRUE(globeTurning(desktop, dialog)) << "the globe stands still after " << at << " ms";
    }
    const QString window = desktop.waitForWindow("^Manutenção das digitais$", 60000);
    ASSERT_FALSE(window.isEmpty()) << "no window; stderr: " << program.err().toStdString();
    EXPECT_TRUE(desktop.windows("^Processando\\.\\.\\.$").isEmpty()) << "the wait dialog stays after the start";
    desktop.key(window, "alt+F4");
    EXPECT_TRUE(program.finish(60000));
}

} // namespace
} // namespace orv::test
