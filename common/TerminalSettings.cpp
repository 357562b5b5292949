/*
 * Reads, checks and writes the six-line settings file, and opens and closes the terminal
 * connection it describes. The command line's first two characters give the file name;
 * ReadTerminalSettings loads the lines, ParseTerminalSettings converts them, and ConnectTerminal
 * hands the result to the control. Two number rules share the work: a lenient one that takes the
 * number a text starts with, and a strict one that wants the whole text to be a number. When
 * opening fails, the link's circumstances are read before the error code.
 */
#include "TerminalSettings.h"

#include "HostFiles.h"
#include "Messages.h"
#include "TerminalFailure.h"
#include "TerminalOperations.h"
#include "Translation.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace orv {

namespace {

// The value of the number a text starts with: blanks skipped, then an
// optional sign, digits, a decimal point and an exponent; reading stops at
// the first character that does not fit. An empty or non-numeric start is 0.
double numericPrefix(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
    QString number;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) number += text[i++];
    bool digits = false;
    // isDigit also accepts digits of other scripts; the bound of 128 keeps this to 0 to 9.
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
        number += text[i++];
        digits = true;
    }
    if (i < n && text[i] == u'.') {
        number += text[i++];
        while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
            number += text[i++];
            digits = true;
        }
    }
    // A lone sign or point, such as "-" or ".", has no digit and ends here as 0.
    if (!digits) return 0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        // The exponent is read with an index of its own and joined only when it has a digit: "5e2"
        // gives 500, while "5e" and "5e+" stay 5.
        qsizetype j = i + 1;
        QString exponent = "e";
        if (j < n && (text[j] == u'+' || text[j] == u'-')) exponent += text[j++];
        bool expDigits = false;
        while (j < n && text[j].isDigit() && text[j].unicode() < 128) {
            exponent += text[j++];
            expDigits = true;
        }
        if (expDigits) number += exponent;
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? value : 0;
}

std::optional<int32_t> toInt32(const QString& text) {
    // The strict rule still takes more than plain digits: "1e3" is 1000 and "2.5" is 2. The range
    // check makes the cast below lossless.
    auto v = SettingsWholeNumber(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    if (!v) return std::nullopt;
    return int32_t(*v);
}

QString lineReason(const Translator& translator, int line, const char* what) {
    return translator.Translate("linha") + " " + QString::number(line) + ": " +
           translator.Translate(QString::fromUtf8(what));
}

QString unreadableSettings(const Translator& translator, const QString& path, const QString& why) {
    return translator.Translate("Arquivo de configuração inválido") + ": " + path + " (" + why + ")";
}

} // namespace

