/*
 * Builds the operation log's column layout and cell texts without touching a window. The layout is
 * one string that ParseGridLayout cuts into columns; the action, date and time texts are made from
 * an entry's plain numbers. No state is kept, so the calls can come in any order.
 */
#include "ConfigValues.h"

#include "Translation.h"

#include <QStringList>

namespace orv {

QString LogGridLayout() {
    return QString::fromUtf8("<Usuário      |<Ação") + QString(70, ' ') +
           QString::fromUtf8("|<Data              |<Hora   ");
}

QList<GridColumn> ParseGridLayout(const QString& layout) {
    QList<GridColumn> columns;
    // Each part is a copy that is cut in place: "<Hora   " loses its mark, then gives the header
    // "Hora" and a sizing text that keeps the three blanks. Splitting keeps empty parts, so an
    // empty layout still gives one column.
    for (QString part : layout.split('|')) {
        GridColumn c;
        if (part.startsWith('<')) {
            c.leftAligned = true;
            part.remove(0, 1);
        }
        c.sizingText = part;
        // The blanks only size the column; a header with them would never be
        // found in the dictionary.
        c.header = part.trimmed();
        columns.append(c);
    }
    return columns;
}

QString LogActionText(int32_t code, int32_t subject, const Translator& translator) {
    const QString s = QString::number(subject);
    // In codes 3 to 8 the noun is lowered after its translation, so the dictionary is asked for
    // the word as written here. Where the words translate to themselves, code 5 with subject 12
    // gives "Apaga digital: 12".
    switch (code) {
    case 1:
    case 2: return QString();
    case 3: return translator.Translate("Cadastra") + " " + translator.Translate("usuário").toLower() + ": " + s;
    case 4: return translator.Translate("Cadastra") + " " + translator.Translate("mestre").toLower() + ": " + s;
    case 5: return translator.Translate("Apaga") + " " + translator.Translate("digital").toLower() + ": " + s;
    case 6: return translator.Translate("Apaga") + " " + translator.Translate("senha").toLower() + ": " + s;
    case 7: return translator.Translate("Apaga") + " " + translator.Translate("crachá").toLower() + ":" + s;
    case 8: return translator.Translate("Apaga") + " " + translator.Translate("memória").toLower();
    case 9: return translator.Translate("Modifica") + " " + translator.Translate("Informação do Sistema");
    case 10: return translator.Translate("Modifica") + " " + translator.Translate("Data e Hora");
    case 11: return translator.Translate("Modifica") + " " + translator.Translate("Configuração de Log");
    case 12: return translator.Translate("Modifica") + " " + translator.Translate("Configuração de Comunicação");
    default: return QString::number(code);
    }
}

// Pads but does not cut: 7 gives "07" and 123 stays "123".
static QString twoDigits(int32_t v) { return QString("%1").arg(v, 2, 10, QChar('0')); }

QString LogDateText(int32_t year, int32_t month, int32_t day) {
    return twoDigits(day) + "/" + twoDigits(month) + "/" + QString::number(year);
}

QString LogTimeText(int32_t hour, int32_t minute) { return twoDigits(hour) + ":" + twoDigits(minute); }

} // namespace orv
