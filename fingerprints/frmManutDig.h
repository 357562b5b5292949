#pragma once
// OrvDigitais' window: the fingerprints stored in the host database on the
// left, those enrolled in the terminal on the right, and the actions that move
// or delete the marked ones.
#include "FingerprintGrid.h"
#include "FingerprintList.h"
#include "Messages.h"
#include "TerminalSettings.h"
#include "FormWidgets.h"
#include "Program.h"
#include "TerminalControl.h"
#include "TemplateService.h"

#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;

namespace orv {

class frmManutDig : public QWidget {
    Q_OBJECT
public:
    // The window of the terminal of `settingsFile`, speaking through
    // `messages` (boxes, in the host's language), on `terminal`; its main
    // creates them all.
    frmManutDig(SettingsFile settingsFile, Messages messages, std::unique_ptr<TerminalControl> terminal,
                QWidget* parent = nullptr);
    ~frmManutDig() override;

    // Start-up: language, settings, terminal, host database, the host list.
    // Ends the program (ProgramExit) when the terminal or the database cannot
    // be reached.
    void Form_Load();
    // Shut-down: closes the terminal connection and the host database.
    void Form_Unload();

    void FillHostList();
    // Ends the program when the terminal cannot list its records.
    void FillTerminalList();
    void LoadEmployeeNames();
    QString EmployeeName(int32_t identifier) const { return employeeTable.name(identifier); }

    // Index 0: the terminal list; any other: the host list.
    void cmdMarca_Click(int Index);
    void cmdDesmarca_Click(int Index);
    void cmdAtualizar_Click();
    void cmdENVIAR_Click();
    void cmdSALVAR_Click();
    void cmdApagarDoEquipamento_Click();
    void cmdApagarDoSistema_Click();
    void MarkFromClick(FingerprintGrid& grid, int shift);

    TerminalControl& terminal() { return *SB100PC1; }

    FingerprintList hostList;     // flxDigitaisSistema's rows
    FingerprintList terminalList; // flxDigitaisEquipamento's rows
    EmployeeTable employeeTable;

    QLabel* Image3 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label1 = nullptr;
    ShapeBox* Shape3 = nullptr;
    ShapeBox* Shape4 = nullptr;
    FingerprintGrid* flxDigitaisSistema = nullptr;
    FingerprintGrid* flxDigitaisEquipamento = nullptr;
    QToolButton* cmdMarca[2] = {nullptr, nullptr};
    QToolButton* cmdDesmarca[2] = {nullptr, nullptr};
    QPushButton* cmdENVIAR = nullptr;
    QPushButton* cmdApagarDoSistema = nullptr;
    QPushButton* cmdSALVAR = nullptr;
    QPushButton* cmdApagarDoEquipamento = nullptr;
    QPushButton* cmdAtualizar = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    FingerprintGrid& gridOf(int Index) { return Index == 0 ? *flxDigitaisEquipamento : *flxDigitaisSistema; }
    int32_t n() const;
    class ActionFrame;
    // A database failure of an action whose writes were rolled back: the
    // reason and that nothing was done; the window stays.
    void actionFailed(ActionFrame& frame, const QString& reason, const char* nothingDone);
    void showDatabaseError(const QString& reason);
    // `caption` translated here; `detail`, when there is one, on a line after
    // the list.
    void showNotDone(const QString& caption, const QStringList& identifiers, const QString& detail = QString());
    // The rows an action left out, under `caption` (translated here).
    void showSkipped(const QString& caption, const std::vector<SkippedRow>& rows);
    void showCut(int leftOut);
    [[noreturn]] void endAfterTerminalFailure();

    std::unique_ptr<TerminalControl> SB100PC1;
    SettingsFile settingsFile_;
    Messages messages_;
    TerminalSettings settings_;
    bool newerSchema_ = false;
    bool unloaded_ = false;
    bool centred_ = false;
};

// The pacing of the window's long loops: the window repaints, but no click
// or key is taken until the loop ends, so no second action can start on a
// half-built list.
struct EventPump : PacedEvents {
    EventPump() : PacedEvents(PacedEvents::NoUserInput) { ++running; }
    ~EventPump() { --running; }
    EventPump(const EventPump& other) : PacedEvents(other) { ++running; }
    EventPump& operator=(const EventPump&) = delete;
    // Long loops under way: closing the window meanwhile would close the
    // terminal and the database under them, so it is refused.
    static inline int running = 0;
};

} // namespace orv
