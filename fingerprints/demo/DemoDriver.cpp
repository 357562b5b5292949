// Drives OrvDigitais' window without a display, for the demo: the program
// folder is given, every question is answered Yes, every box is printed, and
// the steps come from the command line:
//   refresh                 Atualizar (reads the terminal list)
//   mark-terminal ID...     marks terminal-list rows by identifier (all: every row)
//   mark-host ID...         the same on the host list
//   save | send | delete-host | delete-terminal
//   print                   both lists as text
//   screenshot FILE         the window as a PNG
// Exits non-zero when the program ended, an error box was shown or a step failed.
#include "TerminalLink.h"
#include "KeepWindowsAlive.h"
#include "FingerprintList.h"
#include "Identifier.h"
#include "Messages.h"
#include "Program.h"
#include "WaitDialog.h"
#include "frmManutDig.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

using namespace orv;

namespace {
// Receives the program's boxes once main has installed it, so a run needs nobody to press a
// button.
class PrintingBoxes : public MessageBoxes {
public:
    bool sawError = false;
    int show(const QString&, const QString& text, int icon) override {
        // The low four bits of `icon` carry the button set and are compared apart from the picture
        // bits.
        const bool question = (icon & 0x0F) == 4 || (icon & 0x0F) == ButtonsYesNoToAll;
        const char* kind = icon == IconCritical      ? "error"
                           : question                ? "question"
                           : icon == IconExclamation ? "warning"
                                                     : "info";
        std::printf("  [%s] %s\n", kind, qPrintable(QString(text).replace("\r\n", " / ")));
        // Does not stop the run; main turns it into exit status 1 at the end.
        if (icon == IconCritical) sawError = true;
        // A question with "to all" buttons gets a plain Yes as well, so a save over several stored
        // templates asks, and prints, once for each.
        return question ? AnswerYes : AnswerOk;
    }
};

void Print(const char* caption, const FingerprintList& list) {
    std::printf("%s (%d rows):\n", caption, list.dataRowCount());
    std::printf("  %-22s %-30s %s\n", qPrintable(list.headerText(0)), qPrintable(list.headerText(1)), "marked");
    for (int i = 1; i <= list.dataRowCount(); ++i)
        std::printf("  %-22s %-30s %s\n", qPrintable(list.row(i).identifier), qPrintable(list.row(i).name),
                    list.isMarked(i) ? "yes" : "");
}

// Compares parsed identifiers, not texts. The inner loop runs on after a hit, so an employee with
// several rows gets all of them marked. Marks made before an unknown identifier stay set, but main
// ends the run then.
bool Mark(FingerprintList& list, const QStringList& ids) {
    if (ids == QStringList{"all"}) {
        MarkAll(list, true);
        return true;
    }
    for (const QString& id : ids) {
        bool found = false;
        for (int i = 1; i <= list.dataRowCount(); ++i)
            if (ParseIdentifier(list.row(i).identifier).key() == ParseIdentifier(id).key()) {
                list.setMarked(i, true);
                found = true;
            }
        if (!found) {
            std::fprintf(stderr, "no row with identifier %s\n", qPrintable(id));
            return false;
        }
    }
    list.spreadMarks();
    return true;
}
} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed. A value set
    // by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Taken from the application object, which has already removed the options Qt itself
    // understands.
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2 || args[0] == "--help") {
        std::printf("usage: orvdigitais-demo PROGRAM_FOLDER TERMINAL_NUMBER [step...]\n");
        // Status 0 for a requested help text, 2 for missing arguments; the isEmpty test keeps
        // args[0] from being read on an empty list.
        return args.isEmpty() || args[0] != "--help" ? 2 : 0;
    }
    SetProgramName("OrvDigitais");
    // Folder and command line must be set before the form is built, because its settings file is
    // derived from both.
    SetProgramFolder(args.takeFirst());
    SetCommandLine(args.takeFirst());
    // Relative paths, such as the screenshot's file name, are resolved against the program folder
    // from here on.
    QDir::setCurrent(ProgramFolder());
    PrintingBoxes boxes;
    SetMessageBoxes(&boxes);
    frmManutDig form(SettingsFileFor(CommandLine(), ProgramFolder()), Messages(false, Translator::Load()),
                     KeepWindowsAlive(CreateTerminalLink));
    // Covers start-up as well as the steps, since a ProgramExit can end either.
    try {
        std::printf("start-up\n");
        form.Form_Load();
        form.show();
        QCoreApplication::processEvents();
        while (!args.isEmpty()) {
            const QString step = args.takeFirst();
            // Operands are the following arguments that start with a digit, or the word all:
            // `mark-host 12 40 save` marks 12 and 40, and save is the next step.
            QStringList operands;
            while (!args.isEmpty() && (args.front()[0].isDigit() || args.front() == "all"))
                operands << args.takeFirst();
            std::printf("%s %s\n", qPrintable(step), qPrintable(operands.join(' ')));
            if (step == "refresh")
                form.cmdAtualizar_Click();
            else if (step == "mark-terminal") {
                if (!Mark(form.terminalList, operands)) return 1;
            } else if (step == "mark-host") {
                if (!Mark(form.hostList, operands)) return 1;
            } else if (step == "save")
                form.cmdSALVAR_Click();
            else if (step == "send")
                form.cmdENVIAR_Click();
            else if (step == "delete-host")
                form.cmdApagarDoSistema_Click();
            else if (step == "delete-terminal")
                form.cmdApagarDoEquipamento_Click();
            else if (step == "print") {
                Print("host list", form.hostList);
                Print("terminal list", form.terminalList);
            } else if (step == "screenshot" && !args.isEmpty()) {
                // Lets pending layout and paint events finish before the window is grabbed.
                QCoreApplication::processEvents();
                const QString file = args.takeFirst();
                if (!form.grab().save(file, "PNG")) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    return 1;
                }
                std::printf("  written %s\n", qPrintable(file));
            } else {
                std::fprintf(stderr, "unknown step %s\n", qPrintable(step));
                return 2;
            }
            // Handles what the step left in the event queue before the next one starts.
            QCoreApplication::processEvents();
        }
    } catch (const ProgramExit& e) {
        std::fprintf(stderr, "the program ended (%d)\n", e.status);
        // A program that ended with status 0 still cut the steps short, so it is reported as 1.
        return e.status ? e.status : 1;
    }
    form.Form_Unload();
    UnloadWaitDialog();
    // Taken back after the form was unloaded, while `boxes` still exists.
    SetMessageBoxes(nullptr);
    return boxes.sawError ? 1 : 0;
}
