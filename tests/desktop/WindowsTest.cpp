// The programs' windows under a real window manager: what the manager offers
// for each, the message boxes in the host's language, and a terminal call that
// blocks while someone clicks.
#include "Application.h"
#include "DesktopFixture.h"
#include "Emulator.h"
#include "HostDb.h"
#include "HostFolder.h"
#include "Messages.h"
#include "Program.h"
#include "ResponsiveTerminal.h"
#include "ScriptedTerminal.h"
#include "Translation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QWindow>

namespace orv::test {
namespace {

void waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && !t.hasExpired(timeoutMs)) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

struct ProgramWindow {
    const char* program;
    QStringList args;
    const char* title; // the window's caption, a regular expression
    const char* screenshot;
    bool terminal; // connects at start-up
    bool database; // opens the host database at start-up
};

class FixedWindows : public testing::TestWithParam<ProgramWindow> {};

// A fixed-size window: the manager offers neither maximising nor resizing,
// and the window asks for one size only.
TEST_P(FixedWindows, OfferNeitherMaximiseNorResize) {
    ORV_REQUIRE_DESKTOP();
    const ProgramWindow& w = GetParam();
    Desktop& desktop = *TheDesktop();
    HostFolder host;
    host.install(w.program);
    Emulator emu;
    if (w.terminal) {
        ASSERT_EQ(emu.cli("seed", {"--users", "3", "--templates", "2"}).exitCode, 0);
        ASSERT_TRUE(emu.start());
    }
    host.writeTcpSettings(1, 1, w.terminal ? emu.port() : 1);
    std::unique_ptr<HostDb> db;
    if (w.database) {
        db = std::make_unique<HostDb>(host, HostDbKind::SqliteFile, HostSchema::Older);
        ASSERT_TRUE(db->ok());
    } else {
        host.writeParentFile("conexao_db.ini", "");
    }

    DesktopProgram program(host.programs() + "/" + w.program, w.args, host.programs(), desktop.environment());
    const QString window = desktop.waitForWindow(w.title, 20000);
    ASSERT_FALSE(window.isEmpty()) << w.program << " showed no window; stderr: " << program.err().toStdString();
    QThread::msleep(500); // the lists and texts of a window filled at start-up
    const QRect area = desktop.geometry(window);
    Desktop::save(desktop.grabScreen().copy(area.adjusted(-1, -21, 1, 1)), w.screenshot);

    const QString actions = desktop.property(window, "_NET_WM_ALLOWED_ACTIONS");
    ASSERT_TRUE(actions.contains("_NET_WM_ACTION_CLOSE")) << actions.toStdString();
    EXPECT_FALSE(actions.contains("MAXIMIZE")) << actions.toStdString();
    EXPECT_FALSE(actions.contains("_NET_WM_ACTION_RESIZE")) << actions.toStdString();
    const QString hints = desktop.property(window, "WM_NORMAL_HINTS");
    const QRegularExpression minimum("minimum size: (\\d+) by (\\d+)"), maximum("maximum size: (\\d+) by (\\d+)");
    const auto lo = minimum.match(hints), hi = maximum.match(hints);
    ASSERT_TRUE(lo.hasMatch() && hi.hasMatch()) << hints.toStdString();
    EXPECT_EQ(lo.captured(0).mid(8), hi.captured(0).mid(8));
    EXPECT_EQ(QSize(lo.captured(1).toInt(), lo.captured(2).toInt()), area.size());

    // Closed through the window manager, the program ends.
    desktop.key(window, "alt+F4");
    EXPECT_TRUE(program.finish(15000)) << w.program << " still runs after its window was closed";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FixedWindows,
    testing::Values(ProgramWindow{"OrvEnvio", {"01"}, "^Envio de dados$", "orvenvio", false, false},
                    ProgramWindow{"OrvConfig", {"1"}, "^Configurações do coletor$", "orvconfig", false, false},
                    ProgramWindow{"OrvDigitais", {"01"}, "^Manutenção das digitais$", "orvdigitais", true, true}),
    [](const testing::TestParamInfo<ProgramWindow>& info) { return std::string(info.param.program); });

// Qt's own texts of a box: the buttons read in the host's language.
struct BoxLanguage {
    const char* setting; // cfglan.ini
    const char* yes;
    const char* no;
    const char* ok;
    const char* fileButtons; // the file dialog's, "|" between them
};

class BoxButtons : public testing::TestWithParam<BoxLanguage> {
protected:
    void SetUp() override {
        // The real boxes, nothing recording in between.
        SetMessageBoxes(nullptr);
        UseWindowMessageBoxes();
    }
    void TearDown() override {
        SetMessageBoxes(nullptr);
        UseLanguageOfWindows(Translator());
        DropQtTexts();
        SetProgramName("OrvDesktopTests");
    }
};

// Shows a real box (no recording in between) and reads its buttons.
QStringList buttonsOf(const QString& text, int icon, int* answer, QSize* size, const char* screenshot) {
    QStringList texts;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        waitFor(
            [&] {
                box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                return box && box->windowHandle() && box->windowHandle()->isExposed();
            },
            10000);
        if (!box) return;
        for (QAbstractButton* b : box->buttons()) texts << b->text().remove('&');
        *size = box->frameGeometry().size();
        QThread::msleep(200);
        QCoreApplication::processEvents();
        const QRect frame = box->frameGeometry();
        if (screenshot) Desktop::save(TheDesktop()->grabScreen().copy(frame.adjusted(-2, -2, 2, 2)), screenshot);
        // The last button: No for a question, OK otherwise.
        box->buttons().last()->click();
    });
    *answer = MessageBox(text, icon);
    return texts;
}

