/*
 * Runs the upload window: each link starts one action that holds the terminal from connecting to
 * closing. An ActionFrame on the handler's stack brackets that time, and busy_ turns away a second
 * action or a close meanwhile. The two uploads read their file completely before they touch the
 * terminal's list, then walk that list. Form_Load drives the same click handlers in a silent run
 * and turns the run's failure mark into the exit code.
 */
#include "frmEnvio.h"

#include "HostFiles.h"
#include "Messages.h"
#include "Application.h"
#include "Program.h"
#include "TerminalFailure.h"
#include "TerminalSettings.h"
#include "FormTranslation.h"
#include "Translation.h"
#include "WaitDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <cstdio>
#include <exception>

namespace orv {

using envio::NumberResult;

namespace {

// Failures that end an upload without a message still leave a line, for
// whoever reads the program's standard error.
void Note(const QString& text) { std::fprintf(stderr, "%s: %s\n", qPrintable(ProgramName()), qPrintable(text)); }

} // namespace

// The half coordinates centre the one-unit outlines on whole pixels of the 32-unit square.
QPixmap EnvioPicture() {
    // A terminal with an arrow coming in.
    return DrawnPicture(32, [](QPainter& p) {
        p.setPen(QPen(QColor(0x3A, 0x4A, 0x66), 1));
        p.setBrush(QColor(0xC8, 0xD3, 0xE3));
        p.drawRoundedRect(QRectF(12.5, 3.5, 17, 26), 3, 3);
        p.setBrush(QColor(0x2E, 0x6F, 0xB8));
        p.drawRect(QRectF(15.5, 6.5, 11, 7));
        p.setBrush(QColor(0x55, 0x54, 0x66));
        p.drawEllipse(QRectF(17.5, 17.5, 7, 8));
        // Shaft from y 13 to 19, head from 9 to 23, with the tip at x 13: it just crosses the
        // terminal's left edge at 12.5, so it is drawn last to lie on top.
        QPainterPath arrow;
        arrow.moveTo(1, 13);
        arrow.lineTo(7, 13);
        arrow.lineTo(7, 9);
        arrow.lineTo(13, 16);
        arrow.lineTo(7, 23);
        arrow.lineTo(7, 19);
        arrow.lineTo(1, 19);
        arrow.closeSubpath();
        p.setPen(QPen(QColor(0x1E, 0x6B, 0x2E), 1));
        p.setBrush(QColor(0x3C, 0xB0, 0x4F));
        p.drawPath(arrow);
    });
}

// Critical and exclamation messages mean the run did not do all it was asked.
void frmEnvio::report(const QString& text, int icon, const QString& detail) const {
    if (icon == IconCritical || icon == IconExclamation) MarkRunFailed();
    ReportTerminalFailure(start_.messages, text, detail, icon);
}

void frmEnvio::reportTerminalError() const {
    const TerminalFailure failure = ReadTerminalFailure(*SB100PC1, start_.messages.translator());
    report(failure.error, IconCritical, failure.detail);
}

// Tells a list that ended from one that was interrupted, and reports the latter. Callers ask only
// when LoadUserList succeeded; otherwise that failure has been reported already and would be told
// twice.
bool frmEnvio::listBrokeOff() const {
    // The end of a list is the terminal's to say; the link's own failures
    // (a silent peer, a limit) would otherwise pass for the end.
    if (SB100PC1->LastFailure().kind == LinkFailure::None) return false;
    reportTerminalError();
    return true;
}

// Builds the widgets in Portuguese; Form_Load translates them later. Every widget is a child of
// the window, so Qt deletes them with it.
frmEnvio::frmEnvio(envio::Start start, std::unique_ptr<TerminalControl> terminal, QWidget* parent)
    : QWidget(parent, FixedWindowFlags()), SB100PC1(std::move(terminal)), start_(std::move(start)) {
    setObjectName("frmEnvio");
    setWindowTitle("Envio de dados");
    setFont(FormFont(8.25));
    SetBackgroundColour(*this, kFormBackground);
    SetTextColour(*this, kFormText);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(TwipsRect(240, 120, 480, 480));
    Image1->setPixmap(EnvioPicture());

    Label4 = new QLabel("Enviar Dados", this);
    Label4->setObjectName("Label4");
    Label4->setFont(FormFont(12, true));
    Label4->setAttribute(Qt::WA_TranslucentBackground);
    Label4->move(TwipsToPixels(840), TwipsToPixels(300));

    // Created before the links: later siblings are stacked above earlier ones, so the panel would
    // cover links made before it.
    Shape5 = new ShapeBox(kPanelFill, kPanelBorder, this);
    Shape5->setObjectName("Shape5");
    Shape5->setGeometry(TwipsRect(240, 720, 4095, 1755));

    // The links sit on the white panel.
    auto link = [this](const char* name, const QString& text, int top) {
        auto* l = new LinkLabel(text, this);
        l->setObjectName(name);
        l->setFont(FormFont(8.25, false, true));
        SetBackgroundColour(*l, kPanelFill);
        l->move(TwipsToPixels(480), TwipsToPixels(top));
        return l;
    };
    lblDATA = link("lblDATA", "Atualizar Data e Hora do coletor", 1200);
    lblFUN = link("lblFUN", "Enviar cadastro de funcionários", 1560);
    lblMSG = link("lblMSG", "Enviar mensagens específicas", 1920);

    cmdFechar = new QPushButton("Fechar", this);
    cmdFechar->setObjectName("cmdFechar");
    cmdFechar->setFont(FormFont(8.25));
    cmdFechar->setGeometry(TwipsRect(3060, 2580, 1275, 300));

    for (QLabel* l :
         {Label4, static_cast<QLabel*>(lblDATA), static_cast<QLabel*>(lblFUN), static_cast<QLabel*>(lblMSG)})
        l->adjustSize();

    connect(lblDATA, &LinkLabel::clicked, this, &frmEnvio::lblDATA_Click);
    connect(lblFUN, &LinkLabel::clicked, this, &frmEnvio::lblFUN_Click);
    connect(lblMSG, &LinkLabel::clicked, this, &frmEnvio::lblMSG_Click);
    connect(cmdFechar, &QPushButton::clicked, this, &frmEnvio::cmdFechar_Click);

    setFixedSize(kClientSize);
    CentreOnScreen(*this);
}

frmEnvio::~frmEnvio() = default;

// Finishes the captions and, in a silent run, performs the requested actions and ends the program
// instead of returning. Both switches may be given; the clock is then set first, and a failure
// there does not keep the list from being sent.
void frmEnvio::Form_Load() {
    if (!start_.messageLinkOffered) lblMSG->hide();
    TranslateForm(this, start_.messages.translator());
    // Translated captions have other lengths.
    for (QLabel* l :
         {Label4, static_cast<QLabel*>(lblDATA), static_cast<QLabel*>(lblFUN), static_cast<QLabel*>(lblMSG)})
        l->adjustSize();

    if (!start_.messages.SilentMode()) return;

    const QString& commandLine = start_.commandLine;
    const bool clock = commandLine.contains(QLatin1String("/datahora"));
    const bool list = commandLine.contains(QLatin1String("/lista"));
    if (clock) lblDATA_Click();
    LetPendingEventsRun();
    if (list) lblFUN_Click();
    // Only a note: the run is not marked failed, so with neither switch the exit code stays 0
    // unless something earlier marked it.
    if (!clock && !list) Note("neither /datahora nor /lista on the command line; nothing was sent");
    EndProgram(RunFailed() ? 1 : 0);
}

void frmEnvio::setActionsEnabled(bool enabled) {
    lblDATA->setEnabled(enabled);
    lblFUN->setEnabled(enabled);
    lblMSG->setEnabled(enabled);
    cmdFechar->setEnabled(enabled);
}

// The connection of one action: the window locked against a second action or
// a close, the wait dialog, the terminal connected and disabled for its users;
// undone in reverse order, also when the program ends on the way.
class frmEnvio::ActionFrame {
public:
    // Locks the window before connecting, because the wait dialog and the connection may let
    // events through. A connection that fails ends the program rather than the action alone.
    ActionFrame(frmEnvio& form, bool waitDialog) : form_(form), waitDialog_(waitDialog) {
        form_.busy_ = true;
        form_.setActionsEnabled(false);
        // An object whose constructor throws gets no destructor call, so the lock and the dialog
        // must be undone here before the exception goes on.
        try {
            if (waitDialog_)
                WaitDialog(form_.messages().translator()).Mensagem(form_.messages().Translate("Aguarde") + "...");
            if (!ConnectTerminal(*form_.SB100PC1, form_.start_.settings, form_.messages())) EndProgram();
        } catch (...) {
            restore();
            throw;
        }
        form_.SB100PC1->SetTerminalEnabled(form_.start_.settings.TerminalNumber, 0);
        connected_ = true;
    }
    // The terminal is released first, while the window is still locked, so no new action can start
    // on a connection that is being closed.
    ~ActionFrame() {
        if (connected_) release();
        restore();
    }
    ActionFrame(const ActionFrame&) = delete;
    ActionFrame& operator=(const ActionFrame&) = delete;

private:
    // Enables the terminal again and closes; a terminal left disabled takes
    // no punches, so that is said (after the action's own message) and the
    // run fails.
    void release() {
        TerminalControl& t = *form_.SB100PC1;
        const Messages& messages = form_.messages();
        // -1 enables the terminal, the counterpart of the 0 sent by the constructor. The failure
        // is read before CloseConnection, so that it describes this call and not the closing.
        const bool enabled = t.SetTerminalEnabled(form_.start_.settings.TerminalNumber, -1);
        const TerminalFailure failure = enabled ? TerminalFailure{} : ReadTerminalFailure(t, messages.translator());
        t.CloseConnection();
        // On the way out of an ending program nothing more is said.
        if (!enabled && std::uncaught_exceptions() == 0)
            form_.report(messages.Translate("O equipamento não pôde ser liberado") + ": " + failure.error, IconCritical,
                         failure.detail);
    }
    void restore() {
        // The constructor can fail before the dialog is up, hence the second test.
        if (waitDialog_ && WaitDialogLoaded()) UnloadWaitDialog();
        form_.setActionsEnabled(true);
        form_.busy_ = false;
    }
    frmEnvio& form_;
    bool waitDialog_;
    bool connected_ = false;
};

void frmEnvio::lblDATA_Click() {
    if (busy_) return;
    ActionFrame frame(*this, false);
    // Date and time come from one reading. Two readings around midnight could pair the old date
    // with 00:00:00 and set the terminal a day back.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    if (SB100PC1->SetClock(start_.settings.TerminalNumber, d.year(), d.month(), d.day(), t.hour(), t.minute(),
                           t.second()))
        report(start_.messages.Translate("Data e hora enviada com sucesso"), IconInformation);
    else
        report(start_.messages.Translate("Não foi possível enviar data e hora"), IconCritical,
               TerminalFailureDetail(*SB100PC1, start_.messages.translator()));
}

