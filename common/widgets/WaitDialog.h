#pragma once
// The wait dialog frmAGUARDE: one line of text and the animated globe; during
// a long list a second line with the records come so far.
#include "TerminalControl.h"
#include "Translation.h"

#include <QDialog>
#include <QString>
#include <cstdint>

class QLabel;

namespace orv {

class CAniView;
class CaptionBar;

class frmAGUARDE : public QDialog {
    Q_OBJECT
public:
    // Its caption in `translator`'s language.
    explicit frmAGUARDE(Translator translator = Translator(), QWidget* parent = nullptr);
    ~frmAGUARDE() override;
    // Shows the dialog (modeless) with the text and returns once it is on
    // screen and painted (waiting a bounded time for the window manager).
    void Mensagem(const QString& xTEXTO);
    // "1.234 registros" under the text, in the dialog's language; the
    // dialog grows if the line does not fit. Shown until the dialog goes.
    void ShowRecordCount(uint64_t records);
    QLabel* lblTITULO = nullptr;
    QLabel* lblCount = nullptr; // hidden while no count is known
    CAniView* aniView = nullptr;
    // The client area: the label and the globe are placed in it.
    QWidget* client() const { return client_; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The fixed size for a client area of `clientSize`.
    void setClientSize(QSize clientSize);
    QWidget* client_ = nullptr;
    CaptionBar* caption_ = nullptr; // only where the dialog draws its own
    Translator translator_;
    bool centred_ = false; // centred on the screen the first time it is shown
};

// The dialog, loaded on first use (its caption then in Portuguese).
frmAGUARDE& WaitDialog();
// The dialog, loaded on first use with its caption in `translator`'s language.
frmAGUARDE& WaitDialog(const Translator& translator);
// Unloads it (releasing the animation); the next use loads it again.
void UnloadWaitDialog();
bool WaitDialogLoaded();

// While it lives, the progress `terminal` reports during a long list shows in
// the wait dialog (when one is loaded) as the records come so far. Reports
// from another thread than the window's are handed over to it.
class WaitDialogProgress {
public:
    explicit WaitDialogProgress(TerminalControl& terminal);
    ~WaitDialogProgress();
    WaitDialogProgress(const WaitDialogProgress&) = delete;
    WaitDialogProgress& operator=(const WaitDialogProgress&) = delete;

private:
    TerminalControl& terminal_;
};

} // namespace orv
