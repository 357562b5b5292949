#pragma once
// Message boxes, silent mode and the run log.
#include "Translation.h"

#include <QString>

namespace orv {

// Icon codes of the message boxes.
enum MessageIcon : int {
    IconCritical = 16,
    IconQuestionYesNo = 36, // question with Yes and No
    IconExclamation = 48,
    IconInformation = 64,
};
// Answers.
constexpr int AnswerOk = 1;
constexpr int AnswerYes = 6;
constexpr int AnswerNo = 7;

// Every box of the programs passes through this, so tests can record them and
// script the answers. Programs with windows use real Qt message boxes when
// there is a display; without any a box's text goes to standard error and its
// default answer is taken.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows `text` with `icon` and the given title; returns the answer.
    virtual int show(const QString& title, const QString& text, int icon) = 0;
};
// Installs `boxes` (nullptr: back to the window boxes). Not owned.
void SetMessageBoxes(MessageBoxes* boxes);
// The boxes used while none are installed: the real ones of a program with
// windows (UseWindowMessageBoxes), nullptr for none. Not owned.
void SetWindowMessageBoxes(MessageBoxes* boxes);

// Shows a box directly, whatever the silent mode: title = the program's name.
// A critical box (an error) marks the run failed, as does ShowMessage.
int MessageBox(const QString& text, int icon);

// How a program speaks to its user, built once at start-up and handed to its
// form and services: the language of its texts, and where its messages go (a
// box, or in silent mode the run log).
class Messages {
public:
    explicit Messages(bool silentMode = false, Translator translator = Translator());

    bool SilentMode() const { return silentMode_; }
    const Translator& translator() const { return translator_; }
    QString Translate(const QString& text, const QString& context = QString()) const {
        return translator_.Translate(text, context);
    }

    // In silent mode appends the text to the run log, else shows a box.
    void ShowMessage(const QString& text, int icon) const;

private:
    bool silentMode_;
    Translator translator_;
};

// A question for each of many rows, with "Sim para todos" and "Não para todos"
// beside Sim and Não: the answer to all takes the place of the questions that
// would follow. Shown directly (never logged); with no display the answer is
// AnswerNo.
constexpr int ButtonsYesNoToAll = 7;
constexpr int IconQuestionYesNoToAll = 32 + ButtonsYesNoToAll;
constexpr int AnswerYesToAll = 101;
constexpr int AnswerNoToAll = 102;
int AskYesNoToAll(const QString& text);

// Appends "dd/mm/yyyy - hh:mm - text" + CR LF to Log-orvel.txt in the program
// folder with one write. When the log cannot be written the text goes to
// standard error and the run is marked failed; the run goes on.
void WriteRunLog(const QString& text);

// "Log-orvel.txt" in the program folder.
QString RunLogPath();

} // namespace orv
