#include "Application.h"
#include "Program.h"
#include "frmEnvio.h"

int main(int argc, char** argv) {
    return orv::RunProgram(argc, argv, "OrvEnvio", [] {
        auto* form = new orv::frmEnvio;
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->Form_Load(); // a silent run ends in here
        form->show();
    });
}
