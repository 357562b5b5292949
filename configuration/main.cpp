#include "Application.h"
#include "Program.h"
#include "frmConfig.h"

int main(int argc, char** argv) {
    return orv::RunProgram(argc, argv, "OrvConfig", [] {
        // Lives until the program ends; closing it ends the event loop.
        auto* form = new orv::frmConfig();
        form->Form_Load();
        form->show();
    });
}
