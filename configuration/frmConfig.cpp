/*
 * Runs the settings window of one terminal: its fields are loaded from and saved to a settings
 * file chosen by the terminal number, and the same fields supply the connection for the erase and
 * message commands. Form_Load must run before the window is used, since it fills the lists and
 * translates the texts. A command checks the fields, opens the connection with AbreComm, which
 * also stores the settings, sends its request through SB100PC1 and closes the connection again.
 * The type list decides whether txtX holds a serial port or a network address.
 */
#include "frmConfig.h"

#include "ConfigValues.h"
#include "HostFiles.h"
#include "Messages.h"
#include "OpenDialog.h"
#include "Program.h"
#include "TerminalControl.h"
#include "TerminalFailure.h"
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

#include <algorithm>
#include <limits>

namespace orv {

namespace {

// The parent owns the new label and deletes it with itself, as with the other helpers below.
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
    // Tab must be caught by its key: its event carries the text "\t" and would otherwise count as
    // character 9. DigitKeyFilter relies on this, because the Tab it sends passes through
    // eventFilter again and has to reach the field.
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
    // Only the first UTF-16 unit counts: the key 5 gives 53, which is '5'.
    return t[0].unicode();
}

// The value of a field as the settings read it; FieldProblem refuses what
// does not fit before anything is sent or stored.
int64_t FieldValue(const QLineEdit* field) { return SettingsNumber(field->text()); }
bool FitsIn(int64_t value, int64_t max) { return value >= 0 && value <= max; }
// Clamps before narrowing, so that a large value cannot wrap into a negative one: 3000000000
// becomes 2147483647 and -5 becomes 0. Values that FieldProblem has let through are not changed by
// it.
int32_t AsInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, kMaxLinkNumber)); }

// These positions are in pixels, unlike the twips that DesignWidth takes.
constexpr int kLabelX = 24;
constexpr int kFieldX = 190;
constexpr int kRowHeight = 22;

} // namespace

// Takes over the terminal, which must not be null because the commands use it unchecked. The lists
// stay empty and the captions untranslated until PrepareSettingsForm runs.
frmConfig::frmConfig(Translator translator, std::unique_ptr<TerminalControl> terminal, QWidget* parent)
    : QWidget(parent), SB100PC1(std::move(terminal)), translator_(std::move(translator)) {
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

    // Each call places the second widget after the first, so the pairs must stay in this order to
    // form one chain. The bit rate and the port stand side by side in it, but only one of them is
    // visible at a time and Qt skips the hidden one. Return in a number field follows this chain
    // too.
    setTabOrder(txtNrEquipamento, cboTipoCom);
    setTabOrder(cboTipoCom, txtX);
    setTabOrder(txtX, cboBaudRate);
    setTabOrder(cboBaudRate, txtPorta);
    setTabOrder(txtPorta, txtSenha);
    setTabOrder(txtSenha, txtMensagem);
    setTabOrder(txtMensagem, cmdSALVAR);
    setTabOrder(cmdSALVAR, cmdCANCELAR);

    // txtMensagem is left out because it takes free text.
    for (QLineEdit* t : {txtNrEquipamento, txtPorta, txtSenha, txtX}) t->installEventFilter(this);

    // This signal also comes when code changes the index, so LoadSettingsFile switches the layout
    // just by selecting a type.
    connect(cboTipoCom, &QComboBox::currentIndexChanged, this, [this] { cboTipoCom_Click(); });
    connect(cmdSALVAR, &QPushButton::clicked, this, [this] { cmdSALVAR_Click(); });
    connect(cmdCANCELAR, &QPushButton::clicked, this, [this] { cmdCANCELAR_Click(); });
    connect(cmdABRIR, &LinkLabel::clicked, this, [this] { cmdABRIR_Click(); });
    connect(cmdLog, &LinkLabel::clicked, this, [this] { cmdLog_Click(); });
    connect(cmdDELETA, &LinkLabel::clicked, this, [this] { cmdDELETA_Click(); });
    connect(cmdEnviar, &LinkLabel::clicked, this, [this] { cmdEnviar_Click(); });
    connect(cmdLimpar, &LinkLabel::clicked, this, [this] { cmdLimpar_Click(); });
}

// Defined here, where TerminalControl is a complete type, as the unique_ptr needs that to delete
// it.
frmConfig::~frmConfig() = default;

int frmConfig::DesignWidth(int twips) const {
    // The design's fonts were smaller than today's; keep its proportions.
    const int address = txtX->fontMetrics().horizontalAdvance("255.255.255.255") + 12;
    // 1250 twips are 83 pixels, the designed width of the address field. If the widest address
    // needs 100 pixels, the scale is about 1.2 and the 37 pixels of a 555 twip field become 45.
    // The scale does not go below 1, so a small font leaves the design widths alone.
    const double scale = std::max(1.0, double(address) / TwipsToPixels(1250));
    return int(TwipsToPixels(twips) * scale + 0.5);
}

