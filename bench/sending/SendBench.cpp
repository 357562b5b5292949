// Times OrvEnvio's two uploads, employees then messages, from a prepared
// programs folder against a terminal that is already serving.
//   bench_sending PROGRAMS_FOLDER
// Prints one line per upload: its name, the seconds it took, the boxes shown.
#include "Messages.h"
#include "Program.h"
#include "TerminalLink.h"
#include "frmEnvio.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>

namespace {
struct Boxes : orv::MessageBoxes {
    QStringList texts;
    int show(const QString&, const QString& text, int) override {
        texts << text;
        return orv::AnswerOk;
    }
};
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_sending PROGRAMS_FOLDER\n");
        return 2;
    }
    orv::SetProgramFolder(QString::fromLocal8Bit(argv[1]));
    orv::SetProgramName("OrvEnvio");
    Boxes boxes;
    orv::SetMessageBoxes(&boxes);
    int status = 0;
    try {
        orv::frmEnvio form(orv::envio::ReadStart("01"), orv::CreateTerminalLink());
        form.Form_Load();
        struct Step {
            const char* name;
            void (orv::frmEnvio::*click)();
        } steps[] = {{"employees", &orv::frmEnvio::lblFUN_Click}, {"messages", &orv::frmEnvio::lblMSG_Click}};
        for (const Step& s : steps) {
            boxes.texts.clear();
            QElapsedTimer t;
            t.start();
            (form.*s.click)();
            const double seconds = double(t.nsecsElapsed()) / 1e9;
            std::printf("%-10s %8.3f s  %s\n", s.name, seconds, qPrintable(boxes.texts.join(" | ")));
            if (boxes.texts != QStringList{"Processo concluído"}) status = 1;
        }
    } catch (const orv::ProgramExit& e) {
        std::fprintf(stderr, "ended: %s\n", qPrintable(boxes.texts.join(" | ")));
        status = e.status ? e.status : 1;
    }
    orv::SetMessageBoxes(nullptr);
    return status;
}
