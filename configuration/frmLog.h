#pragma once
// The terminal's own operation log, read through the settings window's
// connection and listed one row per entry.
#include "Translation.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QLabel;
class QPushButton;
class QTableWidget;

namespace orv {

class frmConfig;

class frmLog : public QDialog {
    Q_OBJECT
public:
    explicit frmLog(frmConfig* settings);

    QLabel* imgLog;
    QLabel* lblTitulo;
    QTableWidget* flxLog;
    QPushButton* cmdLimpar;
    QPushButton* cmdFechar;

    // Reads the log into the grid. False when the window closed itself
    // (no connection, or values on screen that cannot be sent): it must not
    // be shown then.
    bool Form_Load();
    void cmdLimpar_Click();
    void cmdFechar_Click();

    // The grid's rows, cells joined by tabs (what a user sees, for tests).
    QStringList RowTexts() const;

private:
    void PrepareLogGrid();
    bool ReadLog();
    void AddRow(const QStringList& cells);
    int32_t TerminalNumber() const;

    QPointer<frmConfig> settings_;
    // The settings window's language.
    Translator translator_;
};

} // namespace orv