QString frmConfig::SettingsPath(int16_t n) { return ProgramFolder() + "/" + SettingsFileName(n); }

// Without a number on the command line the window opens with its start values. A number such as 7
// loads that terminal's file, and a text that gives no number from 0 to 32767 is reported and
// loads nothing. The upper limit is also what makes the cast to 16 bits exact.
void frmConfig::Form_Load(const QString& commandLine) {
    PrepareSettingsForm();
    if (commandLine.trimmed().isEmpty()) return;
    const std::optional<int64_t> n = SettingsWholeNumber(commandLine, 0, kMaxTerminalNumber);
    if (!n) {
        MessageBox(translator_.Translate("A linha de comando não é um número de equipamento") + ": " + commandLine,
                   IconExclamation);
        return;
    }
    LoadSettingsFile(SettingsPath(int16_t(*n)));
}

void frmConfig::PrepareSettingsForm() {
    TranslateForm(this, translator_);
    // These captions are joined from two dictionary entries, so they are set after TranslateForm
    // has dealt with the single ones.
    cmdABRIR->setText(translator_.Translate("Abrir") + " " + translator_.Translate("Configurações"));
    cmdEnviar->setText(translator_.Translate("Enviar") + " " + translator_.Translate("Mensagem"));
    cmdLimpar->setText(translator_.Translate("Limpar") + " " + translator_.Translate("Mensagem"));
    // Translated texts differ in length. The links are labels as well, so they are resized here
    // too.
    for (QLabel* l : findChildren<QLabel*>()) l->adjustSize();

    // Both pairs can share one place because cboTipoCom_Click shows only one of them.
    lblBaudRate->move(lblPorta->pos());
    cboBaudRate->move(txtPorta->pos());

    cboTipoCom->clear();
    // The position in the list is the stored link type, and cboTipoCom_Click, FieldProblem and
    // AbreComm test for the same numbers: 0 is serial, 1 is TCP/IP.
    cboTipoCom->addItem("Serial");
    cboTipoCom->addItem("TCP -IP");
    cboBaudRate->clear();
    // The order matters: settings files are read and written by position in this list, while
    // AbreComm takes the rate from the item's text.
    for (const char* rate : {"9600", "19200", "38400", "57600", "115200"}) cboBaudRate->addItem(rate);

    // Filling the list already selected its first item; the type change must
    // run once whatever was selected, so that the window opens in its layout.
    if (cboTipoCom->currentIndex() == 0)
        cboTipoCom_Click();
    else
        cboTipoCom->setCurrentIndex(0);
    // Position 2 is 38400.
    cboBaudRate->setCurrentIndex(2);

    dialogFilters = {translator_.Translate("Arquivos de configuração") + " (*.cfg)",
                     translator_.Translate("Todos os arquivos") + " (*)"};
    dialogFolder = ProgramFolder();
}

