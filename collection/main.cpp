#include "Application.h"
#include "Program.h"
#include "ResponsiveTerminal.h"
#include "TerminalLink.h"
#include "Translation.h"
#include "frmColeta.h"

int main(int argc, char** argv) {
    return orv::RunProgram(argc, argv, "OrvRegistros", [] {
        // Silent with /coleta, in the host's language; Qt's own texts too.
        const orv::Messages messages = orv::CollectionMessages(orv::CommandLine());
        orv::UseLanguageOfWindows(messages.translator());
        // The collector is handed those and the terminal link, which keeps the
        // wait dialog painted while a call blocks; the whole run is its load.
        orv::frmColeta form(messages, orv::KeepWindowsAlive(orv::CreateTerminalLink));
        form.Form_Load();
    });
}
