#pragma once
// The wait dialog frmAGUARDE: one line of text and the animated globe.
#include <QDialog>
#include <QString>

class QLabel;

namespace orv {

class CAniView;

class frmAGUARDE : public QDialog {
    Q_OBJECT
public:
    explicit frmAGUARDE(QWidget* parent = nullptr);
    ~frmAGUARDE() override;
    // Shows the dialog (modeless) with the text and paints it at once.
    void Mensagem(const QString& xTEXTO);
    QLabel* lblTITULO = nullptr;
    CAniView* aniView = nullptr;

private:
    bool centred_ = false; // centred on the screen the first time it is shown
};

// The dialog, loaded on first use.
frmAGUARDE& WaitDialog();
// Unloads it (releasing the animation); the next use loads it again.
void UnloadWaitDialog();
bool WaitDialogLoaded();

} // namespace orv
