#include "Application.h"
#include "Program.h"
#include "TerminalLink.h"
#include "Translation.h"
#include "frmConfig.h"

int main(int argc, char** argv) {
    return orv::RunProgram(argc, argv, "OrvConfig", [] {
        // The window is handed the language of the host's cfglan.ini and the
        // terminal link; it reads its settings file itself, from the command
        // line. It lives until the program ends: closing it ends the event
        // loop.
        auto* form = new orv::frmConfig(orv::Translator::Load(), orv::CreateTerminalLink());
        form->Form_Load();
        form->show();
    });
}
