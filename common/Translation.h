#pragma once
// Language setting, the three-language dictionary and translation.
#include <QString>
#include <cstdint>
#include <memory>

class QAbstractItemModel;

namespace orv {

// The language a program speaks, built once at start-up and handed to its
// form and services. Copies share the dictionary and the texts collected as
// missing.
class Translator {
public:
    // Portuguese: texts come back as they are (one leading blank dropped).
    Translator();
    // 0 Portuguese, 1 English, 2 Spanish (any other value is Portuguese),
    // with its dictionary; texts missing from it are collected in
    // MissingTextFilePath().
    explicit Translator(uint8_t language);
    // LoadLanguage: the language that cfglan.ini in the parent folder sets.
    static Translator Load();

    uint8_t Language() const;

    // The text to show for a Portuguese text. `context` is "" for direct
    // calls and the window's object name when called by TranslateForm.
    QString Translate(const QString& text, const QString& context = QString()) const;

private:
    struct Dictionary;
    std::shared_ptr<Dictionary> dictionary_;
};

// Translates every horizontal header text of the grid's model (row 0 of the
// grid), context "". Also in Portuguese, where it only drops one leading blank.
void TranslateGridHeader(QAbstractItemModel& grid, const Translator& translator);

// "tessalon-trad.txt" in the process's current folder.
QString MissingTextFilePath();

// Qt's own texts (the buttons of a message box, the file dialog) in
// `translator`'s language from now on; English needs none. Needs the
// application object.
void UseQtTextsOf(const Translator& translator);
// Back to Qt's English.
void DropQtTexts();

} // namespace orv
