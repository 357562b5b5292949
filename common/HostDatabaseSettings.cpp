// bc_config.ini and its scrambled values, without any file or connection, so
// that orvscramble and the fuzzer link only this.
#include "HostDatabase.h"
#include "HostFiles.h"

namespace orv {

namespace {
// Codes that Windows-1252 leaves undefined; 0 would end the text early.
bool isCodePageCode(int code) {
    // UnscrambleValue passes a three-digit group minus 300, anything from -300 to 699, so both
    // ends need the check.
    if (code <= 0 || code > 255) return false;
    return code != 0x81 && code != 0x8D && code != 0x8F && code != 0x90 && code != 0x9D;
}
} // namespace

// Works one character at a time: "A1" has codes 65 and 49, giving 365 and 349, so the result is
// "365349". One character that cannot be encoded refuses the whole text.
std::optional<QString> ScrambleValue(const QString& text) {
    QString out;
    out.reserve(text.size() * 3);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const QByteArray encoded = EncodeHostText(QString(c));
        // The encoder turns what the code page lacks into '?'.
        if (encoded.size() != 1 || (encoded.at(0) == '?' && c != QLatin1Char('?'))) return std::nullopt;
        // Through unsigned char, because a plain char may be signed: é is 0xE9 and must count as
        // 233 (group 533), not as a negative number.
        const int code = static_cast<unsigned char>(encoded.at(0));
        if (!isCodePageCode(code)) return std::nullopt;
        out += QString::number(code + ScrambleOffset).rightJustified(3, QLatin1Char('0'));
    }
    return out;
}

// Reverses ScrambleValue: "365349" splits into 365 and 349, less 300 each gives 65 and 49, "A1".
// Positions in the error texts count from 1.
std::optional<QString> UnscrambleValue(const QString& digits, QString* error) {
    QByteArray bytes;
    // Whole groups by integer division: seven digits make two groups. The check below still covers
    // the leftover digit, so a stray letter there fails the value.
    const qsizetype groups = digits.size() / 3;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const QChar c = digits.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            if (error) *error = QStringLiteral("caractere %1 não é um algarismo").arg(i + 1);
            return std::nullopt;
        }
    }
    for (qsizetype g = 0; g < groups; ++g) {
        const int group = digits.mid(g * 3, 3).toInt();
        const int code = group - ScrambleOffset;
        if (!isCodePageCode(code)) {
            if (error) *error = QStringLiteral("grupo %1 fora da página de código").arg(g + 1);
            return std::nullopt;
        }
        bytes.append(char(code));
    }
    return DecodeHostText(bytes);
}

// Changes `settings` in place, line by line: a repeated key takes its last value, unknown keys are
// passed over, and a false return leaves what earlier lines had set.
bool ParseDatabaseSettings(const QStringList& lines, DatabaseSettings& settings, QString* error) {
    int lineNumber = 0;
    for (const QString& line : lines) {
        // Counted before any line is skipped, so the number in an error matches the line in the
        // file.
        ++lineNumber;
        if (line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        const QString key = line.left(colon).trimmed().toLower();
        // The value ends at a second colon, if there is one: "nome_bancos: Ponto : nota" gives
        // "Ponto".
        const qsizetype next = line.indexOf(QLatin1Char(':'), colon + 1);
        const QString value = (next < 0 ? line.mid(colon + 1) : line.mid(colon + 1, next - colon - 1)).trimmed();

        // An unrecognised type leaves DbType as it was.
        if (key == QLatin1String("tipo_banco")) {
            const QString v = value.toLower();
            if (v == QLatin1String("access"))
                settings.DbType = 0;
            else if (v == QLatin1String("sql server"))
                settings.DbType = 1;
            else if (v == QLatin1String("oracle"))
                settings.DbType = 2;
        } else if (key == QLatin1String("servidor")) {
            // The plain server name is put in small letters, while "servidor-x" below keeps the
            // case it was scrambled with.
            settings.Server = value.toLower();
        } else if (key == QLatin1String("conexao")) {
            settings.Connection = value;
        } else if (key == QLatin1String("nome_bancos")) {
            settings.DatabaseName = value;
        } else if (key == QLatin1String("provedor")) {
            // Another provider name changes nothing; while OracleProvider is empty,
            // BuildConnectionString uses its default. The ";" at the end is part of what that
            // function expects.
            if (value.toLower() == QLatin1String("microsoft"))
                settings.OracleProvider = QStringLiteral("Provider=MSDAORA.1;");
        } else if (key == QLatin1String("servidor-x") || key == QLatin1String("conexao-x")) {
            QString why;
            const std::optional<QString> plain = UnscrambleValue(value, &why);
            if (!plain) {
                // Never the value itself: "conexao-x" carries the password.
                if (error)
                    *error = QStringLiteral("bc_config.ini, linha %1, \"%2\": valor embaralhado inválido (%3)")
                                 .arg(lineNumber)
                                 .arg(key, why);
                return false;
            }
            // Reached after the value was unscrambled, so a bad one never overwrites the setting.
            if (key == QLatin1String("servidor-x"))
                settings.Server = *plain;
            else
                settings.Connection = *plain;
        }
    }
    return true;
}

} // namespace orv
