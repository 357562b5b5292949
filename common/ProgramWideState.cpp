// Program-wide state, until OrvRegistros and OrvDigitais take these values
// from their main like the other programs.
#include "HostDatabase.h"
#include "Messages.h"
#include "Program.h"
#include "TerminalSettings.h"
#include "Translation.h"

namespace orv {

namespace {
Translator& programTranslator() {
    // Built on the first call, so code that runs before main can already ask for it.
    static Translator translator;
    return translator;
}
} // namespace

const Translator& ProgramTranslator() { return programTranslator(); }
void LoadLanguage() {
    // Assigned into the one existing object, so references handed out by ProgramTranslator stay
    // valid and see the new language.
    programTranslator() = Translator::Load();
    UseQtTextsOf(programTranslator());
}
void UnloadLanguage() {
    programTranslator() = Translator();
    DropQtTexts();
}
QString Translate(const QString& text, const QString& context) {
    return programTranslator().Translate(text, context);
}
void TranslateGridHeader(QAbstractItemModel& grid) { TranslateGridHeader(grid, programTranslator()); }

bool SilentMode = false;
// Built on each call, from the SilentMode and the language of that moment.
Messages ProgramMessages() { return Messages(SilentMode, programTranslator()); }
void ShowMessage(const QString& text, int icon) { ProgramMessages().ShowMessage(text, icon); }

TerminalSettings Settings;
// SetCommandLine has to come first: the stored command line picks the file.
void ReadTerminalSettings() { Settings = ReadTerminalSettings(CommandLine(), ProgramMessages()); }
void ConnectTerminal(TerminalControl& terminal, ConnectReport report) {
    // Settings must be filled before this: its defaults mean a serial link with an empty port,
    // which ConnectTerminal refuses.
    ConnectTerminal(terminal, Settings, ProgramMessages(), report);
}
void DisconnectTerminal(TerminalControl& terminal) { DisconnectTerminal(terminal, Settings); }
QString LastTerminalError(TerminalControl& terminal) { return LastTerminalError(terminal, programTranslator()); }

void OpenHostConnection() { OpenHostConnection(ProgramMessages()); }
bool HasConfigsTable() { return HasConfigsTable(ProgramMessages()); }
QString HostWriteErrorText(const QString& databaseText) {
    return HostWriteErrorText(databaseText, programTranslator());
}

} // namespace orv
