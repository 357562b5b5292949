#pragma once
// OrvEnvio's one window: three links that send the PC's clock, the employee
// list and the personal messages to the terminal.
#include "EnvioFiles.h"
#include "EnvioStart.h"
#include "FormWidgets.h"
#include "TerminalControl.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>

namespace orv {

class frmEnvio : public QWidget {
    Q_OBJECT
public:
    // The window of what start-up built, on `terminal`.
    frmEnvio(envio::Start start, std::unique_ptr<TerminalControl> terminal, QWidget* parent = nullptr);
    ~frmEnvio() override;

    // The message link, the captions in the start's language, and in silent
    // mode the switches' actions; a silent run ends in here.
    void Form_Load();

    void lblDATA_Click(); // the PC's clock to the terminal
    void lblFUN_Click();  // fun_sai.txt to the terminal's numeric records
    void lblMSG_Click();  // msg_sai.txt to the terminal's users
    void cmdFechar_Click();

    bool HasMessage(int32_t user) const { return messageTable.HasMessage(user); }
    QString MessageFor(int32_t user) const { return messageTable.MessageFor(user); }

    // True while one of the three actions runs.
    bool ActionRunning() const { return busy_; }

    const Messages& messages() const { return start_.messages; }

    // Client area 4485 x 3000 twips.
    static constexpr QSize kClientSize{TwipsToPixels(4485), TwipsToPixels(3000)};

    QLabel* Image1 = nullptr;
    QLabel* Label4 = nullptr;
    ShapeBox* Shape5 = nullptr;
    LinkLabel* lblDATA = nullptr;
    LinkLabel* lblFUN = nullptr;
    LinkLabel* lblMSG = nullptr;
    QPushButton* cmdFechar = nullptr;

    envio::MessageTable messageTable;

    // The terminal control.
    std::unique_ptr<TerminalControl> SB100PC1;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class ActionFrame;
    void Form_Resize();
    void setActionsEnabled(bool enabled);
    void uploadEmployees();
    void uploadMessages();

    // `detail`: what happened on the link, when a terminal call failed (a
    // line of its own before `text` in the run log).
    void report(const QString& text, int icon, const QString& detail = QString()) const;
    // The failed call's error name, with what happened.
    void reportTerminalError() const;
    // A list that broke off on the link (not at its end): reported, true.
    bool listBrokeOff() const;

    envio::Start start_;
    bool busy_ = false;
};

// The 32 x 32 picture of the window.
QPixmap EnvioPicture();

} // namespace orv