TEST_P(BoxButtons, ReadInTheHostsLanguage) {
    ORV_REQUIRE_DESKTOP();
    const BoxLanguage& lang = GetParam();
    HostFolder host;
    host.writeParentFile("cfglan.ini", QByteArray(lang.setting) + "\r\n");
    SetProgramFolder(host.programs());
    SetProgramName("OrvRegistros");
    UseLanguageOfWindows(Translator::Load());

    int answer = 0;
    QSize size;
    const QString questionShot = QString("box-question-%1").arg(lang.setting);
    const QStringList question =
        buttonsOf("Quer desistir?", IconQuestionYesNo, &answer, &size, questionShot.toUtf8().constData());
    QStringList expected{QString::fromUtf8(lang.yes), QString::fromUtf8(lang.no)};
    EXPECT_EQ(question, expected);
    EXPECT_EQ(answer, AnswerNo);

    const QString shot = QString("box-language-%1").arg(lang.setting);
    const QStringList information =
        buttonsOf(QString::fromUtf8("Processo concluído"), IconInformation, &answer, &size, shot.toUtf8().constData());
    EXPECT_EQ(information, QStringList{QString::fromUtf8(lang.ok)});
    EXPECT_EQ(answer, AnswerOk);
    // Room for the title as the manager draws it, beside its three buttons.
    QFont bold = QApplication::font();
    bold.setBold(true);
    EXPECT_GT(size.width(), QFontMetrics(bold).horizontalAdvance("OrvRegistros") + 3 * 20 + 40);
}

// The file dialog's own buttons follow the language too.
TEST_P(BoxButtons, FileDialogReadsInTheHostsLanguage) {
    ORV_REQUIRE_DESKTOP();
    const BoxLanguage& lang = GetParam();
    HostFolder host;
    host.writeParentFile("cfglan.ini", QByteArray(lang.setting) + "\r\n");
    SetProgramFolder(host.programs());
    UseLanguageOfWindows(Translator::Load());
    QFileDialog dialog(nullptr, "Abrir", host.programs(), "*.cfg");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    waitFor([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }, 5000);
    QStringList texts;
    for (QDialogButtonBox* box : dialog.findChildren<QDialogButtonBox*>())
        for (QAbstractButton* b : box->buttons()) texts << b->text().remove('&');
    EXPECT_EQ(texts, QString::fromUtf8(lang.fileButtons).split('|'));
    if (std::string(lang.setting) == "0") {
        QThread::msleep(200);
        QCoreApplication::processEvents();
        Desktop::save(TheDesktop()->grabScreen().copy(dialog.frameGeometry().adjusted(-2, -2, 2, 2)), "file-dialog-pt");
    }
    dialog.reject();
}

INSTANTIATE_TEST_SUITE_P(Languages, BoxButtons,
                         testing::Values(BoxLanguage{"0", "Sim", "Não", "OK", "Abrir|Cancelar"},
                                         BoxLanguage{"1", "Yes", "No", "OK", "Open|Cancel"},
                                         BoxLanguage{"2", "Sí", "No", "Aceptar", "Abrir|Cancelar"}),
                         [](const testing::TestParamInfo<BoxLanguage>& info) {
                             return std::string("setting") + info.param.setting;
                         });

// A click while a terminal call blocks: the window keeps running its timers,
// and the click is dropped rather than run in the middle of the program's own
// call (or after it, as an action nobody asked for any more). Once the call
// is back the window answers clicks again.
TEST(BlockedCall, DropsClicksMadeWhileTheCallRuns) {
    ORV_REQUIRE_DESKTOP();
    Desktop& desktop = *TheDesktop();
    QPushButton button("Fechar");
    button.setWindowTitle("Blocked call");
    button.resize(200, 80);
    button.show();
    waitFor([&] { return button.windowHandle()->isExposed(); }, 5000);
    QThread::msleep(300);
    QCoreApplication::processEvents();
    const QPoint centre = button.mapToGlobal(button.rect().center());

    int clicks = 0, ticks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    ResponsiveTerminal terminal([&] {
        auto t = std::make_unique<ScriptedTerminal>();
        t->onCall = [&](const QString& op) {
            if (op != "OpenConnection") return;
            // A real click through the X server, then the terminal takes its time.
            desktop.click(centre.x(), centre.y());
            QThread::msleep(600);
        };
        return std::unique_ptr<TerminalControl>(std::move(t));
    });
    timer.start(20);
    EXPECT_TRUE(terminal.OpenConnection(1));
    timer.stop();
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(clicks, 0) << "a click ran during the call";
    waitFor([] { return false; }, 300);
    EXPECT_EQ(clicks, 0) << "a click made during the call ran after it";

    desktop.click(centre.x() + 5, centre.y());
    waitFor([&] { return clicks > 0; }, 3000);
    EXPECT_EQ(clicks, 1) << "the window does not answer after the call";
}

} // namespace
} // namespace orv::test
