/*
 * Shows the fingerprints stored in the host database beside those on the terminal, and sends,
 * saves, deletes and refreshes them. Form_Load has to run before the actions: it reads the
 * settings, connects both sides, finds out the schema and loads the employee names that both lists
 * use. An action asks for confirmation, opens an ActionFrame, does its work directly or through
 * TemplateService, refills the list it changed and closes the wait dialog before its final
 * messages. Long loops run an EventPump so the window can repaint, and closing is refused
 * meanwhile.
 */
#include "frmManutDig.h"

#include "HostDatabase.h"
#include "HostTemplates.h"
#include "Identifier.h"
#include "Messages.h"
#include "Program.h"
#include "TemplateLayout.h"
#include "TemplateService.h"
#include "TerminalFailure.h"
#include "TerminalSettings.h"
#include "FormTranslation.h"
#include "Translation.h"
#include "WaitDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <deque>
#include <optional>

namespace orv {

namespace {
// The first rule selects the form by object name, so it applies as long as the constructor sets
// that same name.
const char* kStyle = R"(
QWidget#frmManutDig { background: #EBF0F6; }
QLabel { color: #555466; }
QTableView { background: #FFFFFF; color: #555466; border: none; gridline-color: #D0D7E2; }
QHeaderView::section { background: palette(button); color: black; border: 0px; border-right: 1px solid #A0A0A0;
                       border-bottom: 1px solid #A0A0A0; padding-left: 3px; }
QPushButton { background: #F7F9FC; color: #555466; border: 1px solid #8BA4C2; border-radius: 2px; }
QPushButton:pressed { background: #C9D6E7; }
QPushButton:disabled { color: #A0A0A8; }
QToolButton { background: #F7F9FC; border: 1px solid #8BA4C2; border-radius: 2px; }
QToolButton:pressed { background: #C9D6E7; }
)";

QPixmap ProgramIcon() {
    // A fingerprint: nested arcs.
    return DrawnPicture(32, [](QPainter& g) {
        g.setPen(QPen(kFormText, 1.6));
        // Radii 3, 6, 9 and 12. Qt counts arc angles in sixteenths of a degree, so each arc starts
        // at 20 degrees and spans 300, which leaves a gap of 60 degrees on the right.
        for (int r = 3; r <= 14; r += 3) g.drawArc(QRectF(16 - r, 17 - r, 2 * r, 2 * r), 20 * 16, 300 * 16);
    });
}

QIcon MarkIcon(bool marked) {
    return QIcon(DrawnPicture(16, [marked](QPainter& g) {
        g.setPen(QPen(kFormText, 1));
        g.setBrush(marked ? QColor(0xC9, 0xD6, 0xE7) : kPanelFill);
        // A pen of width 1 centred on 2.5 covers exactly the pixel from 2 to 3, which keeps the
        // box's lines sharp.
        g.drawRect(QRectF(2.5, 2.5, 11, 11));
        if (marked) {
            g.setPen(QPen(QColor(0x33, 0x44, 0x66), 2));
            QPainterPath tick;
            tick.moveTo(4.5, 8);
            tick.lineTo(7, 11);
            tick.lineTo(12, 4.5);
            g.drawPath(tick);
        }
    }));
}

QString Plain(const IdentifierValue& v) { return v.decimalText(); }

// The list texts of the marked rows, in display order.
QStringList MarkedIdentifiers(const FingerprintList& list) {
    // Data rows count from 1. The texts are copied out, so the service works on a fixed selection
    // even if the list is refilled later.
    QStringList out;
    for (int i = 1; i <= list.dataRowCount(); ++i)
        if (list.isMarked(i)) out << list.row(i).identifier;
    return out;
}
} // namespace

// Builds the controls and wires their signals; the terminal and the database are first used in
// Form_Load. The controls are children of the form, so Qt deletes them with it.
frmManutDig::frmManutDig(SettingsFile settingsFile, Messages messages, std::unique_ptr<TerminalControl> terminal,
                         QWidget* parent)
    : QWidget(parent, FixedWindowFlags()), SB100PC1(std::move(terminal)), settingsFile_(std::move(settingsFile)),
      messages_(std::move(messages)) {
    setObjectName("frmManutDig");
    setWindowTitle("Manutenção das digitais");
    // A subclass of QWidget does not paint a style sheet background by itself; this attribute
    // makes it do so.
    setAttribute(Qt::WA_StyledBackground);
    setFixedSize(TwipsToPixels(13710), TwipsToPixels(6435));
    const QFont font = FormFont(8.25);
    setFont(font);
    setStyleSheet(kStyle);

    Image3 = new QLabel(this);
    Image3->setObjectName("Image3");
    Image3->setGeometry(TwipsRect(180, 120, 480, 480));
    Image3->setPixmap(ProgramIcon());

    Label11 = new QLabel("Manutenção das Digitais", this);
    Label11->setObjectName("Label11");
    Label11->setFont(FormFont(12, true));
    Label11->move(TwipsToPixels(780), TwipsToPixels(300) - 4);
    // Sized to the Portuguese text here and once more in Form_Load, after the translation.
    Label11->adjustSize();

    Label2 = new QLabel("Digitais no sistema", this);
    Label2->setObjectName("Label2");
    Label2->move(TwipsToPixels(180), TwipsToPixels(780));
    Label2->adjustSize();
    Label1 = new QLabel("Digitais no equipamento", this);
    Label1->setObjectName("Label1");
    Label1->move(TwipsToPixels(7020), TwipsToPixels(780));
    Label1->adjustSize();

    // Qt stacks siblings in the order of creation, so the two panels must be made before the grids
    // that lie on them. The left grid sits 15 twips inside its panel: 195 against 180 at the left,
    // 6360 against 6375 at the right.
    Shape3 = new ShapeBox(kPanelFill, kPanelBorder, this);
    Shape3->setObjectName("Shape3");
    Shape3->setGeometry(TwipsRect(180, 1020, 6195, 4875));
    Shape4 = new ShapeBox(kPanelFill, kPanelBorder, this);
    Shape4->setObjectName("Shape4");
    Shape4->setGeometry(TwipsRect(6960, 1020, 6195, 4875));

    // The grid keeps a pointer to the list it shows. Code that fills or marks rows therefore
    // changes hostList or terminalList and not the grid.
    auto makeGrid = [&](const char* name, FingerprintList& list, QRect where) {
        auto* g = new FingerprintGrid(this);
        g->setObjectName(name);
        g->setList(&list);
        g->setGeometry(where);
        g->setFont(font);
        const QFontMetrics fm(font);
        g->verticalHeader()->setDefaultSectionSize(fm.height() + 4);
        g->horizontalHeader()->setFixedHeight(fm.height() + 6);
        // Room for an identifier of 20 digits plus 14 pixels of margin.
        g->setColumnWidth(0, fm.horizontalAdvance(QString(20, '0')) + 14);
        // The name takes the rest of the list's width.
        g->horizontalHeader()->setStretchLastSection(true);
        return g;
    };
    flxDigitaisSistema = makeGrid("flxDigitaisSistema", hostList, TwipsRect(195, 1035, 6165, 4845));
    flxDigitaisEquipamento = makeGrid("flxDigitaisEquipamento", terminalList, TwipsRect(6970, 1030, 6165, 4845));

    // Only the icon is visible, yet the text is set too: Form_Load translates the texts and copies
    // them into the tooltips.
    auto makeImageButton = [&](const char* name, int index, const QString& text, bool marked, int left, int top) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString("%1_%2").arg(name).arg(index));
        b->setProperty("Index", index);
        b->setText(text);
        b->setToolTip(text);
        b->setIcon(MarkIcon(marked));
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setGeometry(TwipsRect(left, top, 315, 315));
        b->setFocusPolicy(Qt::TabFocus);
        return b;
    };
    // Index 1 stands beside the host list, index 0 beside the terminal list. The handlers pass
    // this index to gridOf.
    cmdMarca[1] = makeImageButton("cmdMarca", 1, "Marcar todos", true, 6420, 1020);
    cmdDesmarca[1] = makeImageButton("cmdDesmarca", 1, "Desmarcar todos", false, 6420, 1380);
    cmdMarca[0] = makeImageButton("cmdMarca", 0, "Marcar todos", true, 13200, 1020);
    cmdDesmarca[0] = makeImageButton("cmdDesmarca", 0, "Desmarcar todos", false, 13200, 1380);
    for (int i = 0; i < 2; ++i) {
        // `i` is captured by value, since the loop variable is gone by the time a button is
        // clicked.
        connect(cmdMarca[i], &QToolButton::clicked, this, [this, i] { cmdMarca_Click(i); });
        connect(cmdDesmarca[i], &QToolButton::clicked, this, [this, i] { cmdDesmarca_Click(i); });
    }

    auto makeButton = [&](const char* name, const QString& text, int left) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setGeometry(TwipsRect(left, 6000, 1275, 300));
        return b;
    };
    cmdENVIAR = makeButton("cmdENVIAR", "Enviar", 180);
    cmdApagarDoSistema = makeButton("cmdApagarDoSistema", "Apagar", 1560);
    cmdSALVAR = makeButton("cmdSALVAR", "Salvar", 6960);
    cmdApagarDoEquipamento = makeButton("cmdApagarDoEquipamento", "Apagar", 8340);
    cmdAtualizar = makeButton("cmdAtualizar", "Atualizar", 11880);
    connect(cmdENVIAR, &QPushButton::clicked, this, &frmManutDig::cmdENVIAR_Click);
    connect(cmdApagarDoSistema, &QPushButton::clicked, this, &frmManutDig::cmdApagarDoSistema_Click);
    connect(cmdSALVAR, &QPushButton::clicked, this, &frmManutDig::cmdSALVAR_Click);
    connect(cmdApagarDoEquipamento, &QPushButton::clicked, this, &frmManutDig::cmdApagarDoEquipamento_Click);
    connect(cmdAtualizar, &QPushButton::clicked, this, &frmManutDig::cmdAtualizar_Click);

    for (FingerprintGrid* g : {flxDigitaisSistema, flxDigitaisEquipamento}) {
        connect(g, &FingerprintGrid::MouseUp, this, [this, g](int shift) { MarkFromClick(*g, shift); });
        // Enter (13) and space (32) act like a click without Shift.
        connect(g, &FingerprintGrid::KeyPress, this, [this, g](int key) {
            if (key == 13 || key == 32) MarkFromClick(*g, 0);
        });
    }
}

frmManutDig::~frmManutDig() = default;

// Meaningful once Form_Load has stored the settings it read.
int32_t frmManutDig::n() const { return settings_.TerminalNumber; }

void frmManutDig::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Centred once, when the frame is known.
    if (centred_) return;
    // Qt sends a show event whenever the window is shown again; the flag leaves it where the user
    // has moved it since.
    centred_ = true;
    CentreOnScreen(*this);
}

// The order matters: texts are translated before the tooltips and label sizes that derive from
// them, settings are read before the terminal is connected, and the schema is known before the
// first query that depends on it.
void frmManutDig::Form_Load() {
    TranslateForm(this, messages_.translator());
    TranslateGridHeader(hostList, messages_.translator());
    TranslateGridHeader(terminalList, messages_.translator());
    for (int i = 0; i < 2; ++i) {
        cmdMarca[i]->setToolTip(cmdMarca[i]->text());
        cmdDesmarca[i]->setToolTip(cmdDesmarca[i]->text());
    }
    for (QLabel* l : {Label11, Label2, Label1}) l->adjustSize();

    WaitDialog(messages_.translator()).Mensagem(messages_.Translate("Aguarde") + "...");
    SettingsRead read = ReadTerminalSettings(settingsFile_, messages_.translator());
    // Relies on EndProgram not returning, because the settings are dereferenced right after this
    // block.
    if (!read.settings) {
        messages_.ShowMessage(read.failure, IconCritical);
        EndProgram();
    }
    settings_ = std::move(*read.settings);
    if (!ConnectTerminal(*SB100PC1, settings_, messages_, ConnectReport::MessageBoxAlways)) EndProgram();
    OpenHostConnection(messages_);
    // Probed once: an action must not end the program because the database
    // went away, and the schema of a database does not change under a window.
    newerSchema_ = HasConfigsTable(messages_);
    if (newerSchema_) {
        const QString header = messages_.Translate("Nº Identificador");
        hostList.setHeaderText(0, header);
        terminalList.setHeaderText(0, header);
    }
    // Names come first, as FillHostList looks them up for its rows.
    LoadEmployeeNames();
    FillHostList();
    UnloadWaitDialog();
}

// Reached from closing the window, from a terminal failure and from the demo driver; the flag
// makes a second call do nothing.
void frmManutDig::Form_Unload() {
    if (unloaded_) return;
    unloaded_ = true;
    SB100PC1->CloseConnection();
    CloseHostConnection();
}

void frmManutDig::closeEvent(QCloseEvent* event) {
    // A pump is running, so this event arrived in the middle of a loop that still uses the
    // terminal or the database. Unloading now would close the connections under it.
    if (EventPump::running > 0) {
        event->ignore();
        return;
    }
    Form_Unload();
    event->accept();
}

// Ends the program with status 1 after closing both connections. FillTerminalList counts on not
// getting control back.
void frmManutDig::endAfterTerminalFailure() {
    UnloadWaitDialog();
    Form_Unload();
    EndProgram(1);
}

void frmManutDig::showDatabaseError(const QString& reason) {
    MessageBox(messages_.Translate("Erro no banco de dados") + ":\r\n" + reason, IconCritical);
}

// Does nothing for an empty list, so callers can pass their result without testing it.
void frmManutDig::showNotDone(const QString& caption, const QStringList& identifiers, const QString& detail) {
    if (identifiers.isEmpty()) return;
    TerminalFailureBox(messages_.Translate(caption) + ":\r\n" + identifiers.join(", "), detail, IconExclamation);
}

// Turns the reasons into one list: 12 without a template and 15 unregistered give "12, 15 (não
// está cadastrada)", the words in brackets translated.
void frmManutDig::showSkipped(const QString& caption, const std::vector<SkippedRow>& rows) {
    QStringList identifiers;
    // What the link told of its first failure: a cut link fails every row
    // after it alike.
    QString detail;
    for (const SkippedRow& r : rows) {
        if (detail.isEmpty()) detail = DescribeLinkFailure(r.link, messages_.translator());
        switch (r.reason) {
        case SkippedRow::NoTemplate: identifiers << r.identifier; break;
        case SkippedRow::NotRegistered:
            identifiers << r.identifier + " (" + messages_.Translate("não está cadastrada") + ")";
            break;
        case SkippedRow::Refused: identifiers << r.identifier + " (" + r.terminalError + ")"; break;
        }
    }
    showNotDone(caption, identifiers, detail);
}

void frmManutDig::showCut(int leftOut) {
    if (leftOut <= 0) return;
    MessageBox(messages_.Translate("A lista mostra apenas as primeiras 32767 digitais") + ".\r\n" +
                   messages_.Translate("Digitais não mostradas") + ": " + QString::number(leftOut),
               IconExclamation);
}

// After a failed query the table is emptied and the error shown, but the window goes on working.
// Refilling a list reuses this table and does not query the names again.
void frmManutDig::LoadEmployeeNames() {
    HostTemplates host(HostConnection(), newerSchema_, messages_.translator());
    std::vector<std::pair<QVariant, QVariant>> pairs;
    if (!host.employees(pairs)) {
        employeeTable.clear();
        showDatabaseError(host.lastError());
        return;
    }
    employeeTable.load(pairs);
}

// The identifiers are read completely before the pump starts, so no events are handled in the
// middle of the query. What was delivered before a failure is still listed, and the error is shown
// afterwards.
void frmManutDig::FillHostList() {
    HostTemplates host(HostConnection(), newerSchema_, messages_.translator());
    std::vector<QVariant> identifiers;
    const bool ok = host.templateIdentifiers(identifiers);
    EventPump pump;
    std::vector<FingerprintRow> rows;
    rows.reserve(std::min(identifiers.size(), size_t(kMaxDataRows)));
    int leftOut = 0;
    for (const QVariant& id : identifiers) {
        // Rows past the limit are counted but not kept; with a limit of 32767, 32770 identifiers
        // leave 3 for showCut to report.
        if (rows.size() < size_t(kMaxDataRows))
            rows.push_back({FormatIdentifier(id), QString(), 0});
        else
            ++leftOut;
        pump();
    }
    // FillNames runs the pump too, so without this the grid could be painted while its names are
    // still missing.
    flxDigitaisSistema->setUpdatesEnabled(false);
    hostList.setRows(std::move(rows));
    FillNames(hostList, employeeTable, pump);
    flxDigitaisSistema->setUpdatesEnabled(true);
    // Boxes wait for the user, so they come after the grid may paint again and stand over the
    // finished list.
    if (!ok) showDatabaseError(host.lastError());
    showCut(leftOut);
}

// Rebuilds the list from the terminal: LoadUserList first, then entries until ReadUserListEntry
// returns false. It disables and enables the terminal by itself. A failed load ends the program,
// whereas a list broken off halfway is shown with a warning.
void frmManutDig::FillTerminalList() {
    terminalList.clear();
    SB100PC1->SetTerminalEnabled(n(), 0);
    if (!SB100PC1->LoadUserList(n())) {
        // Read before the terminal is enabled again, because that is a further call on the same
        // control and could replace the error.
        const TerminalFailure failure = ReadTerminalFailure(*SB100PC1, messages_.translator());
        TerminalFailureBox(failure.error, failure.detail);
        SB100PC1->SetTerminalEnabled(n(), -1);
        endAfterTerminalFailure();
    }
    flxDigitaisEquipamento->setUpdatesEnabled(false);
    terminalList.clear();
    flxDigitaisEquipamento->setCurrentRow(0);
    EventPump pump;
    std::vector<FingerprintRow> rows;
    int leftOut = 0;
    int32_t user = 0, aux = 0, kind = 0, ignored1 = 0, ignored2 = 0;
    while (SB100PC1->ReadUserListEntry(n(), user, aux, kind, ignored1, ignored2)) {
        // Entries of another kind are passed over and do not count as left out. A user with two
        // fingerprint entries gets two rows.
        if (kind == kKindFingerprint) {
            if (rows.size() < size_t(kMaxDataRows))
                rows.push_back({FormatIdentifier(int64_t(user)), QString(), 0});
            else
                ++leftOut;
        }
        pump();
    }
    // The list ends with ERR_LOG_END; anything else broke it off.
    const TerminalFailure ended = ReadTerminalFailure(*SB100PC1, messages_.translator());
    // The users need not wait for the names, the sorting or the boxes; the terminal is done with
    // here.
    SB100PC1->SetTerminalEnabled(n(), -1);
    terminalList.setRows(std::move(rows));
    FillNames(terminalList, employeeTable, pump);
    // Has to follow FillNames, since the rows arrive without names.
    terminalList.sortByName();
    flxDigitaisEquipamento->setCurrentRow(0);
    flxDigitaisEquipamento->setUpdatesEnabled(true);
    // A control that filled in no code cannot vouch for the list either, nor
    // can a link that failed on its own (a silent peer, a limit), whatever
    // code it gave.
    if ((ended.error != TerminalErrorName(ERR_LOG_END) && ended.error != TerminalErrorName(SUCCESS)) ||
        !ended.detail.isEmpty())
        TerminalFailureBox(ended.error, ended.detail);
    showCut(leftOut);
}

// The frame of one action: the wait dialog and, when the action works on the
// terminal, the terminal disabled for its users; undone in reverse order, also
// when the action returns early or the program ends on the way.
class frmManutDig::ActionFrame {
public:
    // `terminal` is true for the send alone. Saving and deleting pass false: where they need the
    // terminal, TemplateService disables it for just as long as it reads or deletes.
    ActionFrame(frmManutDig& form, const char* waitText, bool terminal) : form_(form) {
        WaitDialog(form_.messages_.translator()).Mensagem(form_.messages_.Translate(waitText) + "...");
        if (terminal) {
            form_.SB100PC1->SetTerminalEnabled(form_.n(), 0);
            disabled_ = true;
        }
    }
    ~ActionFrame() {
        enableTerminal();
        close();
    }
    ActionFrame(const ActionFrame&) = delete;
    ActionFrame& operator=(const ActionFrame&) = delete;

    // The terminal's users may punch again.
    void enableTerminal() {
        // The flag makes this safe to call early and again from the destructor: the terminal gets
        // one enabling call for the one that disabled it.
        if (!disabled_) return;
        disabled_ = false;
        form_.SB100PC1->SetTerminalEnabled(form_.n(), -1);
    }
    // The wait dialog goes before the closing message.
    void close() {
        // May already be gone, closed by an explicit call or by endAfterTerminalFailure.
        if (WaitDialogLoaded()) UnloadWaitDialog();
    }

private:
    // Must stay declared before progress_, whose initialiser uses it; members are initialised in
    // the order of declaration.
    frmManutDig& form_;
    // A long terminal list shows its records in the dialog as they come.
    WaitDialogProgress progress_{*form_.SB100PC1};
    bool disabled_ = false;
};

// Common ending of a save or host deletion that wrote nothing. The terminal is released first and
// the box comes last, so neither the users nor the wait dialog hang on the answer.
void frmManutDig::actionFailed(ActionFrame& frame, const QString& reason, const char* nothingDone) {
    frame.enableTerminal();
    // Rolled back: the host list still shows what the database holds, so it is
    // not read again (a second failure, or another wait on a lock). The lost
    // connection is opened again here or by the next action.
    QString ignored;
    bool lost = false;
    ReopenHostConnectionIfLost(&ignored, &lost);
    // Clears the marks in both lists, as a successful save does.
    cmdDesmarca_Click(0);
    cmdDesmarca_Click(1);
    frame.close();
    QString text = messages_.Translate("Erro no banco de dados") + ":\r\n" + reason + "\r\n";
    // Drivers often name only the statement that failed, not the cut link.
    if (lost) text += messages_.Translate("A conexão com o banco de dados foi perdida") + ".\r\n";
    MessageBox(text + messages_.Translate(nothingDone) + ".", IconCritical);
}

void frmManutDig::cmdMarca_Click(int Index) {
    FingerprintGrid& g = gridOf(Index);
    // Painting is held back while the rows change, so the grid is redrawn once and not row by row.
    g.setUpdatesEnabled(false);
    MarkAll(*g.list(), true);
    g.setUpdatesEnabled(true);
}

void frmManutDig::cmdDesmarca_Click(int Index) {
    FingerprintGrid& g = gridOf(Index);
    g.setUpdatesEnabled(false);
    MarkAll(*g.list(), false);
    g.setUpdatesEnabled(true);
}

void frmManutDig::MarkFromClick(FingerprintGrid& grid, int shift) {
    FingerprintList& list = *grid.list();
    // Row 0 means that no data row is current, as data rows start at 1.
    if (grid.currentRow() == 0 || list.dataRowCount() == 0) return;
    grid.setUpdatesEnabled(false);
    // The qualifier is needed: inside the class the plain name finds this member function, not the
    // one in the namespace.
    orv::MarkFromClick(list, grid.currentRow(), grid.farEndRow(), shift);
    grid.setUpdatesEnabled(true);
}

void frmManutDig::cmdAtualizar_Click() {
    // FillTerminalList handles events while it reads, so a second click could otherwise start
    // another fill inside the first.
    cmdAtualizar->setEnabled(false);
    FillTerminalList();
    cmdAtualizar->setEnabled(true);
}

// Sends the marked host rows one at a time. A row that cannot be sent is noted and the loop goes
// on; a database error or an identifier above 65535 stops it. The terminal list is refilled either
// way, because earlier rows may have reached the terminal.
void frmManutDig::cmdENVIAR_Click() {
    if (MessageBox(messages_.Translate("Tem certeza que deseja enviar as digitais selecionadas para o equipamento?"),
                   IconQuestionYesNo) != AnswerYes)
        return;
    ActionFrame frame(*this, "Enviando", true);
    RecordData templ(size_t(kTerminalTemplateValues), 0);
    QString dbError;
    if (!ReopenHostConnectionIfLost(&dbError)) {
        // Done by hand before the box: the frame's destructor would run only after the user has
        // closed it.
        frame.enableTerminal();
        frame.close();
        showDatabaseError(dbError);
        return;
    }
    HostTemplates host(HostConnection(), newerSchema_, messages_.translator());

    // The identifiers wanted: the marked rows up to the first invalid number.
    const int rows = hostList.dataRowCount();
    QSet<QString> wanted;
    for (int i = 1; i <= rows; ++i) {
        const IdentifierValue v = ParseIdentifier(hostList.row(i).identifier);
        // Stops at the same row as the sending loop below, so the records fetched are those that
        // loop can reach. With 10, 70000 and 20 marked, only 10 is fetched and sent; 70000 is then
        // reported and 20 is not reached.
        if (v.above(65535)) break;
        if (hostList.isMarked(i)) wanted.insert(v.key());
    }
    // An employee with several stored templates has as many rows: each row
    // takes the next of that employee's records, so each is sent once.
    std::vector<HostTemplates::TemplateRecord> records;
    // With nothing marked the query is skipped, and `records` stays empty.
    if (!wanted.isEmpty() && !host.templateRecords(wanted, records)) dbError = host.lastError();
    // Holds indexes into `records`, in the order they were read. If employee 7 has records 0 and
    // 3, the first marked row of 7 sends record 0 and the second record 3. `records` must not
    // change from here on.
    QHash<QString, std::deque<size_t>> byKey;
    for (size_t r = 0; r < records.size(); ++r) byKey[IdentifierFromValue(records[r].identifier).key()].push_back(r);

    QStringList notSent;
    QString notSentDetail;
    EventPump pump;
    for (int i = 1; i <= rows && dbError.isEmpty(); ++i) {
        const QString& text = hostList.row(i).identifier;
        const IdentifierValue v = ParseIdentifier(text);
        if (v.above(65535)) {
            MessageBox("O número " + text + " é inválido", IconExclamation);
            break;
        }
        if (!hostList.isMarked(i)) continue;
        auto found = byKey.find(v.key());
        // No record, or none left, for a marked row: the database holds fewer templates for this
        // employee than the list shows.
        if (found == byKey.end() || found->empty()) {
            notSent << Plain(v);
            continue;
        }
        const HostTemplates::TemplateRecord& record = records[found->front()];
        // Drops the index only; `record` still refers to the entry in `records`.
        found->pop_front();
        QByteArray stored = record.stored;
        // In the newer schema the template itself is fetched here, row by row; in the older one it
        // came with the record.
        if (host.newer() && !host.storedTemplate(record.key, stored)) {
            dbError = host.lastError();
            break;
        }
        const auto user = IdentifierFromValue(record.identifier).toInt32();
        // A failed decode leaves `templ` with the previous employee's values. Skipping the row is
        // what keeps that fingerprint from being written under this user.
        if (!user || !DecodeStoredTemplate(stored, templ)) {
            notSent << Plain(v);
            continue;
        }
        const int32_t finger = record.finger.toInt();
        if (!SB100PC1->WriteEnrolledRecord(n(), *user, 0, kKindFingerprint, finger, templ, 0)) {
            // Asked for at once, before a later call on the terminal can replace the error.
            const TerminalFailure failure = ReadTerminalFailure(*SB100PC1, messages_.translator());
            notSent << Plain(v) + " (" + failure.error + ")";
            if (notSentDetail.isEmpty()) notSentDetail = failure.detail;
        }
        pump();
    }
    // Released before the refill, which disables the terminal again for its own reading.
    frame.enableTerminal();
    FillTerminalList();
    frame.close();
    if (!dbError.isEmpty()) {
        showDatabaseError(dbError);
        return;
    }
    showNotDone("Digitais não enviadas", notSent, notSentDetail);
    MessageBox(messages_.Translate("Digitais enviadas com sucesso"), IconInformation);
}

// Reads from the terminal, checks the database connection, asks about replacements, then writes. A
// failure before or during the writes goes through actionFailed, with nothing saved.
void frmManutDig::cmdSALVAR_Click() {
    if (MessageBox(messages_.Translate("Tem certeza que deseja salvar as digitais selecionadas no sistema?"),
                   IconQuestionYesNo) != AnswerYes)
        return;
    ActionFrame frame(*this, "Salvando", false);
    TemplateService service(HostConnection(), newerSchema_, *SB100PC1, n(), messages_.translator());

    // The terminal first: every marked template is read before anything is
    // asked or written, and the terminal works again before the questions.
    SaveReads reads;
    {
        // The block ends the pump with the last read, before a message box or a question can open.
        EventPump pump;
        reads = service.readForSave(MarkedIdentifiers(terminalList), [&pump] { pump(); });
    }

    QString dbError;
    // Checked after the reads, which can take long enough for an idle connection to drop.
    if (!ReopenHostConnectionIfLost(&dbError)) return actionFailed(frame, dbError, "Nenhuma digital foi salva");
    const auto ask = [this](int32_t employee) {
        const int answer = AskYesNoToAll(
            messages_.Translate("Já existe a digital de número") + " " + QString::number(employee) + " " +
            messages_.Translate("cadastrada no sistema") + ".\r\n" + messages_.Translate("Deseja substituir?"));
        switch (answer) {
        case AnswerYes: return ReplaceAnswer::Yes;
        case AnswerYesToAll: return ReplaceAnswer::YesToAll;
        case AnswerNoToAll: return ReplaceAnswer::NoToAll;
        // Whatever else the box returns counts as No, so stored templates are replaced on an
        // explicit Yes alone.
        default: return ReplaceAnswer::No;
        }
    };
    SaveOutcome outcome;
    {
        // Paced from the first write: the questions come before it.
        std::optional<EventPump> pump;
        outcome = service.store(reads, ask, [&pump] {
            // Created by the first call and reused by later ones; it ends with this block, before
            // actionFailed or the refill.
            if (!pump) pump.emplace();
            (*pump)();
        });
    }
    if (!outcome.written) return actionFailed(frame, outcome.error, "Nenhuma digital foi salva");

    // Read back from the database, so the list shows what was really stored, including rows the
    // user chose to keep.
    FillHostList();
    cmdDesmarca_Click(0);
    cmdDesmarca_Click(1);
    frame.close();
    // These were refused by the database itself during the write and get a box of their own, apart
    // from the rows skipped below.
    if (!outcome.rejected.empty()) {
        QStringList lines;
        for (int32_t employee : outcome.rejected)
            lines << messages_.Translate("A matrícula") + " " + QString::number(employee) + " " +
                         messages_.Translate("não está cadastrada");
        MessageBox(lines.join("\r\n"), IconExclamation);
    }
    // Rows the terminal could not deliver come first, then those whose employee is not registered.
    std::vector<SkippedRow> notSaved = std::move(reads.skipped);
    notSaved.insert(notSaved.end(), outcome.skipped.begin(), outcome.skipped.end());
    showSkipped("Digitais não salvas", notSaved);
    MessageBox(messages_.Translate("Processo concluído"), IconInformation);
}

// Needs no database check, since the service touches the terminal alone here. Rows are deleted
// independently, so some may be gone although others were refused.
void frmManutDig::cmdApagarDoEquipamento_Click() {
    if (MessageBox(messages_.Translate("Tem certeza que deseja apagar as digitais selecionadas no equipamento?"),
                   IconQuestionYesNo) != AnswerYes)
        return;
    ActionFrame frame(*this, "Apagando", false);
    TemplateService service(HostConnection(), newerSchema_, *SB100PC1, n(), messages_.translator());
    const std::vector<SkippedRow> notDeleted = service.deleteFromTerminal(MarkedIdentifiers(terminalList));
    // Read again from the terminal whatever the result, so the list shows the records it still
    // holds.
    FillTerminalList();
    frame.close();
    showSkipped("Digitais não excluídas", notDeleted);
    MessageBox(messages_.Translate("Digitais excluídas com sucesso"), IconInformation);
}

void frmManutDig::cmdApagarDoSistema_Click() {
    if (MessageBox(messages_.Translate("Tem certeza que deseja apagar as digitais selecionadas do sistema?"),
                   IconQuestionYesNo) != AnswerYes)
        return;
    ActionFrame frame(*this, "Apagando", false);
    QString dbError;
    // Comes before the service is built, so that it receives the connection as reopened.
    if (!ReopenHostConnectionIfLost(&dbError)) return actionFailed(frame, dbError, "Nenhuma digital foi excluída");
    TemplateService service(HostConnection(), newerSchema_, *SB100PC1, n(), messages_.translator());
    DeleteOutcome outcome;
    {
        EventPump pump;
        // The identifiers are collected before the first deletion, and the pump lives just as long
        // as the transaction.
        outcome = service.deleteFromHost(MarkedIdentifiers(hostList), [&pump] { pump(); });
    }
    // Nothing was deleted in this case, so the host list is left as it stands and not read again.
    if (!outcome.written) return actionFailed(frame, outcome.error, "Nenhuma digital foi excluída");
    FillHostList();
    frame.close();
    MessageBox(messages_.Translate("Digitais excluídas com sucesso"), IconInformation);
}

} // namespace orv
