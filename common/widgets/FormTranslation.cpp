/*
 * Puts a form's title and the texts of its buttons, labels and group boxes through the translator,
 * each with the form's object name as context. Texts are replaced in place, so a second call would
 * look up words already translated.
 */
#include "FormTranslation.h"

#include "Translation.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

namespace orv {

void TranslateForm(QWidget* form, const Translator& translator) {
    if (!form || translator.Language() == 0) return;
    const QString context = form->objectName();
    form->setWindowTitle(translator.Translate(form->windowTitle(), context));
    for (QWidget* w : form->findChildren<QWidget*>()) {
        // A child window (a dialog parented to the form) is its own form.
        if (w->window() != form) continue;
        // Checkboxes and radio buttons are QAbstractButtons too, so they are handled here.
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (!button->text().isEmpty()) button->setText(translator.Translate(button->text(), context));
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->text().isEmpty()) label->setText(translator.Translate(label->text(), context));
        } else if (auto* frame = qobject_cast<QGroupBox*>(w)) {
            if (!frame->title().isEmpty()) frame->setTitle(translator.Translate(frame->title(), context));
        }
    }
}

} // namespace orv
