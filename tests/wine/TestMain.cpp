// The in-process window tests need an application object before any widget.
#include "TestApplication.h"

int main(int argc, char** argv) { return orv::test::RunWidgetTests(argc, argv, ORV_TEST_PROGRAM); }
