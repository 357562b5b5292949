#include "Translation.h"

#include "HostFiles.h"
#include "Program.h"

#include <algorithm>
#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTranslator>
#include <cmath>
#include <cstdio>
#include <memory>

// The dictionary is a resource of this static library; it must be registered
// by name from outside any namespace.
static void registerDictionaryResource() {
    Q_INIT_RESOURCE(dictionary);
}

namespace orv {

uint8_t Language = 0;

namespace {

// Parallel lists in the order of the entries' ids, and the position of each
// upper-cased Portuguese text (the first entry wins).
QStringList g_portuguese;
QStringList g_translated;
QHash<QString, qsizetype> g_index;

// The missing-text file as read once this run, plus what this run added, as
// upper-cased lines; `g_missingPath` is the file they belong to.
QString g_missingPath;
QSet<QString> g_missingLines;
bool g_missingWriteReported = false;

struct Entry {
    int id;
    QString portuguese, english, spanish;
};

QList<Entry> readDictionary() {
    registerDictionaryResource();
    QList<Entry> entries;
    QFile f(":/orv/dictionary.tsv");
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: the translation dictionary is missing\n", qPrintable(ProgramName()));
        return entries;
    }
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    for (const QString& line : lines) {
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const QStringList cells = line.split(u'\t');
        bool ok = false;
        const int id = cells.value(0).toInt(&ok);
        if (!ok || cells.size() < 4) continue;
        entries.append({id, cells[1], cells[2], cells[3]});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    return entries;
}

void fillDictionary() {
    g_portuguese.clear();
    g_translated.clear();
    g_index.clear();
    for (const Entry& e : readDictionary()) {
        const qsizetype position = g_portuguese.size();
        g_portuguese.append(e.portuguese);
        g_translated.append(Language == 1 ? e.english : e.spanish);
        const QString key = e.portuguese.toUpper();
        if (!g_index.contains(key)) g_index.insert(key, position);
    }
}

// A text that reads as a number: surrounding blanks, a sign, digits with one
// decimal separator ('.' or ','), an exponent.
bool isNumberText(const QString& text, double* value = nullptr) {
    static const QRegularExpression re(R"(^[+-]?(\d+[.,]?\d*|[.,]\d+)([eE][+-]?\d+)?$)");
    QString t = text.trimmed();
    if (!re.match(t).hasMatch()) return false;
    if (value) *value = t.replace(u',', u'.').toDouble();
    return true;
}

// The same line as it reads back from the file: characters the host's code
// page lacks come back as '?'.
QString missingKey(const QString& line) {
    return DecodeHostText(EncodeHostText(line)).toUpper();
}

void collectMissing(const QString& line) {
    const QString path = MissingTextFilePath();
    if (path != g_missingPath) {
        g_missingPath = path;
        g_missingLines.clear();
        if (const auto lines = ReadHostLines(path))
            for (const QString& l : *lines) g_missingLines.insert(l.toUpper());
    }
    const QString key = missingKey(line);
    if (g_missingLines.contains(key)) return;
    g_missingLines.insert(key);
    QString error;
    // Only the translators need this file: failing to write it must not fail
    // or stop a run, so it is said once on standard error.
    if (!AppendHostLines(path, {line}, &error) && !g_missingWriteReported) {
        g_missingWriteReported = true;
        std::fprintf(stderr, "%s: missing texts not collected (%s)\n", qPrintable(ProgramName()), qPrintable(error));
    }
}

bool skippedText(const QString& t) {
    static const QSet<QString> marks{"#", "-", "+", "@", "<", ">", "..."};
    if (t.isEmpty() || marks.contains(t) || t == "X" || t == "x") return true;
    const QString up = t.toUpper();
    if (up.startsWith("MNU") || up.startsWith("LBL") || up.startsWith("LABEL")) return true;
    return isNumberText(t);
}

uint8_t readLanguageSetting() {
    const QString path = ParentFolder() + "cfglan.ini";
    if (!QFileInfo(path).isFile()) return 0;
    const auto lines = ReadHostLines(path);
    if (!lines || lines->isEmpty()) return 0;
    const QString first = lines->at(0).trimmed();
    double value = 0;
    if (isNumberText(first, &value)) {
        const double rounded = std::nearbyint(value);
        // Outside a byte the setting cannot mean a language.
        return rounded >= 0 && rounded <= 255 ? uint8_t(rounded) : 0;
    }
    if (first.toUpper() == "[LANGUAGE]") {
        const QString second = lines->size() > 1 ? lines->at(1).trimmed() : QString();
        if (second.isEmpty()) return 0;
        const QChar last = second.back();
        return last >= u'0' && last <= u'9' ? uint8_t(last.unicode() - u'0') : 0;
    }
    return 0;
}

// Qt's own texts (the buttons of a message box, the file dialog) in the
// language of the run; English needs none.
std::unique_ptr<QTranslator> g_qtTexts;

void dropQtTexts() {
    if (g_qtTexts && QCoreApplication::instance()) QCoreApplication::removeTranslator(g_qtTexts.get());
    g_qtTexts.reset();
}

void loadQtTexts() {
    dropQtTexts();
    if (!QCoreApplication::instance() || Language == 1) return;
    // The host's Portuguese is Brazil's.
    const QLocale locale = Language == 2 ? QLocale(QLocale::Spanish) : QLocale(QLocale::Portuguese, QLocale::Brazil);
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Missing translations leave Qt's texts in English; the run goes on.
    if (!translator->load(locale, "qtbase", "_", folder)) return;
    QCoreApplication::installTranslator(translator.get());
    g_qtTexts = std::move(translator);
}

} // namespace

void LoadLanguage() {
    Language = readLanguageSetting();
    // Only English and Spanish have a translation; anything else is Portuguese.
    if (Language != 1 && Language != 2) Language = 0;
    if (Language != 0)
        fillDictionary();
    else {
        g_portuguese.clear();
        g_translated.clear();
        g_index.clear();
    }
    loadQtTexts();
}

void UnloadLanguage() {
    Language = 0;
    g_portuguese.clear();
    g_translated.clear();
    g_index.clear();
    g_missingPath.clear();
    g_missingLines.clear();
    g_missingWriteReported = false;
    dropQtTexts();
}

QString MissingTextFilePath() {
    return QDir::currentPath() + "/tessalon-trad.txt";
}

QString Translate(const QString& text, const QString& context) {
    QString t = text;
    if (t.startsWith(u' ')) t.remove(0, 1);
    if ((Language != 1 && Language != 2) || skippedText(t)) return t;
    // Language set without LoadLanguage still finds the dictionary.
    if (g_portuguese.isEmpty()) fillDictionary();
    const auto it = g_index.constFind(t.toUpper());
    if (it != g_index.constEnd()) return g_translated.value(*it);
    collectMissing(context + ";" + t);
    return t;
}

void TranslateGridHeader(QAbstractItemModel& grid) {
    for (int column = 0; column < grid.columnCount(); ++column) {
        const QString text = grid.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        const QString translated = Translate(text, QString());
        // Only write what changes, so a model without header texts keeps none.
        if (translated != text) grid.setHeaderData(column, Qt::Horizontal, translated, Qt::DisplayRole);
    }
}

} // namespace orv
