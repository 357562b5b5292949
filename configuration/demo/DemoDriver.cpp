// Drives OrvConfig's window without a display, for the demo: the program
// folder and command line are given, every box is printed (questions are
// answered No, as the erase's "Quer desistir?" wants to go on), and the steps
// come from the command line:
//   number N                    the terminal number field
//   tcp ADDRESS PORT PASSWORD   the TCP/IP fields (port and password as typed)
//   message TEXT                the standard message field
//   save                        Salvar: the settings file from the fields
//   send-message | clear-message
//   log                         the operation log window's rows, printed
//   screenshot FILE             the window as a PNG
// Exits non-zero when an error box was shown or a step failed.
#include "Messages.h"
#include "Program.h"
#include "KeepWindowsAlive.h"
#include "TerminalLink.h"
#include "Translation.h"
#include "frmConfig.h"
#include "frmLog.h"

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
    bool sawError = false;
    int show(const QString&, const QString& text, int icon) override {
        const bool question = (icon & 0x0F) == 4;
        const char* kind = icon == IconCritical      ? "error"
                           : question                ? "question"
                           : icon == IconExclamation ? "warning"
                                                     : "info";
        std::printf("  [%s] %s\n", kind, qPrintable(QString(text).replace("\r\n", " / ")));
        if (icon == IconCritical || icon == IconExclamation) sawError = true;
        return question ? AnswerNo : AnswerOk;
    }
};
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2 || args[0] == "--help") {
        std::printf("usage: orvconfig-demo PROGRAM_FOLDER COMMAND_LINE [step...]\n");
        return args.isEmpty() || args[0] != "--help" ? 2 : 0;
    }
    SetProgramName("OrvConfig");
    SetProgramFolder(args.takeFirst());
    SetCommandLine(args.takeFirst());
    QDir::setCurrent(ProgramFolder());
    PrintingBoxes boxes;
    SetMessageBoxes(&boxes);
    auto take = [&](int n) -> std::optional<QStringList> {
        if (args.size() < n) return std::nullopt;
        QStringList out = args.mid(0, n);
        args.erase(args.begin(), args.begin() + n);
        return out;
    };
    int status = 0;
    {
        frmConfig form(Translator::Load(), KeepWindowsAlive(CreateTerminalLink));
        std::printf("start-up\n");
        form.Form_Load(CommandLine());
        form.show();
        QCoreApplication::processEvents();
        while (!args.isEmpty() && status == 0) {
            const QString step = args.takeFirst();
            std::printf("%s\n", qPrintable(step));
            if (step == "number") {
                const auto v = take(1);
                if (!v) return 2;
                form.txtNrEquipamento->setText((*v)[0]);
            } else if (step == "tcp") {
                const auto v = take(3);
                if (!v) return 2;
                form.cboTipoCom->setCurrentIndex(1);
                form.cboTipoCom_Click();
                form.txtX->setText((*v)[0]);
                form.txtPorta->setText((*v)[1]);
                form.txtSenha->setText((*v)[2]);
            } else if (step == "message") {
                const auto v = take(1);
                if (!v) return 2;
                form.txtMensagem->setText((*v)[0]);
            } else if (step == "save") {
                form.cmdSALVAR_Click();
            } else if (step == "send-message") {
                form.cmdEnviar_Click();
            } else if (step == "clear-message") {
                form.cmdLimpar_Click();
            } else if (step == "log") {
                frmLog log(&form);
                if (!log.Form_Load()) {
                    std::fprintf(stderr, "the log window closed itself\n");
                    status = 1;
                }
                for (const QString& row : log.RowTexts()) std::printf("  %s\n", qPrintable(row));
            } else if (step == "screenshot") {
                const auto v = take(1);
                if (!v) return 2;
                QCoreApplication::processEvents();
                if (!form.grab().save((*v)[0], "PNG")) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable((*v)[0]));
                    status = 1;
                } else {
                    std::printf("  written %s\n", qPrintable((*v)[0]));
                }
            } else {
                std::fprintf(stderr, "unknown step %s\n", qPrintable(step));
                return 2;
            }
            QCoreApplication::processEvents();
        }
    }
    SetMessageBoxes(nullptr);
    return status ? status : boxes.sawError ? 1 : 0;
}
