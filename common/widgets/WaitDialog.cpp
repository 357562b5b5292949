#include "WaitDialog.h"

#include "AniView.h"
#include "FormWidgets.h"
#include "Application.h"
#include "Program.h"
#include "Translation.h"

#include <QApplication>
#include <QLabel>

namespace orv {

namespace {
frmAGUARDE* g_dialog = nullptr;

// A tool window stays out of the task bar. Without a display there is no task
// bar, and the offscreen platform warns on every tool window it shows.
Qt::WindowFlags dialogFlags() {
    return (HasDisplay() ? Qt::Tool : Qt::Dialog) | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
}
} // namespace

frmAGUARDE::frmAGUARDE(QWidget* parent) : QDialog(parent, dialogFlags()) {
    setObjectName("frmAGUARDE");
    setWindowTitle("Processando...");
    setModal(false);
    // A wait dialog has nothing to type into: it must not take the focus.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(TwipsToPixels(3540), TwipsToPixels(870));
    SetBackgroundColour(*this, kFormBackground);

    lblTITULO = new QLabel("Aguarde, processando...", this);
    lblTITULO->setObjectName("lblTITULO");
    lblTITULO->setFont(FormFont(8.25, true));
    SetTextColour(*lblTITULO, kFormText);
    lblTITULO->move(TwipsToPixels(840), TwipsToPixels(360));
    lblTITULO->adjustSize();

    // Form_Load: the globe comes from the current folder; without it the
    // dialog shows its text alone and says nothing.
    if (!aniView) aniView = new CAniView;
    aniView->Create("globe.ani", this, 10, 10);
}

frmAGUARDE::~frmAGUARDE() {
    delete aniView;
    aniView = nullptr;
    if (g_dialog == this) g_dialog = nullptr;
}

void frmAGUARDE::Mensagem(const QString& xTEXTO) {
    setWindowTitle(Translate(windowTitle()));
    lblTITULO->setText(xTEXTO);
    lblTITULO->adjustSize();
    if (!isVisible()) {
        if (!centred_) {
            CentreOnScreen(*this);
            centred_ = true;
        }
        show();
    }
    // The caller is about to block the window thread: paint before it does.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    repaint();
}

frmAGUARDE& WaitDialog() {
    if (!g_dialog) g_dialog = new frmAGUARDE;
    return *g_dialog;
}

void UnloadWaitDialog() {
    delete g_dialog;
    g_dialog = nullptr;
}

bool WaitDialogLoaded() { return g_dialog != nullptr; }

} // namespace orv
