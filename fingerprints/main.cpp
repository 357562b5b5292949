#include "Program.h"
#include "frmManutDig.h"

int main(int argc, char** argv) {
    return orv::RunProgram(argc, argv, "OrvDigitais", [] {
        // Owned by the application's windows: deleted when closed, and never
        // after the application object is gone.
        auto* form = new orv::frmManutDig();
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->Form_Load();
        form->show();
    });
}
