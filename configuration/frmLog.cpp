/*
 * Fills a modal grid with log entries fetched one at a time from the terminal. Form_Load prepares
 * the grid, validates the settings window's fields and opens the connection; ReadLog then turns
 * entries into rows until a read fails, works out why it stopped, and closes the connection.
 * Clearing the log is a separate round with its own connect, command and close. The settings
 * window supplies the terminal object, the terminal number and the language, so both rounds stop
 * early when that window is gone.
 */
#include "frmLog.h"

#include "ConfigValues.h"
#include "Messages.h"
#include "TerminalControl.h"
#include "TerminalFailure.h"
#include "TerminalSettings.h"
#include "FormTranslation.h"
#include "Translation.h"
#include "frmConfig.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>

namespace orv {

// A null settings window is accepted: the dialog then has a default Translator and Form_Load
// returns false. Texts are set in Portuguese here and translated later by PrepareLogGrid. The
// widgets are children of the dialog, so Qt deletes them with it.
frmLog::frmLog(frmConfig* settings)
    : QDialog(settings), settings_(settings), translator_(settings ? settings->translator() : Translator()) {
    setObjectName("frmLog");
    setWindowTitle(QString::fromUtf8("Log de Informações"));
    setModal(true);

    imgLog = new QLabel(this);
    imgLog->setObjectName("imgLog");
    imgLog->setPixmap(style()->standardIcon(QStyle::SP_FileDialogInfoView).pixmap(32, 32));
    imgLog->setGeometry(12, 10, 32, 32);
    lblTitulo = new QLabel(QString::fromUtf8("Log de Informações"), this);
    lblTitulo->setObjectName("lblTitulo");
    QFont f = lblTitulo->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.3);
    lblTitulo->setFont(f);
    lblTitulo->move(54, 16);

    flxLog = new QTableWidget(this);
    flxLog->setObjectName("flxLog");
    flxLog->verticalHeader()->hide();
    flxLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    flxLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    flxLog->setSelectionMode(QAbstractItemView::SingleSelection);
    flxLog->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    flxLog->setGeometry(12, 52, 640, 300);

    cmdLimpar = new QPushButton("Limpar Log", this);
    cmdLimpar->setObjectName("cmdLimpar");
    cmdLimpar->setGeometry(452, 364, 96, 28);
    cmdFechar = new QPushButton("Fechar", this);
    cmdFechar->setObjectName("cmdFechar");
    cmdFechar->setGeometry(556, 364, 96, 28);
    // The grid's 640 pixels plus 12 on either side make 664; the buttons end at 364 + 28 = 392,
    // and 12 more make 404.
    setFixedSize(664, 404);

    connect(cmdLimpar, &QPushButton::clicked, this, [this] { cmdLimpar_Click(); });
    connect(cmdFechar, &QPushButton::clicked, this, [this] { cmdFechar_Click(); });
}

// Reads the field at the moment of the call, so an edited number takes effect at the next command.
// The QPointer turns null when the settings window is destroyed, and the result is then 0.
int32_t frmLog::TerminalNumber() const {
    return settings_ ? int32_t(SettingsNumber(settings_->txtNrEquipamento->text())) : 0;
}

// Must run before the first AddRow, which takes both the number of columns and their alignment
// from the headers made here.
void frmLog::PrepareLogGrid() {
    TranslateForm(this, translator_);
    // The title was placed with move alone, so its size has to follow the translated text or a
    // longer translation would be cut.
    lblTitulo->adjustSize();
    const QList<GridColumn> columns = ParseGridLayout(LogGridLayout());
    flxLog->setColumnCount(int(columns.size()));
    flxLog->setRowCount(0);
    const QFontMetrics metrics(flxLog->horizontalHeader()->font());
    for (int c = 0; c < columns.size(); ++c) {
        auto* header = new QTableWidgetItem(columns[c].header);
        header->setTextAlignment(columns[c].leftAligned ? (Qt::AlignLeft | Qt::AlignVCenter)
                                                        : (Qt::AlignRight | Qt::AlignVCenter));
        flxLog->setHorizontalHeaderItem(c, header);
        // The width comes from the layout's sizing text measured in the header font, plus 12
        // pixels of room. The headings are translated afterwards, so a translation does not alter
        // the widths.
        flxLog->setColumnWidth(c, metrics.horizontalAdvance(columns[c].sizingText) + 12);
    }
    TranslateGridHeader(*flxLog->model(), translator_);
}

