#include "Program.h"
int main(int argc, char** argv) {
    return orv::RunProgram(argc, argv, "OrvDigitais", [] {});
}
