/*
 * Reads time and rate limits from INI-style text into a LinkSettings that starts out with the
 * struct's defaults. ParseLinkSettings overwrites a field only once its line has passed the tests,
 * so a bad line costs just itself and parsing goes on. ProgramLinkSettings feeds it orvlink.ini
 * from the program's folder and prints the problems it gathered. Neither reports failure to its
 * caller, who gets a complete set of limits in any case.
 */
#include "LinkSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <utility>

namespace orv {

// Names match in any letter case, and the last usable line for a name wins. "SilenceMs = 20000 ;
// slow line" is cut at " ;", split at "=", and sets silenceMs to 20000.
LinkSettings ParseLinkSettings(const QString& text, const QString& fileName, QStringList* problems) {
    LinkSettings s;
    const std::pair<const char*, int64_t*> keys[] = {
        {"handshakems", &s.handshakeMs},
        {"silencems", &s.silenceMs},
        {"operationcapms", &s.operationCapMs},
        {"listcapms", &s.listCapMs},
        {"listminbytespersecond", &s.listMinBytesPerSecond},
        {"listratewindowms", &s.listRateWindowMs},
        {"controlcallcapms", &s.controlCallCapMs},
        {"controllistcapms", &s.controlListCapMs},
        {"keepalivems", &s.keepAliveMs},
    };
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // A comment starts a line, or follows a value after a blank.
        for (const QString& mark : {QStringLiteral(";"), QStringLiteral("#")}) {
            const qsizetype at = line.startsWith(mark) ? 0 : line.indexOf(QLatin1Char(' ') + mark);
            if (at >= 0) line.truncate(at);
        }
        // Trimming also removes the carriage return that the split at line feeds leaves behind.
        // Section headings are passed over, so they don't group the names below them.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('['))) continue;
        auto problem = [&](const QString& why) {
            if (problems) problems->append(QStringLiteral("%1, line %2: %3").arg(fileName).arg(i + 1).arg(why));
        };
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            problem(QStringLiteral("not Name=value"));
            continue;
        }
        const QString name = line.left(eq).trimmed().toLower();
        bool ok = false;
        const qlonglong value = line.mid(eq + 1).trimmed().toLongLong(&ok);
        int64_t* target = nullptr;
        for (const auto& [key, field] : keys)
            if (name == QLatin1String(key)) target = field;
        if (!target) {
            problem(QStringLiteral("unknown setting \"%1\"").arg(line.left(eq).trimmed()));
            continue;
        }
        // Zero or less would mean no limit at all, which no unattended run may have.
        if (!ok || value <= 0) {
            problem(QStringLiteral("\"%1\" must be a whole number above 0").arg(line.left(eq).trimmed()));
            continue;
        }
        *target = value;
    }
    return s;
}

LinkSettings ProgramLinkSettings() {
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/orvlink.ini");
    QFile f(path);
    // A missing file is normal and stays silent; one that exists but won't open is reported, since
    // somebody meant its values to apply.
    if (!f.exists()) return {};
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "orvlink.ini cannot be read (%s); the default limits apply\n",
                     qPrintable(f.errorString()));
        return {};
    }
    QStringList problems;
    const LinkSettings s = ParseLinkSettings(QString::fromUtf8(f.readAll()), QStringLiteral("orvlink.ini"), &problems);
    for (const QString& p : problems) std::fprintf(stderr, "%s; its default applies\n", qPrintable(p));
    return s;
}

} // namespace orv
