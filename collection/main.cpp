#include "Application.h"
#include "Program.h"
#include "PunchFiles.h"
#include "KeepWindowsAlive.h"
#include "TerminalLink.h"
#include "TerminalSettings.h"
#include "Translation.h"
#include "frmColeta.h"

int main(int argc, char** argv) {
    return orv::RunProgram(argc, argv, "OrvRegistros", [] {
        const QString commandLine = orv::CommandLine();
        // Silent with /coleta, in the host's language; Qt's own texts too.
        const orv::Messages messages = orv::CollectionMessages(commandLine);
        orv::UseLanguageOfWindows(messages.translator());
        // The settings file the command line names; the journal belongs to it.
        const orv::SettingsFile settingsFile = orv::SettingsFileFor(commandLine, orv::ProgramFolder());
        const orv::PunchFiles files =
            orv::PunchFilesFor(orv::ProgramFolder(), orv::SettingsFileName(settingsFile.Number));
        // The collector is handed those and the terminal link, which keeps the
        // wait dialog painted while a call blocks; the whole run is its load.
        orv::frmColeta form(settingsFile, messages, files, orv::KeepWindowsAlive(orv::CreateTerminalLink));
        form.Form_Load();
    });
}
