#pragma once
// OrvRegistros: collects the terminal's punch records into registros.txt.
// Its form is never shown; the whole run happens in Form_Load.
#include "Messages.h"
#include "TerminalControl.h"
#include "TerminalSettings.h"

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace orv {

// One line of registros.txt (without its line end): terminal number with at
// least two digits, user number with 20, then "dd/mm/yyyy hh:mm". Every field
// is written as delivered, zero-padded, so that a date the terminal got wrong
// stays visibly wrong; a value too wide for its field (or negative) is written
// as 99 (day, month, hour, minute) or 0000 (year), which no calendar accepts.
QString PunchLine(int32_t terminal, int32_t user, int32_t year, int32_t month, int32_t day, int32_t hour,
                  int32_t minute);
// The same into `line` (room for kPunchLineMax bytes); returns its length.
int FormatPunchLine(char* line, int32_t terminal, int32_t user, int32_t year, int32_t month, int32_t day, int32_t hour,
                    int32_t minute);
constexpr int kPunchLineMax = 64;

// "registros.txt" in the program folder.
QString PunchFilePath();
// The journal of the terminal on the command line, beside registros.txt.
QString PunchJournalPath();

// How OrvRegistros speaks: with "/coleta" on the command line (letter case
// significant) every message goes to the run log; all of them in the
// language of the host's cfglan.ini.
Messages CollectionMessages(const QString& commandLine);

class frmColeta : public QWidget {
    Q_OBJECT
public:
    // The collector speaking through `messages` (silent with /coleta, in the
    // host's language), on `control`; its main creates both.
    frmColeta(Messages messages, std::unique_ptr<TerminalControl> control);
    ~frmColeta() override;

    // The whole run: wait dialog, settings, connection, collection. Always ends the program (throws ProgramExit): status 0 only
    // when every record is on disk and the collection was finished.
    [[noreturn]] void Form_Load();

    std::unique_ptr<TerminalControl> SB100PC1;

    // Window events run once per this many records (a power of two).
    static constexpr uint32_t kEventCheckRecords = 256;

private:
    // True when the records are on disk and the terminal marked them collected.
    bool Coletar();

    Messages messages_;
    TerminalSettings settings_;
};

} // namespace orv
