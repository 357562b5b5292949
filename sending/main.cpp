#include "Application.h"
#include "EnvioStart.h"
#include "Program.h"
#include "TerminalLink.h"
#include "frmEnvio.h"

int main(int argc, char** argv) {
    return orv::RunProgram(argc, argv, "OrvEnvio", [] {
        // Start-up builds the messages (silent with a "/"), opens the host
        // database, loads the language and reads the terminal's settings; the
        // window is handed those and the terminal link.
        auto* form = new orv::frmEnvio(orv::envio::ReadStart(orv::CommandLine()), orv::CreateTerminalLink());
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->Form_Load(); // a silent run ends in here
        form->show();
    });
}
