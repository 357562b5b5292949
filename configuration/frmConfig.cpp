#include "frmConfig.h"

#include "ConfigValues.h"
#include "HostFiles.h"
#include "Messages.h"
#include "OpenDialog.h"
#include "Program.h"
#include "TerminalControl.h"
#include "ResponsiveTerminal.h"
#include "TerminalLink.h"
#include "TerminalSettings.h"
#include "FormTranslation.h"
#include "Translation.h"
#include "frmLog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>

#include <algorithm>

namespace orv {

namespace {

QLabel* heading(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

QLabel* label(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QLineEdit* textBox(QWidget* parent, const char* name, int maxLength) {
    auto* t = new QLineEdit(parent);
    t->setObjectName(name);
    t->setMaxLength(maxLength);
    return t;
}

LinkLabel* link(QWidget* parent, const char* name, const QString& text) {
    auto* l = new LinkLabel(parent);
    l->setObjectName(name);
    l->setText(text);
    return l;
}

// The code a key press would give a text box, or -1 for a key that never
// reaches the box as a character (focus, navigation and function keys).
int KeyAsciiOf(const QKeyEvent& e) {
    switch (e.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete: return -1;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    default: break;
    }
    const QString t = e.text();
    if (t.isEmpty()) return -1;
    return t[0].unicode();
}

int32_t AsInt32(int64_t v) { return v > kMaxLinkNumber ? int32_t(kMaxLinkNumber) : int32_t(v); }

constexpr int kLabelX = 24;
constexpr int kFieldX = 190;
constexpr int kRowHeight = 22;

} // namespace

frmConfig::frmConfig(std::unique_ptr<TerminalControl> terminal, QWidget* parent)
    : QWidget(parent), terminal_(std::move(terminal)) {
    setObjectName("frmConfig");
    setWindowTitle(QString::fromUtf8("Configurações do coletor"));

    lblEquipamento = heading(this, "lblEquipamento", QString::fromUtf8("Configurações do Equipamento"));
    lblIP = label(this, "lblIP", QString::fromUtf8("Nº do Equipamento"));
    txtNrEquipamento = textBox(this, "txtNrEquipamento", 15);
    lblComunicacao = heading(this, "lblComunicacao", QString::fromUtf8("Comunicação"));
    lblTipoCom = label(this, "lblTipoCom", QString::fromUtf8("Tipo de Comunicação"));
    cboTipoCom = new QComboBox(this);
    cboTipoCom->setObjectName("cboTipoCom");
    lblX = label(this, "lblX", "Porta Com");
    txtX = textBox(this, "txtX", 15);
    txtX->setText("1");
    lblPorta = label(this, "lblPorta", "Porta");
    txtPorta = textBox(this, "txtPorta", 15);
    txtPorta->setText("5005");
    lblBaudRate = label(this, "lblBaudRate", "Velocidade");
    cboBaudRate = new QComboBox(this);
    cboBaudRate->setObjectName("cboBaudRate");
    lblSenha = label(this, "lblSenha", "Senha");
    txtSenha = textBox(this, "txtSenha", 15);
    txtSenha->setEchoMode(QLineEdit::Password);
    cmdABRIR = link(this, "cmdABRIR", "Abrir");
    cmdLog = link(this, "cmdLog", QString::fromUtf8("Log de informações"));
    cmdDELETA = link(this, "cmdDELETA", "Apagar tudo");
    lblMensagemPadrao = heading(this, "lblMensagemPadrao", QString::fromUtf8("Mensagem padrão"));
    lblMensagem = label(this, "lblMensagem", "Mensagem");
    txtMensagem = textBox(this, "txtMensagem", 19);
    cmdEnviar = link(this, "cmdEnviar", "Enviar");
    cmdLimpar = link(this, "cmdLimpar", "Limpar");
    cmdSALVAR = new QPushButton("Salvar", this);
    cmdSALVAR->setObjectName("cmdSALVAR");
    cmdCANCELAR = new QPushButton("Fechar", this);
    cmdCANCELAR->setObjectName("cmdCANCELAR");

    // Design positions; the bit-rate pair starts beside the port pair and is
    // moved onto it at start-up.
    lblEquipamento->move(12, 10);
    lblIP->move(kLabelX, 40);
    txtNrEquipamento->setGeometry(kFieldX, 38, 90, kRowHeight);
    lblComunicacao->move(12, 72);
    lblTipoCom->move(kLabelX, 102);
    cboTipoCom->setGeometry(kFieldX, 100, 110, kRowHeight);
    lblX->move(kLabelX, 132);
    txtX->setGeometry(kFieldX, 130, 37, kRowHeight);
    lblPorta->move(kLabelX, 162);
    txtPorta->setGeometry(kFieldX, 160, 90, kRowHeight);
    lblBaudRate->move(310, 162);
    cboBaudRate->setGeometry(390, 160, 90, kRowHeight);
    lblSenha->move(kLabelX, 192);
    txtSenha->setGeometry(kFieldX, 190, 90, kRowHeight);
    cmdABRIR->move(kLabelX, 226);
    cmdLog->move(kFieldX, 226);
    cmdDELETA->move(340, 226);
    lblMensagemPadrao->move(12, 258);
    lblMensagem->move(kLabelX, 288);
    txtMensagem->setGeometry(kFieldX, 286, 180, kRowHeight);
    cmdEnviar->move(kFieldX, 316);
    cmdLimpar->move(330, 316);
    cmdSALVAR->setGeometry(270, 350, 90, 28);
    cmdCANCELAR->setGeometry(370, 350, 90, 28);
    setFixedSize(480, 392);

    setTabOrder(txtNrEquipamento, cboTipoCom);
    setTabOrder(cboTipoCom, txtX);
    setTabOrder(txtX, cboBaudRate);
    setTabOrder(cboBaudRate, txtPorta);
    setTabOrder(txtPorta, txtSenha);
    setTabOrder(txtSenha, txtMensagem);
    setTabOrder(txtMensagem, cmdSALVAR);
    setTabOrder(cmdSALVAR, cmdCANCELAR);

    for (QLineEdit* t : {txtNrEquipamento, txtPorta, txtSenha, txtX}) t->installEventFilter(this);

    connect(cboTipoCom, &QComboBox::currentIndexChanged, this, [this] { cboTipoCom_Click(); });
    connect(cmdSALVAR, &QPushButton::clicked, this, [this] { cmdSalvar_Click(); });
    connect(cmdCANCELAR, &QPushButton::clicked, this, [this] { cmdCancelar_Click(); });
    connect(cmdABRIR, &LinkLabel::clicked, this, [this] { cmdAbrir_Click(); });
    connect(cmdLog, &LinkLabel::clicked, this, [this] { cmdLog_Click(); });
    connect(cmdDELETA, &LinkLabel::clicked, this, [this] { cmdDELETA_Click(); });
    connect(cmdEnviar, &LinkLabel::clicked, this, [this] { cmdEnviar_Click(); });
    connect(cmdLimpar, &LinkLabel::clicked, this, [this] { cmdLimpar_Click(); });
}

frmConfig::~frmConfig() = default;

TerminalControl& frmConfig::SB100PC1() {
    if (!terminal_) terminal_ = KeepWindowsAlive(CreateTerminalLink);
    return *terminal_;
}

int frmConfig::DesignWidth(int twips) const {
    // The design's fonts were smaller than today's; keep its proportions.
    const int address = txtX->fontMetrics().horizontalAdvance("255.255.255.255") + 12;
    const double scale = std::max(1.0, double(address) / TwipsToPixels(1250));
    return int(TwipsToPixels(twips) * scale + 0.5);
}

QString frmConfig::SettingsPath(int16_t n) { return ProgramFolder() + "/" + SettingsFileName(n); }

void frmConfig::Form_Load() {
    LoadLanguage();
    PrepareSettingsForm();
    const QString commandLine = CommandLine();
    if (commandLine.trimmed().isEmpty()) return;
    if (!IsWholeNumber(commandLine) || NumericValue(commandLine) > kMaxTerminalNumber) {
        MessageBox(Translate(QString::fromUtf8("A linha de comando não é um número de equipamento")) + ": " +
                       commandLine,
                   IconExclamation);
        return;
    }
    LoadSettingsFile(SettingsPath(int16_t(NumericValue(commandLine))));
}

void frmConfig::PrepareSettingsForm() {
    TranslateForm(this);
    cmdABRIR->setText(Translate("Abrir") + " " + Translate(QString::fromUtf8("Configurações")));
    cmdEnviar->setText(Translate("Enviar") + " " + Translate("Mensagem"));
    cmdLimpar->setText(Translate("Limpar") + " " + Translate("Mensagem"));
    for (QLabel* l : findChildren<QLabel*>()) l->adjustSize();

    lblBaudRate->move(lblPorta->pos());
    cboBaudRate->move(txtPorta->pos());

    cboTipoCom->clear();
    cboTipoCom->addItem("Serial");
    cboTipoCom->addItem("TCP -IP");
    cboBaudRate->clear();
    for (const char* rate : {"9600", "19200", "38400", "57600", "115200"}) cboBaudRate->addItem(rate);

    // Filling the list already selected its first item; the type change must
    // run once whatever was selected, so that the window opens in its layout.
    if (cboTipoCom->currentIndex() == 0)
        cboTipoCom_Click();
    else
        cboTipoCom->setCurrentIndex(0);
    cboBaudRate->setCurrentIndex(2);

    dialogFilters = {Translate(QString::fromUtf8("Arquivos de configuração")) + " (*.cfg)",
                     Translate("Todos os arquivos") + " (*)"};
    dialogFolder = ProgramFolder();
}

void frmConfig::cboTipoCom_Click() {
    txtX->clear();
    switch (cboTipoCom->currentIndex()) {
    case 0:
        lblX->setText(Translate("Porta Com"));
        txtX->resize(DesignWidth(555), txtX->height());
        networkFieldsShown_ = false;
        break;
    case 1:
        lblX->setText("IP");
        txtX->resize(DesignWidth(1250), txtX->height());
        networkFieldsShown_ = true;
        break;
    default: networkFieldsShown_ = false; break;
    }
    lblX->adjustSize();
    lblPorta->setVisible(networkFieldsShown_);
    txtPorta->setVisible(networkFieldsShown_);
    lblSenha->setVisible(networkFieldsShown_);
    txtSenha->setVisible(networkFieldsShown_);
    lblBaudRate->setVisible(!networkFieldsShown_);
    cboBaudRate->setVisible(!networkFieldsShown_);
}

void frmConfig::DigitKeyFilter(int& keyCode) {
    if ((keyCode >= '0' && keyCode <= '9') || keyCode == 8) return;
    if (keyCode == 13) {
        QCoreApplication::processEvents();
        QWidget* target = QApplication::focusWidget();
        if (!target || target->window() != this) target = focusWidget();
        if (target) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier, "\t");
            QApplication::sendEvent(target, &press);
            QApplication::sendEvent(target, &release);
        }
        QCoreApplication::processEvents();
    }
    keyCode = 0;
}

void frmConfig::txtNrEquipamento_KeyPress(int& keyCode) { DigitKeyFilter(keyCode); }
void frmConfig::txtPorta_KeyPress(int& keyCode) { DigitKeyFilter(keyCode); }
void frmConfig::txtSenha_KeyPress(int& keyCode) { DigitKeyFilter(keyCode); }
void frmConfig::txtX_KeyPress(int& keyCode) {
    // An IP address needs dots (and a host name letters).
    if (cboTipoCom->currentIndex() == 0) DigitKeyFilter(keyCode);
}

bool frmConfig::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    int keyCode = KeyAsciiOf(*static_cast<QKeyEvent*>(event));
    if (keyCode < 0) return false;
    if (watched == txtNrEquipamento)
        txtNrEquipamento_KeyPress(keyCode);
    else if (watched == txtPorta)
        txtPorta_KeyPress(keyCode);
    else if (watched == txtSenha)
        txtSenha_KeyPress(keyCode);
    else if (watched == txtX)
        txtX_KeyPress(keyCode);
    else
        return QWidget::eventFilter(watched, event);
    return keyCode == 0;
}

