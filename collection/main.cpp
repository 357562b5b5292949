#include "Application.h"
#include "Program.h"
#include "frmColeta.h"

int main(int argc, char** argv) {
    return orv::RunProgram(argc, argv, "OrvRegistros", [] {
        orv::frmColeta form;
        form.Form_Load();
    });
}
