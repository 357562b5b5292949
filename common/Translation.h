#pragma once
// Language setting, the three-language dictionary and translation.
#include <QString>
#include <cstdint>

class QAbstractItemModel;

namespace orv {

// 0 Portuguese, 1 English, 2 Spanish; any other value counts as Portuguese.
extern uint8_t Language;

// Reads cfglan.ini from the parent folder and, unless Portuguese, loads the
// dictionary.
void LoadLanguage();
// Back to Portuguese with an empty dictionary (OrvConfig's unload, tests).
void UnloadLanguage();

// The text to show for a Portuguese text. `context` is "" for direct calls and
// the window's object name when called by TranslateForm.
QString Translate(const QString& text, const QString& context = QString());

// Translates every horizontal header text of the grid's model (row 0 of the
// grid), context "". Also in Portuguese, where it only drops one leading blank.
void TranslateGridHeader(QAbstractItemModel& grid);

// "tessalon-trad.txt" in the process's current folder.
QString MissingTextFilePath();

} // namespace orv