std::optional<QString> frmConfig::FieldProblem() const {
    if (NumericValue(txtNrEquipamento->text()) > kMaxTerminalNumber)
        return Translate(QString::fromUtf8("O número do equipamento deve estar entre 0 e 32767"));
    if (cboTipoCom->currentIndex() == 0 && NumericValue(txtX->text()) > kMaxLinkNumber)
        return Translate("A porta COM deve estar entre 0 e 2147483647");
    if (NumericValue(txtPorta->text()) > kMaxLinkNumber)
        return Translate("A porta deve estar entre 0 e 2147483647");
    if (NumericValue(txtSenha->text()) > kMaxLinkNumber)
        return Translate("A senha deve estar entre 0 e 2147483647");
    return std::nullopt;
}

bool frmConfig::CheckFields() {
    if (auto problem = FieldProblem()) {
        MessageBox(*problem, IconExclamation);
        return false;
    }
    return true;
}

bool frmConfig::WriteSettingsFile(const QString& path, QString* error) {
    const QStringList lines{
        QString::number(NumericValue(txtNrEquipamento->text())),
        QString::number(cboTipoCom->currentIndex()),
        txtX->text().trimmed(),
        QString::number(cboBaudRate->currentIndex()),
        QString::number(NumericValue(txtPorta->text())),
        QString::number(NumericValue(txtSenha->text())),
    };
    QByteArray data;
    for (const QString& l : lines) data += EncodeHostText(l) + "\r\n";
    // Written beside and renamed over the old file, so that a reader never
    // sees half a file; a folder that only lets the file itself be written
    // still gets it written in place.
    QSaveFile f(path);
    f.setDirectWriteFallback(true);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        if (error) *error = QDir::toNativeSeparators(path) + " (" + f.errorString() + ")";
        f.cancelWriting();
        return false;
    }
    return true;
}

