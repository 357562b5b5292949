// Loads OrvConfig's window from a program folder and a command line, as the
// program does, and writes it to a PNG instead of waiting for a user:
//   orvconfig-shot PROGRAM_FOLDER COMMAND_LINE FILE.png
// Every message box is printed and answered with its default.
#include "Messages.h"
#include "Program.h"
#include "TerminalLink.h"
#include "Translation.h"
#include "frmConfig.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <cstdio>

using namespace orv;

namespace {
class PrintingBoxes : public MessageBoxes {
public:
    int show(const QString&, const QString& text, int icon) override {
        std::printf("  [box %d] %s\n", icon, qPrintable(text));
        return (icon & 0x0F) == 4 ? AnswerNo : AnswerOk;
    }
};
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: orvconfig-shot PROGRAM_FOLDER COMMAND_LINE FILE.png\n");
        return 2;
    }
    SetProgramName("OrvConfig");
    SetProgramFolder(args[0]);
    SetCommandLine(args[1]);
    QDir::setCurrent(ProgramFolder());
    PrintingBoxes boxes;
    SetMessageBoxes(&boxes);
    frmConfig form(Translator::Load(), CreateTerminalLink());
    try {
        form.Form_Load(CommandLine());
    } catch (const ProgramExit& e) {
        std::fprintf(stderr, "the program ended (%d)\n", e.status);
        return e.status ? e.status : 1;
    }
    form.show();
    QCoreApplication::processEvents();
    // What the window shows, so a test can check it loaded the file.
    std::printf("terminal %s type %d address %s rate %d port %s\n", qPrintable(form.txtNrEquipamento->text()),
                form.cboTipoCom->currentIndex(), qPrintable(form.txtX->text()), form.cboBaudRate->currentIndex(),
                qPrintable(form.txtPorta->text()));
    if (!form.grab().save(args[2], "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[2]));
        return 1;
    }
    return 0;
}
