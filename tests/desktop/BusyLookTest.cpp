// A window looks busy for as long as it is, on a real desktop: OrvEnvio's
// links while an action runs and until a slow terminal is released after the
// closing box, and the wait dialog's count of the records come so far.
#include "DesktopFixture.h"
#include "Emulator.h"
#include "FormWidgets.h"
#include "HostFolder.h"
#include "ResponsiveTerminal.h"
#include "ScriptedTerminal.h"
#include "WaitDialog.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace orv::test {
namespace {

// Pixels of `image` near `colour`, a little tolerance for antialiasing.
int near(const QImage& image, QColor colour, int tolerance = 40) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                tolerance)
                ++n;
        }
    return n;
}

// OrvEnvio's three links, in its window's image: the white panel's text.
QImage linkArea(const QImage& window) { return window.copy(30, 76, 240, 68); }

TEST(BusyLook, OrvEnviosLinksLookDisabledUntilTheSlowTerminalIsReleased) {
    ORV_REQUIRE_DESKTOP();
    Desktop& desktop = *TheDesktop();
    HostFolder host;
    host.install("OrvEnvio");
    host.writeParentFile("conexao_db.ini", "");
    Emulator emu;
    Emulator::Options slow;
    // Every answer takes this long: releasing the terminal after the box
    // (enable, close) takes a few of them.
    constexpr int kDelayMs = 1200;
    slow.extra = {"--delay-ms", QString::number(kDelayMs), "--proof-timeout-ms", "30000"};
    ASSERT_TRUE(emu.start(slow));
    host.writeTcpSettings(1, 1, emu.port());

    DesktopProgram program(host.programs() + "/OrvEnvio", {"01"}, host.programs(), desktop.environment());
    const QString window = desktop.waitForWindow("^Envio de dados$", 20000);
    ASSERT_FALSE(window.isEmpty()) << "no window; stderr: " << program.err().toStdString();
    QThread::msleep(500);
    const QRect area = desktop.geometry(window);
    const QImage idle = desktop.grab(window);
    ASSERT_GT(near(linkArea(idle), kLinkText), 100) << Desktop::save(idle, "orvenvio-idle").toStdString();

    // The clock's link: its text starts at (32, 80) of the window.
    desktop.click(area.x() + 60, area.y() + 86);
    QThread::msleep(kDelayMs / 2);
    const QImage working = desktop.grab(window);
    EXPECT_EQ(near(linkArea(working), kLinkText), 0)
        << "a link looks clickable while the action runs: " << Desktop::save(working, "orvenvio-working").toStdString();
    EXPECT_GT(near(linkArea(working), kLinkDisabledText), 50);
    Desktop::save(working, "orvenvio-working");

    const QString box = desktop.waitForWindow("^OrvEnvio$", 60000);
    ASSERT_FALSE(box.isEmpty()) << "no closing box; stderr: " << program.err().toStdString();
    QThread::msleep(300);
    Desktop::save(desktop.grabScreen().copy(area.united(desktop.geometry(box)).adjusted(-20, -40, 20, 20)),
                  "orvenvio-closing-box");
    desktop.key(box, "Return");
    QElapsedTimer sinceBox;
    sinceBox.start();

    // Until the terminal is released the window must not look idle; once it
    // does, it answers a click again.
    QImage last;
    qint64 busyFor = -1;
    while (sinceBox.elapsed() < 30000) {
        last = desktop.grab(window);
        if (!last.isNull() && near(linkArea(last), kLinkText) > 100) {
            busyFor = sinceBox.elapsed();
            break;
        }
        if (sinceBox.elapsed() > 200 && sinceBox.elapsed() < 400) Desktop::save(last, "orvenvio-after-box");
        QThread::msleep(50);
    }
    ASSERT_GE(busyFor, 0) << "the links never came back: " << Desktop::save(last, "orvenvio-stuck").toStdString();
    // Enabling and closing each wait for the terminal's answer.
    EXPECT_GE(busyFor, kDelayMs) << "the window looked idle while the terminal was still being released";
    EXPECT_TRUE(desktop.windows("^OrvEnvio$").isEmpty());
    std::printf("links busy for %lld ms after the box (answers take %d ms)\n", static_cast<long long>(busyFor),
                kDelayMs);

    // A little aside: a second click where the pointer rests is not seen as one.
    desktop.click(area.x() + 70, area.y() + 86);
    EXPECT_FALSE(desktop.waitForWindow("^OrvEnvio$", 60000).isEmpty()) << "the link does not answer any more";
    desktop.key(desktop.waitForWindow("^OrvEnvio$", 1000), "Return");
    QThread::msleep(4 * kDelayMs);
    desktop.key(window, "alt+F4");
    EXPECT_TRUE(program.finish(20000));
}

// The count under "Processando..." while a long list comes, as a person sees
// it: the dialog painted, the second line in the text colour.
TEST(BusyLook, TheWaitDialogCountsTheRecordsAsTheyCome) {
    ORV_REQUIRE_DESKTOP();
    Desktop& desktop = *TheDesktop();
    ResponsiveTerminal terminal([] {
        auto t = std::make_unique<ScriptedTerminal>();
        t->onCall = [t = t.get()](const QString& op) {
            if (op != "LoadPunchRecords") return;
            for (uint64_t records = 4096; records <= 20480; records += 4096) {
                t->progress(TerminalControl::OpLoadPunchRecords, records);
                QThread::msleep(400);
            }
        };
        return std::unique_ptr<TerminalControl>(std::move(t));
    });
    frmAGUARDE& dialog = WaitDialog();
    dialog.Mensagem("Processando...");
    WaitDialogProgress progress(terminal);
    const QSize designSize = dialog.size();

    QImage during;
    QString text;
    QTimer::singleShot(1000, [&] {
        during = desktop.grab(desktop.waitForWindow("^Processando\\.\\.\\.$", 1000));
        text = dialog.lblCount->text();
    });
    EXPECT_TRUE(terminal.OpenConnection(1));
    EXPECT_TRUE(terminal.LoadPunchRecords(1));
    ASSERT_FALSE(during.isNull());
    Desktop::save(during, "wait-dialog-count");
    EXPECT_TRUE(QRegularExpression("^\\d{1,2}\\.\\d{3} registros$").match(text).hasMatch()) << text.toStdString();
    EXPECT_EQ(dialog.size(), designSize);
    // The line under the title: text-coloured pixels in the dialog's lower part.
    const QImage lower = during.copy(50, during.height() - 22, during.width() - 60, 18);
    EXPECT_GT(near(lower, kFormText, 60), 20) << "no count line on screen";
    EXPECT_GT(near(during, kFormBackground, 12), during.width() * during.height() / 2);
    EXPECT_EQ(dialog.lblCount->text(), "20.480 registros");
    UnloadWaitDialog();
}

} // namespace
} // namespace orv::test
