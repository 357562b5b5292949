#include "Application.h"
#include "Program.h"
#include "KeepWindowsAlive.h"
#include "TerminalLink.h"
#include "Translation.h"
#include "frmConfig.h"

int main(int argc, char** argv) {
    return orv::RunProgram(argc, argv, "OrvConfig", [] {
        // The language of the host's cfglan.ini, Qt's own texts in it too.
        orv::Translator translator = orv::Translator::Load();
        orv::UseLanguageOfWindows(translator);
        // The window is handed the language and the terminal link, which keeps
        // the windows painted while a call blocks; it loads the settings file
        // the command line names. It lives until the program ends: closing it
        // ends the event loop.
        auto* form = new orv::frmConfig(std::move(translator), orv::KeepWindowsAlive(orv::CreateTerminalLink));
        form->Form_Load(orv::CommandLine());
        form->show();
    });
}
