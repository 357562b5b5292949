#pragma once
// Records every box a program shows and answers with scripted answers.
#include "Messages.h"
#include <QList>
#include <QString>
#include <deque>

namespace orv::test {

struct ShownBox {
    QString title;
    QString text;
    int icon;
};

class RecordingMessageBoxes : public MessageBoxes {
public:
    RecordingMessageBoxes() { SetMessageBoxes(this); }
    ~RecordingMessageBoxes() override { SetMessageBoxes(nullptr); }
    // Answers for the next question boxes, in order; a question with no
    // scripted answer gets `defaultAnswer`.
    std::deque<int> answers;
    int defaultAnswer = AnswerNo;
    QList<ShownBox> shown;
    int show(const QString& title, const QString& text, int icon) override {
        shown.append({title, text, icon});
        if ((icon & 0x0F) == 4 || (icon & 0x0F) == ButtonsYesNoToAll) {
            if (answers.empty()) return defaultAnswer;
            int a = answers.front();
            answers.pop_front();
            return a;
        }
        return AnswerOk;
    }
    QStringList texts() const {
        QStringList t;
        for (const auto& b : shown) t << b.text;
        return t;
    }
};

} // namespace orv::test
