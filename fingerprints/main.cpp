#include "Program.h"
#include "frmManutDig.h"

#include <memory>

int main(int argc, char** argv) {
    std::unique_ptr<orv::frmManutDig> form;
    const int status = orv::RunProgram(argc, argv, "OrvDigitais", [&] {
        form = std::make_unique<orv::frmManutDig>();
        form->Form_Load();
        form->show();
    });
    return status;
}