void frmConfig::LoadSettingsFile(const QString& path) {
    if (!QFileInfo(path).isFile()) return;
    const std::optional<QStringList> read = ReadHostLines(path);
    if (!read) {
        MessageBox(Translate(QString::fromUtf8("O arquivo não pôde ser lido")) + ": " +
                       QDir::toNativeSeparators(path),
                   IconCritical);
        return;
    }
    const QStringList& lines = *read;
    QStringList unusable;
    auto listIndex = [&](int line, QComboBox* list) {
        if (lines.size() < line || !IsWholeNumber(lines[line - 1]) ||
            NumericValue(lines[line - 1]) >= list->count()) {
            unusable << QString::number(line);
            return;
        }
        list->setCurrentIndex(int(NumericValue(lines[line - 1])));
    };
    auto text = [&](int line, QLineEdit* field) {
        if (lines.size() < line) {
            unusable << QString::number(line);
            return;
        }
        field->setText(lines[line - 1]);
    };
    // The type before the address: a change of type empties the address.
    text(1, txtNrEquipamento);
    listIndex(2, cboTipoCom);
    text(3, txtX);
    listIndex(4, cboBaudRate);
    text(5, txtPorta);
    if (lines.size() < 6)
        unusable << "6";
    else if (lines[5] != "0")
        txtSenha->setText(lines[5]);
    if (!unusable.isEmpty())
        MessageBox(Translate(QString::fromUtf8("Linhas do arquivo de configuração que não puderam ser usadas")) +
                       ": " + unusable.join(", ") + "\r\n" + QDir::toNativeSeparators(path),
                   IconExclamation);
}