int64_t SettingsNumber(const QString& text) {
    // Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    const double rounded = std::nearbyint(numericPrefix(text));
    // 2^63 is the first double beyond the range; -2^63 is in it.
    if (rounded >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    // Both limits are tested before the cast, because converting a double outside the 64-bit range
    // is undefined.
    if (rounded < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(rounded);
}

std::optional<int64_t> SettingsWholeNumber(const QString& text, int64_t lo, int64_t hi) {
    // Takes "5.", ".5" and "-5e3", but not an empty text, a lone "." or "5 x". Built once and
    // kept, as compiling the pattern costs more than using it.
    static const QRegularExpression re(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)");
    const QString t = text.trimmed();
    if (!re.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    const double rounded = std::nearbyint(value);
    // The range applies after rounding: with 0 to 255, "255.4" becomes 255 and passes, while
    // "255.5" becomes 256 and is refused.
    if (rounded < double(lo) || rounded > double(hi)) return std::nullopt;
    return int64_t(rounded);
}

QString SettingsFileName(int16_t k) {
    const int value = k;
    // The sign is kept out of the padding, so -7 gives "Config-007.cfg" and not zeros before the
    // minus. Longer numbers are not cut: 1234 gives "Config1234.cfg".
    const QString digits = QString::number(std::abs(value)).rightJustified(3, u'0');
    return "Config" + QString(value < 0 ? "-" : "") + digits + ".cfg";
}

int16_t TerminalNumberFromCommandLine(const QString& commandLine) {
    // Two characters hold at most 99, so the 16-bit range always fits.
    return int16_t(SettingsNumber(commandLine.left(2)));
}

SettingsFile SettingsFileFor(const QString& commandLine, const QString& folder) {
    const int16_t k = TerminalNumberFromCommandLine(commandLine);
    return {k, folder + "/" + SettingsFileName(k)};
}

std::optional<int32_t> BaudRateForIndex(int64_t index) {
    switch (index) {
    case 0: return 9600;
    case 1: return 19200;
    case 2: return 38400;
    case 3: return 57600;
    case 4: return 115200;
    default: return std::nullopt;
    }
}

std::optional<int> BaudRateIndex(int32_t bitsPerSecond) {
    // Searches BaudRateForIndex, so the rates stand in one place; a rate added there also needs
    // the upper bound here raised.
    for (int index = 0; index <= 4; ++index)
        if (BaudRateForIndex(index) == bitsPerSecond) return index;
    return std::nullopt;
}

std::optional<QStringList> ReadSettingsLines(const QString& path) {
    std::optional<QStringList> lines = ReadHostLines(path);
    // An unreadable file and an empty one both leave here, since the code below needs a first
    // line.
    if (!lines || lines->isEmpty()) return lines;
    // A UTF-8 mark read as Windows-1252 is three characters of its own.
    QString& first = (*lines)[0];
    if (first.startsWith(QChar(0xFEFF)))
        first.remove(0, 1);
    else if (first.startsWith(QString::fromUtf8("\u00EF\u00BB\u00BF")))
        first.remove(0, 3);
    return lines;
}

bool WriteTerminalSettings(const QString& path, const TerminalSettings& settings, const Translator& translator,
                           QString* error) {
    // Checked before the file is opened, so a refused rate leaves the old file untouched. This
    // holds for TCP/IP settings too: a BaudRate of 0 is refused.
    const std::optional<int> rateIndex = BaudRateIndex(settings.BaudRate);
    if (!rateIndex) {
        if (error) *error = translator.Translate("velocidade sem índice") + ": " + QString::number(settings.BaudRate);
        return false;
    }
    // The order is the file format: ParseTerminalSettings finds each value by its position alone.
    const QStringList lines{
        QString::number(settings.TerminalNumber), QString::number(settings.LinkType),
        settings.PortOrAddress.trimmed(),         QString::number(*rateIndex),
        QString::number(settings.TcpPort),        QString::number(settings.Password),
    };
    QByteArray data;
    for (const QString& line : lines) data += EncodeHostText(line) + "\r\n";
    // Written beside and renamed over the old file, so that a reader never
    // sees half a file; a folder that only lets the file itself be written
    // still gets it written in place.
    QSaveFile f(path);
    f.setDirectWriteFallback(true);
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The steps run in this order and stop at the first failure: the permissions are narrowed
    // before the password is written, and commit, which puts the new file in place, comes only
    // after every byte was accepted.
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(ownerOnly) || f.write(data) != data.size() || !f.commit()) {
        // The reason is read before cancelWriting, which sets an error of its own.
        if (error) *error = QDir::toNativeSeparators(path) + " (" + f.errorString() + ")";
        f.cancelWriting();
        return false;
    }
    // Written in place, the file kept the permissions it had.
    if (!QFile::setPermissions(path, ownerOnly)) {
        if (error)
            *error = QDir::toNativeSeparators(path) + " (" + translator.Translate("permissões não alteradas") + ")";
        // Here the new lines are already in place; false tells that the permissions could not be
        // assured.
        return false;
    }
    return true;
}

bool ParseTerminalSettings(const QStringList& lines, TerminalSettings& out, const Translator& translator,
                           QString* why) {
    auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    // Lines after the sixth are ignored.
    if (lines.size() < 6) return fail(translator.Translate("o arquivo tem menos de seis linhas"));
    const char* notInt32 = "não é um número inteiro de 32 bits";

    // Works on a copy, so a failure on any line leaves `out` as it was. The copy starts from `out`
    // because BaudRate may keep its old value and Source is not set here.
    TerminalSettings s = out;
    const auto number = toInt32(lines[0]);
    if (!number) return fail(lineReason(translator, 1, notInt32));
    s.TerminalNumber = *number;

    const auto link = SettingsWholeNumber(lines[1], 0, 255);
    if (!link) return fail(lineReason(translator, 2, "o tipo de comunicação não está entre 0 e 255"));
    s.LinkType = uint8_t(*link);

    // Kept as written; only a serial link needs a number here, as for TCP/IP this line is the
    // address.
    s.PortOrAddress = lines[2];
    if (s.LinkType == 0 && !toInt32(s.PortOrAddress))
        return fail(lineReason(translator, 3, "a porta serial não é um número"));

    // Line 4 is an index, read by its leading number only.
    const double index = numericPrefix(lines[3]);
    // "3 x" selects index 3, 57600. A fraction such as 2.5 or an unknown index such as 9 is no
    // failure and leaves BaudRate alone. The bound of 1e18 keeps the cast inside 64 bits.
    if (index == std::floor(index) && std::abs(index) < 1e18)
        if (const auto rate = BaudRateForIndex(int64_t(index))) s.BaudRate = *rate;

    const auto tcpPort = toInt32(lines[4]);
    if (!tcpPort) return fail(lineReason(translator, 5, notInt32));
    s.TcpPort = *tcpPort;

    const auto password = toInt32(lines[5]);
    if (!password) return fail(lineReason(translator, 6, notInt32));
    s.Password = *password;

    out = s;
    return true;
}

SettingsRead ReadTerminalSettings(const SettingsFile& file, const Translator& translator) {
    // Tested first, so that a missing file gets its own message and not the one for an unreadable
    // file.
    if (!IsNormalFile(file.Path)) return {std::nullopt, translator.Translate("Arquivo não encontrado")};
    const auto lines = ReadSettingsLines(file.Path);
    if (!lines)
        return {std::nullopt,
                unreadableSettings(translator, file.Path, translator.Translate("não foi possível ler o arquivo"))};
    // Starts from the defaults, so an unknown rate index leaves BaudRate at 0.
    TerminalSettings settings;
    QString why;
    if (!ParseTerminalSettings(*lines, settings, translator, &why))
        return {std::nullopt, unreadableSettings(translator, file.Path, why)};
    // ConnectTerminal names this path when the serial port turns out not to be a number.
    settings.Source = file;
    return {settings, QString()};
}

bool ConnectTerminal(TerminalControl& terminal, const TerminalSettings& settings, const Messages& messages,
                     ConnectReport report) {
    if (settings.LinkType == 0) {
        // Converted again because settings built in memory have not passed ParseTerminalSettings.
        const auto port = toInt32(settings.PortOrAddress);
        if (!port) {
            messages.ShowMessage(
                unreadableSettings(messages.translator(), settings.Source.Path,
                                   lineReason(messages.translator(), 3, "a porta serial não é um número")),
                IconCritical);
            return false;
        }
        terminal.SerialBaudRate(settings.BaudRate);
        terminal.SerialPortNumber(*port);
    } else if (settings.LinkType == 1) {
        terminal.SetNetworkTarget(settings.PortOrAddress, settings.TcpPort, settings.Password);
    }
    if (!terminal.OpenConnection(settings.TerminalNumber)) {
        // Before the code is asked for: that is a call of its own.
        const QString detail = TerminalFailureDetail(terminal, messages.translator());
        // The error code is asked for only now, with the detail already in hand; when the control
        // fills in no code, the comparison below is false and the plain text stays.
        QString text = messages.Translate("Não foi possível conectar com o equipamento");
        // Another PC's session is not a fault of the link or of the settings.
        if (ReadTerminalErrorCode(terminal) == ERR_MULTIUSER)
            text += ": " + messages.Translate("O equipamento está em uso por outro computador");
        if (report == ConnectReport::MessageBoxAlways)
            TerminalFailureBox(text, detail);
        else
            ReportTerminalFailure(messages, text, detail);
        return false;
    }
    return true;
}

void DisconnectTerminal(TerminalControl& terminal, const TerminalSettings& settings) {
    // Comes first, while the connection is still open.
    terminal.SetTerminalEnabled(settings.TerminalNumber, -1);
    terminal.CloseConnection();
}

QString TerminalErrorName(int32_t code) {
    const std::string_view name = status::Name(code);
    // A string_view need not end in a null character, so its length is passed along.
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

QString TerminalErrorText(int32_t code) {
    const QString name = TerminalErrorName(code);
    // A code without a name, such as 42, reads "42".
    return name.isEmpty() ? QString::number(code) : name;
}

std::optional<int32_t> ReadTerminalErrorCode(TerminalControl& terminal) {
    // No code is a terminal's own; one that is left in place was never filled.
    constexpr int32_t nothingFilledIn = std::numeric_limits<int32_t>::min();
    int32_t code = nothingFilledIn;
    // Whether a code arrived is judged by the variable having changed, not by what the call
    // returns.
    terminal.ReadErrorCode(code);
    if (code == nothingFilledIn) return std::nullopt;
    return code;
}

QString LastTerminalError(TerminalControl& terminal, const Translator& translator) {
    const std::optional<int32_t> code = ReadTerminalErrorCode(terminal);
    if (!code) return translator.Translate("sem código de erro");
    return TerminalErrorText(*code);
}

} // namespace orv
