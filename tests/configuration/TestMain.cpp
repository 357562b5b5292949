// The windows need an application object; gtest's own main has none.
#include "TestApplication.h"

int main(int argc, char** argv) { return orv::test::RunWidgetTests(argc, argv, "OrvConfig"); }
