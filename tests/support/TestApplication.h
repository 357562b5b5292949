#pragma once
// The application object that widgets need, on the offscreen platform unless
// the environment chooses another.
#include <QApplication>
#include <QString>

namespace orv::test {

// For a test binary with a main of its own: makes the application, names the
// program when a name is given (box titles use it), then runs every test.
int RunWidgetTests(int argc, char** argv, const QString& programName = QString());

// For a test binary on gtest's own main: the application, made on first use.
QApplication& TestApplication();

// For a test binary without widgets on gtest's own main: registers a gtest
// environment that makes a QCoreApplication before the first test. The object
// is never destroyed, so it cannot outlive Qt's own statics.
void AddCoreApplicationEnvironment(const char* programName);

// XDG_RUNTIME_DIR set to a folder of this user's own (mode 0700) under the
// temporary folder, so Qt neither warns about a missing one nor uses a session's.
void UsePrivateRuntimeFolder();

} // namespace orv::test
