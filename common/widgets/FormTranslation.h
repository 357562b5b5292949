#pragma once
// Translation of a window's own texts.
#include "Translation.h"

class QWidget;

namespace orv {

// Translates the window title and the texts of buttons and labels (any widget
// with a "text" property that is a QAbstractButton or QLabel); text boxes,
// lists and grids are left alone. Does nothing in Portuguese.
void TranslateForm(QWidget* form, const Translator& translator);

} // namespace orv
