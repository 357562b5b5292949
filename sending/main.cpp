#include "Application.h"
#include "EnvioStart.h"
#include "Program.h"
#include "KeepWindowsAlive.h"
#include "TerminalLink.h"
#include "Translation.h"
#include "frmEnvio.h"

int main(int argc, char** argv) {
    return orv::RunProgram(argc, argv, "OrvEnvio", [] {
        // Start-up builds the messages (silent with a "/"), opens the host
        // database, loads the language and reads the terminal's settings.
        orv::envio::Start start = orv::envio::ReadStart(orv::CommandLine());
        orv::UseLanguageOfWindows(start.messages.translator());
        // The window is handed those and the terminal link, which keeps the
        // windows painted while a call blocks.
        auto* form = new orv::frmEnvio(std::move(start), orv::KeepWindowsAlive(orv::CreateTerminalLink));
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->Form_Load(); // a silent run ends in here
        form->show();
    });
}