// Cells beyond the last column are dropped, and a short list leaves the remaining cells without an
// item, which RowTexts reads as empty text.
void frmLog::AddRow(const QStringList& cells) {
    const int row = flxLog->rowCount();
    flxLog->insertRow(row);
    for (int c = 0; c < cells.size() && c < flxLog->columnCount(); ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        const QTableWidgetItem* header = flxLog->horizontalHeaderItem(c);
        // The data follows the alignment stored on its column's header item; left is the fallback
        // for a column without one.
        item->setTextAlignment(header ? Qt::Alignment(header->textAlignment()) : (Qt::AlignLeft | Qt::AlignVCenter));
        flxLog->setItem(row, c, item);
    }
}

// A missing item still contributes an empty string, so every row has the same number of tabs and
// the columns stay in step.
QStringList frmLog::RowTexts() const {
    QStringList rows;
    for (int r = 0; r < flxLog->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < flxLog->columnCount(); ++c) {
            const QTableWidgetItem* item = flxLog->item(r, c);
            cells << (item ? item->text() : QString());
        }
        rows << cells.join('\t');
    }
    return rows;
}

// CheckFields shows its own message, while AbreComm is silent on failure and needs the report
// here. The connection opened here is closed inside ReadLog, on both of its ways out.
bool frmLog::Form_Load() {
    PrepareLogGrid();
    if (!settings_ || !settings_->CheckFields()) return false;
    if (!settings_->AbreComm()) {
        settings_->ReportConnectionFailure();
        return false;
    }
    // The reading loop lets events run while this window is not shown yet:
    // a click on the settings window must not start a second command on the
    // open connection.
    const bool settingsWereEnabled = settings_->isEnabled();
    settings_->setEnabled(false);
    const bool loaded = ReadLog();
    // The earlier state is restored rather than simply enabling the window, so one that was
    // already disabled stays so.
    settings_->setEnabled(settingsWereEnabled);
    return loaded;
}

// Needs an open connection and a live settings window; Form_Load has checked both. The result is
// true even after a failed read, because the window is still to be shown with whatever rows
// arrived.
bool frmLog::ReadLog() {
    TerminalControl& terminal = *settings_->SB100PC1;
    const int32_t n = TerminalNumber();
    if (!terminal.LoadOperationLog(n)) {
        // The failure is read from the terminal object before the connection is closed, and the
        // closing waits until the user has dismissed the box.
        const TerminalFailure failure = ReadTerminalFailure(terminal, translator_);
        TerminalFailureBox(failure.error, failure.detail);
        terminal.CloseConnection();
        // Nothing can be read on a closed connection.
        return true;
    }
    // A false return means either the end of the log or a failure; the two are told apart only
    // after the loop, by the error code.
    for (;;) {
        // The call fills twelve values, of which the four named as ignored are dropped. They are
        // declared inside the loop so that each entry starts from zeros.
        int32_t ignored2 = 0, actor = 0, ignored4 = 0, subject = 0, ignored6 = 0, action = 0, ignored8 = 0;
        int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
        if (!terminal.ReadOperationLogEntry(n, ignored2, actor, ignored4, subject, ignored6, action, ignored8, year,
                                            month, day, hour, minute))
            break;
        AddRow({QString::number(actor), LogActionText(action, subject, translator_), LogDateText(year, month, day),
                LogTimeText(hour, minute)});
        QCoreApplication::processEvents();
    }
    // The log ends with ERR_LOG_END; anything else broke it off, and the rows
    // shown are not the whole log.
    const QString detail = TerminalFailureDetail(terminal, translator_);
    const std::optional<int32_t> code = ReadTerminalErrorCode(terminal);
    terminal.CloseConnection();
    // No box appears when the code is absent, ERR_LOG_END or SUCCESS. With any other code the rows
    // already listed stay in the grid beside the message.
    if (code && *code != ERR_LOG_END && *code != SUCCESS) TerminalFailureBox(TerminalErrorText(*code), detail);
    return true;
}

// Opens a connection of its own, since ReadLog closed the one used for loading. The field check is
// repeated because the connection is again made from the values on screen.
void frmLog::cmdLimpar_Click() {
    if (!settings_ || !settings_->CheckFields()) return;
    if (!settings_->AbreComm()) {
        settings_->ReportConnectionFailure();
        return;
    }
    TerminalControl& terminal = *settings_->SB100PC1;
    // The failure detail is fetched while the connection is still open, so CloseConnection has to
    // stay below both branches.
    if (terminal.ClearOperationLog(TerminalNumber()))
        MessageBox(translator_.Translate("Log limpo com sucesso"), IconInformation);
    else
        TerminalFailureBox(translator_.Translate("Não foi possível limpar o log"),
                           TerminalFailureDetail(terminal, translator_));
    terminal.CloseConnection();
    flxLog->setRowCount(0);
}

void frmLog::cmdFechar_Click() { close(); }

} // namespace orv
