#include "Messages.h"

#include "HostFiles.h"
#include "Program.h"
#include "Translation.h"

#include <QDateTime>
#include <cstdio>

namespace orv {

namespace {
MessageBoxes* g_boxes = nullptr;
MessageBoxes* g_windowBoxes = nullptr;
} // namespace

void SetMessageBoxes(MessageBoxes* boxes) { g_boxes = boxes; }
void SetWindowMessageBoxes(MessageBoxes* boxes) { g_windowBoxes = boxes; }

// Critical boxes report errors: a run that showed one did not succeed.
static void noteFailure(int icon) {
    if ((icon & 0x70) == IconCritical) MarkRunFailed();
}

int MessageBox(const QString& text, int icon) {
    noteFailure(icon);
    MessageBoxes* boxes = g_boxes ? g_boxes : g_windowBoxes;
    if (!boxes) {
        // Nobody could answer a box (no display, a tool without windows): keep
        // the text on standard error and take the default answer rather than
        // wait forever.
        std::fprintf(stderr, "%s: %s\n", qPrintable(ProgramName()), qPrintable(text));
        return (icon & 0x0F) == 4 ? AnswerNo : AnswerOk;
    }
    return boxes->show(ProgramName(), text, icon);
}

int AskYesNoToAll(const QString& text) {
    MessageBoxes* boxes = g_boxes ? g_boxes : g_windowBoxes;
    if (!boxes) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(ProgramName()), qPrintable(text));
        return AnswerNo;
    }
    return boxes->show(ProgramName(), text, IconQuestionYesNoToAll);
}

QString RunLogPath() { return ProgramFolder() + "/Log-orvel.txt"; }

void WriteRunLog(const QString& text) {
    const QDateTime now = QDateTime::currentDateTime();
    const QString line = now.toString("dd/MM/yyyy") + " - " + now.toString("HH:mm") + " - " + text;
    QString error;
    if (!AppendHostLines(RunLogPath(), {line}, &error)) {
        std::fprintf(stderr, "%s: run log not written (%s): %s\n", qPrintable(ProgramName()), qPrintable(error),
                     qPrintable(line));
        MarkRunFailed();
    }
}

Messages::Messages(bool silentMode, Translator translator)
    : silentMode_(silentMode), translator_(std::move(translator)) {}

void Messages::ShowMessage(const QString& text, int icon) const {
    noteFailure(icon);
    if (silentMode_)
        WriteRunLog(text);
    else
        MessageBox(text, icon);
}

} // namespace orv