// Fits the window to the selected type. The text of txtX is dropped because a port number means
// nothing as an address and the reverse, so whoever sets both must set the type first. With
// nothing selected, as while the list is being cleared, the serial fields are shown.
void frmConfig::cboTipoCom_Click() {
    txtX->clear();
    switch (cboTipoCom->currentIndex()) {
    case 0:
        lblX->setText(translator_.Translate("Porta Com"));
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

// Lets digits and backspace (8) through and sets any other code to 0, which makes eventFilter
// swallow the key. It sees key presses only: text set by LoadSettingsFile does not pass here,
// which is one reason why FieldProblem checks the values again.
void frmConfig::DigitKeyFilter(int& keyCode) {
    if ((keyCode >= '0' && keyCode <= '9') || keyCode == 8) return;
    // Return moves to the next field: a Tab press and release are sent in its place, and the
    // Return itself is then swallowed below.
    if (keyCode == 13) {
        QCoreApplication::processEvents();
        QWidget* target = QApplication::focusWidget();
        // The application has no focus widget while none of its windows is active, and it may lie
        // in another window; the form's own record of its focused child serves then.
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

// Hands the key presses of the four watched fields to their handlers as character codes. A handler
// refuses a key by setting the code to 0; returning true then keeps the event from the field.
bool frmConfig::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    int keyCode = KeyAsciiOf(*static_cast<QKeyEvent*>(event));
    // Navigation and function keys go on to the field without being filtered.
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

// Returns the first problem found, or nullopt when the values can be stored and sent. The port and
// the password are checked for a serial link as well, because WriteSettingsFile stores them
// whatever the type is. txtX is checked as a number only for a serial link, since it may hold a
// host name otherwise.
std::optional<QString> frmConfig::FieldProblem() const {
    if (!FitsIn(FieldValue(txtNrEquipamento), kMaxTerminalNumber))
        return translator_.Translate("O número do equipamento deve estar entre 0 e 32767");
    if (cboTipoCom->currentIndex() == 0 && !FitsIn(FieldValue(txtX), kMaxLinkNumber))
        return translator_.Translate("A porta COM deve estar entre 0 e 2147483647");
    if (!FitsIn(FieldValue(txtPorta), kMaxLinkNumber))
        return translator_.Translate("A porta deve estar entre 0 e 2147483647");
    if (!FitsIn(FieldValue(txtSenha), kMaxLinkNumber))
        return translator_.Translate("A senha deve estar entre 0 e 2147483647");
    return std::nullopt;
}

bool frmConfig::CheckFields() {
    if (auto problem = FieldProblem()) {
        MessageBox(*problem, IconExclamation);
        return false;
    }
    return true;
}

// Expects fields that FieldProblem has accepted, since the terminal number is narrowed without a
// clamp. On failure it returns false and shows nothing; the callers put the text from error in
// their own box.
bool frmConfig::WriteSettingsFile(const QString& path, QString* error) {
    TerminalSettings settings;
    settings.TerminalNumber = int32_t(FieldValue(txtNrEquipamento));
    // The index is -1 when nothing is selected, which would turn into 255 as an unsigned byte.
    settings.LinkType = uint8_t(std::max(0, cboTipoCom->currentIndex()));
    settings.PortOrAddress = txtX->text().trimmed();
    settings.BaudRate = BaudRateForIndex(cboBaudRate->currentIndex()).value_or(0);
    settings.TcpPort = AsInt32(FieldValue(txtPorta));
    settings.Password = AsInt32(FieldValue(txtSenha));
    return WriteTerminalSettings(path, settings, translator_, error);
}

// Fills the fields from a settings file, line by line. A missing file is passed over in silence,
// so a terminal without stored settings just keeps the start values, while a file that exists but
// cannot be read is reported. An unusable line leaves its field as it was and does not stop the
// others; their numbers are gathered for one box at the end.
void frmConfig::LoadSettingsFile(const QString& path) {
    if (!QFileInfo(path).isFile()) return;
    const std::optional<QStringList> read = ReadSettingsLines(path);
    if (!read) {
        MessageBox(translator_.Translate("O arquivo não pôde ser lido") + ": " + QDir::toNativeSeparators(path),
                   IconCritical);
        return;
    }
    const QStringList& lines = *read;
    QStringList unusable;
    // Line numbers count from 1, as the user sees them in the file, hence the minus one on access.
    // A list accepts only positions it has: 0 to 4 for the five bit rates.
    auto listIndex = [&](int line, QComboBox* list) {
        const std::optional<int64_t> index =
            lines.size() < line ? std::nullopt : SettingsWholeNumber(lines[line - 1], 0, list->count() - 1);
        if (!index) {
            unusable << QString::number(line);
            return;
        }
        list->setCurrentIndex(int(*index));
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
        MessageBox(translator_.Translate("Linhas do arquivo de configuração que não puderam ser usadas") + ": " +
                       unusable.join(", ") + "\r\n" + QDir::toNativeSeparators(path),
                   IconExclamation);
}

void frmConfig::cmdSALVAR_Click() {
    if (!CheckFields()) return;
    // CheckFields has limited the number to 32767, so it fits in 16 bits.
    const int16_t n = int16_t(FieldValue(txtNrEquipamento));
    QString error;
    if (!WriteSettingsFile(SettingsPath(n), &error)) {
        MessageBox(translator_.Translate("Não foi possível salvar o arquivo") + ": " + error, IconCritical);
        return;
    }
    MessageBox(translator_.Translate("Arquivo foi salvo com êxito"), IconInformation);
}

void frmConfig::cmdABRIR_Click() {
    const std::optional<QString> chosen = ShowOpenFileDialog(this, dialogFolder, dialogFilters);
    // Cancelling gives nullopt and leaves the fields untouched.
    if (chosen && !chosen->isEmpty()) LoadSettingsFile(*chosen);
}

// Passes the link's parameters to the terminal, opens the connection and stores the settings that
// worked. After true the caller must call CloseConnection; after false there is nothing to close.
// Field problems give a plain false without a box, so callers run CheckFields first to tell the
// user.
bool frmConfig::AbreComm() {
    if (FieldProblem()) return false;
    TerminalControl& terminal = *SB100PC1;
    // The target has to be set before OpenConnection, which is given only the terminal number.
    switch (cboTipoCom->currentIndex()) {
    case 1:
        terminal.SetNetworkTarget(txtX->text().trimmed(), AsInt32(FieldValue(txtPorta)), AsInt32(FieldValue(txtSenha)));
        break;
    case 0:
        terminal.SerialPortNumber(AsInt32(FieldValue(txtX)));
        terminal.SerialBaudRate(cboBaudRate->currentText().toInt());
        break;
    default: break;
    }
    const int64_t n = FieldValue(txtNrEquipamento);
    if (!terminal.OpenConnection(int32_t(n))) return false;
    QString error;
    // The connection is open and the command can go on; only the stored copy
    // of the settings is missing, and the user must know.
    if (!WriteSettingsFile(SettingsPath(int16_t(n)), &error))
        MessageBox(translator_.Translate("Não foi possível salvar o arquivo") + ": " + error, IconCritical);
    return true;
}

void frmConfig::ReportConnectionFailure() {
    TerminalFailureBox(translator_.Translate("Não foi possível conectar com o equipamento"),
                       TerminalFailureDetail(*SB100PC1, translator_));
}

void frmConfig::cmdLog_Click() {
    try {
        frmLog log(this);
        // Form_Load returns false when the window has nothing to show, and exec must not open it
        // then.
        if (log.Form_Load()) log.exec();
    } catch (const std::exception&) {
        // The log window reports its own failures; nothing is left open.
    }
}

void frmConfig::cmdCANCELAR_Click() { close(); }

// Reached from the Fechar button through close() as well as from the window's own close box, so
// the unloading is done here and not in cmdCANCELAR_Click.
void frmConfig::closeEvent(QCloseEvent* event) {
    Form_Unload();
    event->accept();
}

// The dictionary is released with the window.
void frmConfig::Form_Unload() { translator_ = Translator(); }

// Erases the terminal after three gates: the field holds a whole number, all fields are in range,
// and the user has answered the question. The connection is opened only after these.
void frmConfig::cmdDELETA_Click() {
    // The erase command takes the field's text itself as the number (its
    // range is CheckFields' to tell).
    constexpr int64_t anyNumber = std::numeric_limits<int64_t>::max();
    if (!SettingsWholeNumber(txtNrEquipamento->text(), -anyNumber, anyNumber)) {
        MessageBox(translator_.Translate("Informe o número do equipamento"), IconExclamation);
        return;
    }
    if (!CheckFields()) return;
    const QString question =
        translator_.Translate("Este procedimento irá apagar todas as informações deste equipamento") + "\r\n" +
        translator_.Translate("Quer desistir?");
    // The question asks whether to give up, so Yes stops here and any other answer goes on to
    // erase.
    if (MessageBox(question, IconQuestionYesNo) == AnswerYes) return;
    if (!AbreComm()) {
        ReportConnectionFailure();
        return;
    }
    const int32_t n = int32_t(FieldValue(txtNrEquipamento));
    if (SB100PC1->FormatTerminal(n)) MessageBox(translator_.Translate("Equipamento formatado com êxito"), 0);
    SB100PC1->CloseConnection();
}

void frmConfig::cmdEnviar_Click() {
    // A variable is needed because ApplyStandardMessage takes the flag by reference. 1 sets the
    // message and 0, in cmdLimpar_Click, clears it.
    int16_t flag = 1;
    // With the leading blank, the 19 characters the field allows make at most 20.
    ApplyStandardMessage(" " + txtMensagem->text(), flag);
}

void frmConfig::cmdLimpar_Click() {
    int16_t flag = 0;
    ApplyStandardMessage(QString(), flag);
}

// Shared by sending and clearing, which differ only in the text and the flag. Each exit before
// AbreComm succeeds leaves no connection open, and both outcomes after it run on to
// CloseConnection.
void frmConfig::ApplyStandardMessage(QString text, int16_t& flag) {
    if (!CheckFields()) return;
    if (!AbreComm()) {
        ReportConnectionFailure();
        return;
    }
    const int32_t n = int32_t(FieldValue(txtNrEquipamento));
    if (SB100PC1->SetStandardMessage(n, flag, text)) {
        MessageBox(translator_.Translate("Mensagem alterada com sucesso"), IconInformation);
    } else {
        // Read before CloseConnection, while the refused message is still the last command sent.
        const TerminalFailure failure = ReadTerminalFailure(*SB100PC1, translator_);
        TerminalFailureBox(translator_.Translate("Falha ao alterar mensagem") + ": " + failure.error, failure.detail);
    }
    SB100PC1->CloseConnection();
}

} // namespace orv
