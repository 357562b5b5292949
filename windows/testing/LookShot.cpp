// What a person sees of the programs' windows, printed and saved as PNGs:
//   orv-lookshot SHOT_FOLDER
// Started as a program of the suite (the host's cfglan.ini in its parent
// folder), it shows OrvConfig's window, its log window and OrvConfig's
// question "Quer desistir?" through the programs' own message boxes, and
// prints the question's buttons ("button Sim") and every font family drawn
// ("font FAMILY"). The question is answered No.
#include "Application.h"
#include "Messages.h"
#include "Program.h"
#include "TerminalLink.h"
#include "Translation.h"
#include "frmConfig.h"
#include "frmLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPixmap>
#include <QSet>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>

using namespace orv;

namespace {

QString g_shots;

void save(QWidget& w, const QString& name) {
    if (!w.grab().save(g_shots + "/" + name + ".png", "PNG"))
        std::fprintf(stderr, "cannot write %s/%s.png\n", qPrintable(g_shots), qPrintable(name));
}

void printFonts() {
    QSet<QString> families;
    for (QWidget* w : QApplication::allWidgets())
        if (w->isVisible()) families.insert(QFontInfo(w->font()).family());
    for (const QString& f : families) std::printf("font %s\n", f.toUtf8().constData());
}

// Reads the box once it is up, then answers it.
void answerTheBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) {
        QTimer::singleShot(50, answerTheBox);
        return;
    }
    // Painted and placed by the window manager before anyone looks at it;
    // left up a while for a screenshot of the whole screen.
    QTimer::singleShot(500, box, [box] {
        for (QAbstractButton* b : box->buttons()) std::printf("button %s\n", b->text().toUtf8().constData());
        printFonts();
        std::printf("shown\n");
        std::fflush(stdout);
        save(*box, "box");
        QTimer::singleShot(1500, box, [box] { box->button(QMessageBox::No)->click(); });
    });
}

} // namespace

int main(int argc, char** argv) {
    return RunProgram(argc, argv, "OrvConfig", [] {
        const QStringList args = QCoreApplication::arguments();
        if (args.size() != 2) {
            std::fprintf(stderr, "usage: orv-lookshot SHOT_FOLDER\n");
            EndProgram(2);
        }
        g_shots = args[1];
        Translator translator = Translator::Load();
        UseLanguageOfWindows(translator);
        auto* form = new frmConfig(translator, CreateTerminalLink());
        form->show();
        auto* log = new frmLog(form);
        log->flxLog->setColumnCount(3);
        log->flxLog->setHorizontalHeaderLabels({"Data", "Hora", "Mensagem"});
        log->setModal(false);
        log->show();
        log->move(form->geometry().bottomLeft());
        QApplication::processEvents();
        save(*form, "form");
        save(*log, "log");
        QTimer::singleShot(0, answerTheBox);
        const int answer = MessageBox(translator.Translate("Quer desistir?"), IconQuestionYesNo);
        std::printf("answer %d\n", answer);
        form->close();
        log->close();
    });
}
