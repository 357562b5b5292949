// The wait dialog's second line: how many records of a long list have come,
// updated while the call blocks, gone with the dialog.
#include "ResponsiveTerminal.h"
#include "ScriptedTerminal.h"
#include "WaitDialog.h"

#include <QLabel>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

namespace orv {
namespace {

using test::ScriptedTerminal;

class WaitDialogCount : public ::testing::Test {
protected:
    void TearDown() override { UnloadWaitDialog(); }
    // What the count line showed, each time it changed.
    QStringList seen;
    void sample() {
        if (!WaitDialogLoaded()) return;
        const QLabel* count = WaitDialog().lblCount;
        const QString now = count->isVisible() ? count->text() : QString("(hidden)");
        if (seen.isEmpty() || seen.last() != now) seen << now;
    }
};

TEST_F(WaitDialogCount, ShowsTheRecordsComeSoFarWhileTheListComes) {
    ResponsiveTerminal wrapped([] {
        auto t = std::make_unique<ScriptedTerminal>();
        t->onCall = [t = t.get()](const QString& op) {
            if (op == "LoadPunchRecords") {
                for (uint64_t records : {1000, 1234}) {
                    t->progress(TerminalControl::OpLoadPunchRecords, records);
                    QThread::msleep(120);
                }
            } else if (op == "SetClock") {
                // Signs of life of a call that is no list: no count to show.
                t->progress(TerminalControl::OpSetClock, 0);
                QThread::msleep(120);
            }
        };
        return std::unique_ptr<TerminalControl>(std::move(t));
    });
    WaitDialog().Mensagem("Processando...");
    const QSize designSize = WaitDialog().size();
    WaitDialogProgress progress(wrapped);
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { sample(); });
    sampler.start(10);
    sample();

    EXPECT_TRUE(wrapped.OpenConnection(1));
    EXPECT_TRUE(wrapped.SetClock(1, 2026, 3, 5, 14, 7, 0));
    EXPECT_EQ(seen, QStringList{"(hidden)"});
    EXPECT_TRUE(wrapped.LoadPunchRecords(1));
    EXPECT_EQ(seen, (QStringList{"(hidden)", "1.000 registros", "1.234 registros"}));

    // Under the text, inside the dialog, which needed no more room for it.
    const frmAGUARDE& dialog = WaitDialog();
    EXPECT_GT(dialog.lblCount->y(), dialog.lblTITULO->geometry().bottom());
    EXPECT_EQ(dialog.lblCount->x(), dialog.lblTITULO->x());
    EXPECT_TRUE(dialog.client()->rect().contains(dialog.lblCount->geometry()));
    EXPECT_EQ(dialog.size(), designSize);

    // Gone with the dialog: the next one starts without a count.
    UnloadWaitDialog();
    WaitDialog().Mensagem("Processando...");
    seen.clear();
    sample();
    EXPECT_EQ(seen, QStringList{"(hidden)"});
}

TEST_F(WaitDialogCount, GrowsOnlyAsMuchAsTheLineNeeds) {
    frmAGUARDE& dialog = WaitDialog();
    dialog.Mensagem("Processando...");
    const QSize designSize = dialog.size();
    // A desktop with large fonts.
    QFont large = dialog.lblCount->font();
    large.setPixelSize(40);
    dialog.lblCount->setFont(large);
    dialog.ShowRecordCount(5);
    EXPECT_EQ(dialog.lblCount->text(), "5 registros");
    EXPECT_GT(dialog.size().height(), designSize.height());
    EXPECT_TRUE(dialog.client()->rect().contains(dialog.lblCount->geometry()));
    EXPECT_LE(dialog.client()->height() - dialog.lblCount->geometry().bottom(), 8);
    // Only as wide as before while the line fits; wider when it does not.
    if (dialog.lblCount->geometry().right() + 8 < designSize.width()) {
        EXPECT_EQ(dialog.size().width(), designSize.width());
    }
    dialog.ShowRecordCount(18446744073709551615ull);
    EXPECT_TRUE(dialog.client()->rect().contains(dialog.lblCount->geometry()));
    EXPECT_GT(dialog.size().width(), designSize.width());
    EXPECT_LE(dialog.client()->width() - dialog.lblCount->geometry().right(), 12);
}

TEST_F(WaitDialogCount, InTheDialogsLanguage) {
    UnloadWaitDialog();
    frmAGUARDE& dialog = WaitDialog(Translator(1));
    dialog.Mensagem("Processing...");
    dialog.ShowRecordCount(4194304);
    EXPECT_EQ(dialog.lblCount->text(), "4,194,304 records");
    dialog.ShowRecordCount(1);
    EXPECT_EQ(dialog.lblCount->text(), "1 record");
}

// A driver without the wrapper (the maker's control on a thread of its own)
// reports from that thread: the count reaches the dialog on the window's.
TEST_F(WaitDialogCount, AReportFromAnotherThreadIsHandedToTheWindowThread) {
    ScriptedTerminal terminal;
    WaitDialog().Mensagem("Processando...");
    {
        WaitDialogProgress progress(terminal);
        ASSERT_TRUE(terminal.progressListener);
        std::thread control([&] { terminal.progress(TerminalControl::OpLoadUserList, 32767); });
        control.join();
        EXPECT_TRUE(QTest::qWaitFor([&] { return WaitDialog().lblCount->isVisible(); }, 2000));
        EXPECT_EQ(WaitDialog().lblCount->text(), "32.767 registros");
    }
    // Its end stops the reports.
    EXPECT_FALSE(terminal.progressListener);
}

} // namespace
} // namespace orv
