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
static void registerDictionaryResource() { Q_INIT_RESOURCE(dictionary); }

namespace orv {

namespace {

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
QString missingKey(const QString& line) { return DecodeHostText(EncodeHostText(line)).toUpper(); }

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

// The application's translator of Qt's own texts, while one is installed.
std::unique_ptr<QTranslator> g_qtTexts;

} // namespace

// Parallel lists in the order of the entries' ids, the position of each
// upper-cased Portuguese text (the first entry wins), and the missing-text
// file as read once this run plus what this run added, as upper-cased lines;
// `missingPath` is the file they belong to.
struct Translator::Dictionary {
    uint8_t language = 0;
    QStringList portuguese;
    QStringList translated;
    QHash<QString, qsizetype> index;
    QString missingPath;
    QSet<QString> missingLines;
    bool missingWriteReported = false;

    void fill() {
        for (const Entry& e : readDictionary()) {
            const qsizetype position = portuguese.size();
            portuguese.append(e.portuguese);
            translated.append(language == 1 ? e.english : e.spanish);
            const QString key = e.portuguese.toUpper();
            if (!index.contains(key)) index.insert(key, position);
        }
    }

    void collectMissing(const QString& line) {
        const QString path = MissingTextFilePath();
        if (path != missingPath) {
            missingPath = path;
            missingLines.clear();
            if (const auto lines = ReadHostLines(path))
                for (const QString& l : *lines) missingLines.insert(l.toUpper());
        }
        const QString key = missingKey(line);
        if (missingLines.contains(key)) return;
        missingLines.insert(key);
        QString error;
        // Only the translators need this file: failing to write it must not fail
        // or stop a run, so it is said once on standard error.
        if (!AppendHostLines(path, {line}, &error) && !missingWriteReported) {
            missingWriteReported = true;
            std::fprintf(stderr, "%s: missing texts not collected (%s)\n", qPrintable(ProgramName()),
                         qPrintable(error));
        }
    }
};

Translator::Translator() : dictionary_(std::make_shared<Dictionary>()) {}

Translator::Translator(uint8_t language) : Translator() {
    // Only English and Spanish have a translation; anything else is Portuguese.
    if (language != 1 && language != 2) return;
    dictionary_->language = language;
    dictionary_->fill();
}

Translator Translator::Load() { return Translator(readLanguageSetting()); }

uint8_t Translator::Language() const { return dictionary_->language; }

QString MissingTextFilePath() { return QDir::currentPath() + "/tessalon-trad.txt"; }

QString Translator::Translate(const QString& text, const QString& context) const {
    QString t = text;
    if (t.startsWith(u' ')) t.remove(0, 1);
    Dictionary& d = *dictionary_;
    if (d.language == 0 || skippedText(t)) return t;
    const auto it = d.index.constFind(t.toUpper());
    if (it != d.index.constEnd()) return d.translated.value(*it);
    d.collectMissing(context + ";" + t);
    return t;
}

void TranslateGridHeader(QAbstractItemModel& grid, const Translator& translator) {
    for (int column = 0; column < grid.columnCount(); ++column) {
        const QString text = grid.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        const QString translated = translator.Translate(text, QString());
        // Only write what changes, so a model without header texts keeps none.
        if (translated != text) grid.setHeaderData(column, Qt::Horizontal, translated, Qt::DisplayRole);
    }
}

void DropQtTexts() {
    if (g_qtTexts && QCoreApplication::instance()) QCoreApplication::removeTranslator(g_qtTexts.get());
    g_qtTexts.reset();
}

void UseQtTextsOf(const Translator& translator) {
    DropQtTexts();
    const uint8_t language = translator.Language();
    if (!QCoreApplication::instance() || language == 1) return;
    // The host's Portuguese is Brazil's.
    const QLocale locale = language == 2 ? QLocale(QLocale::Spanish) : QLocale(QLocale::Portuguese, QLocale::Brazil);
    auto qtTexts = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Missing translations leave Qt's texts in English; the run goes on.
    if (!qtTexts->load(locale, "qtbase", "_", folder)) return;
    QCoreApplication::installTranslator(qtTexts.get());
    g_qtTexts = std::move(qtTexts);
}

} // namespace orv
