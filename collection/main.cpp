#include "Application.h"
#include "Program.h"
#include "ResponsiveTerminal.h"
#include "TerminalLink.h"
#include "frmColeta.h"

int main(int argc, char** argv) {
    return orv::RunProgram(argc, argv, "OrvRegistros", [] {
        // The collector is handed the terminal link, which keeps the wait
        // dialog painted while a call blocks; the whole run is its load.
        orv::frmColeta form(orv::KeepWindowsAlive(orv::CreateTerminalLink));
        form.Form_Load();
    });
}
