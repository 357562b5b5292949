#include "Messages.h"
#include "Application.h"
#include "Program.h"
#include "KeepWindowsAlive.h"
#include "TerminalLink.h"
#include "Translation.h"
#include "frmManutDig.h"

int main(int argc, char** argv) {
    return orv::RunProgram(argc, argv, "OrvDigitais", [] {
        // The window is handed the terminal link, which keeps the windows
        // painted while a call blocks. Owned by the application's windows:
        // deleted when closed, and never after the application object is gone.
        // Always interactive: boxes, in the language of the host's cfglan.ini;
        // Qt's own texts too.
        const orv::Messages messages(false, orv::Translator::Load());
        orv::UseLanguageOfWindows(messages.translator());
        auto* form = new orv::frmManutDig(orv::SettingsFileFor(orv::CommandLine(), orv::ProgramFolder()), messages,
                                          orv::KeepWindowsAlive(orv::CreateTerminalLink));
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->Form_Load();
        if (!orv::HasDisplay()) {
            // Nobody could use or close the window: say so rather than wait.
            orv::MessageBox(messages.Translate("A manutenção das digitais precisa de uma tela"), orv::IconCritical);
            form->Form_Unload();
            orv::EndProgram(1);
        }
        form->show();
    });
}