void frmEnvio::lblFUN_Click() {
    if (busy_) return;
    ActionFrame frame(*this, true);
    // Declared after the frame and therefore destroyed before it: the progress object lets go of
    // the terminal before the connection closes. Swapping the two lines would reverse that.
    WaitDialogProgress progress(*SB100PC1);
    uploadEmployees();
}

void frmEnvio::lblMSG_Click() {
    if (busy_) return;
    ActionFrame frame(*this, true);
    WaitDialogProgress progress(*SB100PC1);
    uploadMessages();
}

void frmEnvio::cmdFechar_Click() { close(); }

void frmEnvio::uploadEmployees() {
    TerminalControl& t = *SB100PC1;
    const int32_t n = start_.settings.TerminalNumber;
    const QString path = ProgramFolder() + "/fun_sai.txt";
    if (!QFileInfo(path).isFile()) {
        report(start_.messages.Translate("Arquivo não encontrado"), IconCritical);
        return;
    }
    // Read before anything is deleted: a file that cannot be read must not
    // leave the terminal without its records.
    const std::optional<QStringList> lines = ReadHostLines(path);
    if (!lines) {
        report(start_.messages.Translate("O arquivo não pôde ser lido") + ": fun_sai.txt", IconCritical);
        return;
    }

    // A failed listing is reported and marks the run failed, but does not return: the employees
    // are still written afterwards. `listed` remembers it for the check after the loop.
    const bool listed = t.LoadUserList(n);
    if (!listed) reportTerminalError();

    // Declared outside the loop because aux and kind are used again when the employees are
    // written.
    int32_t user = 0, aux = 0, kind = 0, unused1 = 0, unused2 = 0;
    while (t.ReadUserListEntry(n, user, aux, kind, unused1, unused2)) {
        // Entries of other kinds stay in the terminal; only the numeric ones are rewritten from
        // the file.
        if (kind == kKindNumeric && !t.DeleteEnrolledRecord(n, user, aux, kind)) {
            reportTerminalError();
            return;
        }
        LetPendingEventsRun();
    }
    // Must come before the first write: after a broken listing some old numeric records may not
    // have been seen, and the new ones would be added beside them.
    if (listed && listBrokeOff()) return;

    for (qsizetype i = 0; i < lines->size(); ++i) {
        const QString& line = lines->at(i);
        const envio::EmployeeLine e = envio::ParseEmployeeLine(line);
        // The two bad results stop the upload differently: "3000000000" is digits out of range and
        // is told to the user, while "12A" or a blank field leaves only a line on standard error.
        // Lines before the bad one have already been sent.
        if (e.result == NumberResult::Overflow) {
            // The host's own wording, never translated.
            const QString text = "O número " + envio::NumberField(line) + " é inválido";
            // This message bypasses report(), which would otherwise set the mark, so it is set by
            // hand; without it a silent run would exit with 0.
            MarkRunFailed();
            // Shown even in a silent run; with no display nobody could close it.
            if (start_.messages.SilentMode() && !HasDisplay())
                WriteRunLog(text);
            else
                MessageBox(text, IconExclamation);
            return;
        }
        if (e.result == NumberResult::Invalid) {
            MarkRunFailed();
            Note(QString("fun_sai.txt line %1: characters 1 to 20 are not a number; upload stopped").arg(i + 1));
            return;
        }
        // Dismissed employees are written like the others and disabled afterwards, so their record
        // exists when the flag is set.
        if (!t.WriteEnrolledRecord(n, e.number, aux, kKindNumeric, 0, RecordData{}, e.number)) {
            reportTerminalError();
            return;
        }
        // The auxiliary number and kind are what the list walk left behind;
        // the terminal's flag covers all of the user's records.
        if (e.dismissed && !t.SetUserEnabled(n, e.number, aux, kind, 0)) {
            reportTerminalError();
            return;
        }
        LetPendingEventsRun();
    }
    report(start_.messages.Translate("Processo concluído"), IconInformation);
}