void frmConfig::cmdSalvar_Click() {
    if (!CheckFields()) return;
    const int16_t n = int16_t(NumericValue(txtNrEquipamento->text()));
    QString error;
    if (!WriteSettingsFile(SettingsPath(n), &error)) {
        MessageBox(Translate(QString::fromUtf8("Não foi possível salvar o arquivo")) + ": " + error, IconCritical);
        return;
    }
    MessageBox(Translate(QString::fromUtf8("Arquivo foi salvo com êxito")), IconInformation);
}

void frmConfig::cmdAbrir_Click() {
    const std::optional<QString> chosen = ShowOpenFileDialog(this, dialogFolder, dialogFilters);
    if (chosen && !chosen->isEmpty()) LoadSettingsFile(*chosen);
}

bool frmConfig::AbreComm() {
    if (FieldProblem()) return false;
    TerminalControl& terminal = SB100PC1();
    switch (cboTipoCom->currentIndex()) {
    case 1:
        terminal.SetNetworkTarget(txtX->text().trimmed(), AsInt32(NumericValue(txtPorta->text())),
                                  AsInt32(NumericValue(txtSenha->text())));
        break;
    case 0:
        terminal.SerialPortNumber(AsInt32(NumericValue(txtX->text())));
        terminal.SerialBaudRate(cboBaudRate->currentText().toInt());
        break;
    default: break;
    }
    const int64_t n = NumericValue(txtNrEquipamento->text());
    if (!terminal.OpenConnection(int32_t(n))) return false;
    QString error;
    // The connection is open and the command can go on; only the stored copy
    // of the settings is missing, and the user must know.
    if (!WriteSettingsFile(SettingsPath(int16_t(n)), &error))
        MessageBox(Translate(QString::fromUtf8("Não foi possível salvar o arquivo")) + ": " + error, IconCritical);
    return true;
}

