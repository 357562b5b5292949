#pragma once
// A program with windows: the application object, the platform chosen when
// there is no display, and the message boxes someone can answer.
#include "Translation.h"

#include <QString>
#include <functional>

namespace orv {

class MessageBoxes;

// True when message boxes can be seen and answered by someone (not the
// offscreen or minimal platform).
bool HasDisplay();

// Real Qt message boxes from now on when someone can answer them (a
// display); RunProgram calls it, tests that drive windows on a desktop too.
void UseWindowMessageBoxes();

// The language of the run for what the windows show beyond the program's own
// texts: Qt's buttons and dialogs, the box buttons the program names itself.
void UseLanguageOfWindows(const Translator& translator);

// Runs a program: sets the name and command line, picks the offscreen platform
// when no display is available, creates the application, calls `formLoad`,
// then runs the event loop while a window is visible (with no display at all
// a window nobody could close ends the run with a non-zero status instead). Returns the exit status:
// that of EndProgram (non-zero when it was 0 but the run was marked failed),
// else non-zero when the run was marked failed, else 0.
int RunProgram(int argc, char** argv, const QString& name, const std::function<void()>& formLoad);

} // namespace orv
