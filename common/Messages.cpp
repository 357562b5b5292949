#include "Messages.h"

#include "HostFiles.h"
#include "Program.h"

#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <cstdio>

namespace orv {

bool SilentMode = false;

namespace {
// A window manager cuts a title that does not fit beside its buttons ("OrvR…
// stros"): a box is made wide enough for its title as the manager draws it,
// with room for the frame's icon and buttons.
int widthForTitle(const QString& title) {
    QFont font = QApplication::font();
    font.setBold(true);
    constexpr int kFrameButtons = 160;
    return QFontMetrics(font).horizontalAdvance(title) * 5 / 4 + kFrameButtons;
}

class QtMessageBoxes : public MessageBoxes {
public:
    int show(const QString& title, const QString& text, int icon) override {
        QMessageBox box;
        box.setWindowTitle(title);
        box.setText(text);
        switch (icon & 0x70) {
        case 16: box.setIcon(QMessageBox::Critical); break;
        case 32: box.setIcon(QMessageBox::Question); break;
        case 48: box.setIcon(QMessageBox::Warning); break;
        case 64: box.setIcon(QMessageBox::Information); break;
        default: break;
        }
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
            grid->addItem(new QSpacerItem(widthForTitle(title), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                          grid->rowCount(), 0, 1, grid->columnCount());
        if ((icon & 0x0F) == 4) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            return box.exec() == QMessageBox::Yes ? AnswerYes : AnswerNo;
        }
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return AnswerOk;
    }
};

QtMessageBoxes g_qtBoxes;
MessageBoxes* g_boxes = nullptr;
} // namespace

void SetMessageBoxes(MessageBoxes* boxes) { g_boxes = boxes; }

// Critical boxes report errors: a run that showed one did not succeed.
static void noteFailure(int icon) {
    if ((icon & 0x70) == IconCritical) MarkRunFailed();
}

int MessageBox(const QString& text, int icon) {
    noteFailure(icon);
    MessageBoxes* boxes = g_boxes ? g_boxes : &g_qtBoxes;
    if (!g_boxes && !HasDisplay()) {
        // Nobody could answer a box on the offscreen platform: keep the text on
        // standard error and take the default answer rather than wait forever.
        std::fprintf(stderr, "%s: %s\n", qPrintable(ProgramName()), qPrintable(text));
        return (icon & 0x0F) == 4 ? AnswerNo : AnswerOk;
    }
    return boxes->show(ProgramName(), text, icon);
}

QString RunLogPath() { return ProgramFolder() + "/Log-orvel.txt"; }

void WriteRunLog(const QString& text) {
    const QDateTime now = QDateTime::currentDateTime();
    const QString line = now.toString("dd/MM/yyyy") + " - " + now.toString("HH:mm") + " - " + text;
    QString error;
    if (!AppendHostLines(RunLogPath(), {line}, &error)) {
        std::fprintf(stderr, "%s: run log not written (%s): %s\n", qPrintable(ProgramName()),
                     qPrintable(error), qPrintable(line));
        MarkRunFailed();
    }
}

void ShowMessage(const QString& text, int icon) {
    noteFailure(icon);
    if (SilentMode)
        WriteRunLog(text);
    else
        MessageBox(text, icon);
}

} // namespace orv
