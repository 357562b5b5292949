#pragma once
// OrvRegistros: collects the terminal's punch records into registros.txt.
// Its form is never shown; the whole run happens in Form_Load.
#include "Messages.h"
#include "PunchFiles.h"
#include "TerminalControl.h"
#include "TerminalSettings.h"

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace orv {

// How OrvRegistros speaks: with "/coleta" on the command line (letter case
// significant) every message goes to the run log; all of them in the
// language of the host's cfglan.ini.
Messages CollectionMessages(const QString& commandLine);

class frmColeta : public QWidget {
    Q_OBJECT
public:
    // The collector of the terminal of `settingsFile`, speaking through
    // `messages` (silent with /coleta, in the host's language), writing
    // `files`, on `control`; its main makes them all from the command line.
    frmColeta(SettingsFile settingsFile, Messages messages, PunchFiles files, std::unique_ptr<TerminalControl> control);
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

    SettingsFile settingsFile_;
    Messages messages_;
    PunchFiles files_;
    TerminalSettings settings_;
};

} // namespace orv