// Walks the terminal's users, not the file's lines: a message for a user the terminal does not
// list is never sent, and a listed user without a line gets flag 0 with an empty text. A user
// listed with several records is sent the same message once for each.
void frmEnvio::uploadMessages() {
    TerminalControl& t = *SB100PC1;
    const int32_t n = start_.settings.TerminalNumber;
    const QString path = ProgramFolder() + "/msg_sai.txt";
    if (!QFileInfo(path).isFile()) {
        report(start_.messages.Translate("Arquivo não encontrado"), IconCritical);
        return;
    }
    const std::optional<QStringList> lines = ReadHostLines(path);
    if (!lines) {
        // Load is not reached on this path, so the messages of an earlier click have to be dropped
        // here.
        messageTable.Clear();
        report(start_.messages.Translate("O arquivo não pôde ser lido") + ": msg_sai.txt", IconCritical);
        return;
    }
    qsizetype bad = 0;
    // The whole file is checked before the first terminal call, so a bad line really means nothing
    // was sent. Load tests the line count before any number, and the size test below follows that
    // order to choose the wording. `bad` counts from 1, hence at(bad - 1) for the quoted field.
    if (!messageTable.Load(*lines, &bad)) {
        if (lines->size() > envio::MessageTable::kMaxEntries)
            report(start_.messages.Translate(
                       "Nada foi enviado: o arquivo msg_sai.txt tem mais de 32768 linhas, a partir da linha") +
                       " " + QString::number(bad),
                   IconCritical);
        else
            report(start_.messages.Translate("Nada foi enviado: número inválido no arquivo msg_sai.txt, linha") + " " +
                       QString::number(bad) + ": \"" + envio::NumberField(lines->at(bad - 1)) + "\"",
                   IconCritical);
        return;
    }

    const bool listed = t.LoadUserList(n);
    if (!listed) reportTerminalError();

    int32_t user = 0, aux = 0, kind = 0, unused1 = 0, unused2 = 0;
    while (t.ReadUserListEntry(n, user, aux, kind, unused1, unused2)) {
        // Presence and text are asked separately: a line with a number and nothing after it is a
        // message with empty text and is sent with flag 1, unlike a user without a line.
        const bool has = HasMessage(user);
        const QString text = has ? MessageFor(user) : QString();
        if (!t.SetUserMessage(has ? 1 : 0, n, user, aux, text)) {
            reportTerminalError();
            return;
        }
        LetPendingEventsRun();
    }
    if (listed && listBrokeOff()) return;
    report(start_.messages.Translate("Processo concluído"), IconInformation);
}

// The resize below comes back here through resizeEvent; the size comparison ends that loop. A
// minimized window is left alone.
void frmEnvio::Form_Resize() {
    if (windowState() & Qt::WindowMinimized) return;
    if (size() != kClientSize) resize(kClientSize);
}

void frmEnvio::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Form_Resize();
}

// A close can arrive in the middle of an upload, whose loops let pending events run.
void frmEnvio::closeEvent(QCloseEvent* event) {
    // The running action owns the connection until it ends.
    if (busy_)
        event->ignore();
    else
        event->accept();
}

} // namespace orv
