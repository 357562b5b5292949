#pragma once
// The wait dialog frmAGUARDE: one line of text and the animated globe.
#include "Translation.h"

#include <QDialog>
#include <QString>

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
    QLabel* lblTITULO = nullptr;
    CAniView* aniView = nullptr;
    // The client area: the label and the globe are placed in it.
    QWidget* client() const { return client_; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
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

} // namespace orv
