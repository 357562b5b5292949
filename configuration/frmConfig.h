#pragma once
// OrvConfig's start-up window: one terminal's connection settings, the
// settings files, the connection from the values on screen, and the
// maintenance commands.
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include "FormWidgets.h"
#include "TerminalControl.h"
#include "Translation.h"
#include <cstdint>
#include <memory>
#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace orv {

class frmConfig : public QWidget {
    Q_OBJECT
public:
    // The window speaks `translator`'s language and reaches the terminal
    // through `terminal`.
    frmConfig(Translator translator, std::unique_ptr<TerminalControl> terminal, QWidget* parent = nullptr);
    ~frmConfig() override;

    // The controls, as the handlers and the log window use them.
    QLabel* lblEquipamento;
    QLabel* lblIP;
    QLineEdit* txtNrEquipamento;
    QLabel* lblComunicacao;
    QLabel* lblTipoCom;
    QComboBox* cboTipoCom;
    QLabel* lblX;
    QLineEdit* txtX;
    QLabel* lblBaudRate;
    QComboBox* cboBaudRate;
    QLabel* lblPorta;
    QLineEdit* txtPorta;
    QLabel* lblSenha;
    QLineEdit* txtSenha;
    QLabel* lblMensagemPadrao;
    QLabel* lblMensagem;
    QLineEdit* txtMensagem;
    LinkLabel* cmdABRIR;
    LinkLabel* cmdLog;
    LinkLabel* cmdDELETA;
    LinkLabel* cmdEnviar;
    LinkLabel* cmdLimpar;
    QPushButton* cmdSALVAR;
    QPushButton* cmdCANCELAR;

    // The terminal control; the log window borrows it.
    std::unique_ptr<TerminalControl> SB100PC1;
    // The window's language; the log window speaks it too.
    const Translator& translator() const { return translator_; }

    // The open dialog as prepared at start-up.
    QString dialogFolder;
    QStringList dialogFilters;

    // A width of the window's design, in twips, on this screen and font:
    // scaled so that 1250 twips still hold a dotted IPv4 address.
    int DesignWidth(int twips) const;

    // Whether the TCP/IP fields (port, password) are the ones shown.
    bool NetworkFieldsShown() const { return networkFieldsShown_; }

    // Start-up: the window in its language, and the settings file of the
    // terminal number `commandLine` holds (the whole of it) when there is one.
    void Form_Load(const QString& commandLine);
    void PrepareSettingsForm();

    // Opens the connection from the values on screen and, once open, stores
    // them in the terminal's settings file. Shows nothing when the connection
    // fails; the caller reports it and later calls CloseConnection.
    bool AbreComm();
    // Right after AbreComm failed: "Não foi possível conectar com o
    // equipamento", with what happened when the link knows.
    void ReportConnectionFailure();

    // Fills the fields from a settings file; a missing file changes nothing.
    void LoadSettingsFile(const QString& path);
    // Creates or overwrites a settings file from the fields. False, with the
    // reason in `error`, when the file could not be written.
    bool WriteSettingsFile(const QString& path, QString* error = nullptr);

    // Swallows a key by setting the code to 0; Enter moves the focus on.
    void DigitKeyFilter(int& keyCode);

    // The settings file of terminal n in the program folder.
    static QString SettingsPath(int16_t n);
    // The first value on screen that cannot be sent or stored, as the text to
    // show; nullopt when all fit.
    std::optional<QString> FieldProblem() const;
    // Shows FieldProblem and returns false when there is one.
    bool CheckFields();

    void cboTipoCom_Click();
    void cmdSALVAR_Click();
    void cmdABRIR_Click();
    void cmdCANCELAR_Click();
    void cmdLog_Click();
    void cmdDELETA_Click();
    void cmdEnviar_Click();
    void cmdLimpar_Click();
    void txtNrEquipamento_KeyPress(int& keyCode);
    void txtPorta_KeyPress(int& keyCode);
    void txtSenha_KeyPress(int& keyCode);
    void txtX_KeyPress(int& keyCode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ApplyStandardMessage(QString text, int16_t& flag);
    void Form_Unload();

    Translator translator_;
    bool networkFieldsShown_ = false;
};

} // namespace orv