void frmConfig::ReportConnectionFailure() {
    MessageBox(Translate(QString::fromUtf8("Não foi possível conectar com o equipamento")), IconCritical);
}

void frmConfig::cmdLog_Click() {
    try {
        frmLog log(this);
        if (log.Form_Load()) log.exec();
    } catch (const std::exception&) {
        // The log window reports its own failures; nothing is left open.
    }
}

void frmConfig::cmdCancelar_Click() { close(); }

void frmConfig::closeEvent(QCloseEvent* event) {
    Form_Unload();
    event->accept();
}

void frmConfig::Form_Unload() { UnloadLanguage(); }

void frmConfig::cmdDELETA_Click() {
    // The erase command takes the field's text itself as the number.
    if (!IsWholeNumber(txtNrEquipamento->text())) {
        MessageBox(Translate(QString::fromUtf8("Informe o número do equipamento")), IconExclamation);
        return;
    }
    if (!CheckFields()) return;
    const QString question =
        Translate(QString::fromUtf8("Este procedimento irá apagar todas as informações deste equipamento")) + "\r\n" +
        Translate("Quer desistir?");
    if (MessageBox(question, IconQuestionYesNo) == AnswerYes) return;
    if (!AbreComm()) {
        ReportConnectionFailure();
        return;
    }
    const int32_t n = int32_t(NumericValue(txtNrEquipamento->text()));
    if (SB100PC1().FormatTerminal(n)) MessageBox(Translate(QString::fromUtf8("Equipamento formatado com êxito")), 0);
    SB100PC1().CloseConnection();
}

void frmConfig::cmdEnviar_Click() {
    int16_t flag = 1;
    ApplyStandardMessage(" " + txtMensagem->text(), flag);
}

void frmConfig::cmdLimpar_Click() {
    int16_t flag = 0;
    ApplyStandardMessage(QString(), flag);
}

void frmConfig::ApplyStandardMessage(QString text, int16_t& flag) {
    if (!CheckFields()) return;
    if (!AbreComm()) {
        ReportConnectionFailure();
        return;
    }
    const int32_t n = int32_t(NumericValue(txtNrEquipamento->text()));
    if (SB100PC1().SetStandardMessage(n, flag, text))
        MessageBox(Translate("Mensagem alterada com sucesso"), IconInformation);
    else
        MessageBox(Translate("Falha ao alterar mensagem"), IconCritical);
    SB100PC1().CloseConnection();
}

} // namespace orv
