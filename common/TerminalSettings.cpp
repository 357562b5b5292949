#include "TerminalSettings.h"

#include "HostFiles.h"
#include "Messages.h"
#include "Program.h"
#include "Translation.h"

#include <QRegularExpression>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace orv {

TerminalSettings Settings;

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
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) { number += text[i++]; digits = true; }
    if (i < n && text[i] == u'.') {
        number += text[i++];
        while (i < n && text[i].isDigit() && text[i].unicode() < 128) { number += text[i++]; digits = true; }
    }
    if (!digits) return 0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        QString exponent = "e";
        if (j < n && (text[j] == u'+' || text[j] == u'-')) exponent += text[j++];
        bool expDigits = false;
        while (j < n && text[j].isDigit() && text[j].unicode() < 128) { exponent += text[j++]; expDigits = true; }
        if (expDigits) number += exponent;
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? value : 0;
}

// A whole text read as a number (surrounding blanks allowed), rounded to the
// nearest integer with ties to even, as the host's conversions do. nullopt
// when it is not a number or falls outside [lo, hi].
std::optional<int64_t> convertNumber(const QString& text, int64_t lo, int64_t hi) {
    static const QRegularExpression re(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)");
    const QString t = text.trimmed();
    if (!re.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    const double rounded = std::nearbyint(value);
    if (rounded < double(lo) || rounded > double(hi)) return std::nullopt;
    return int64_t(rounded);
}

std::optional<int32_t> toInt32(const QString& text) {
    auto v = convertNumber(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    if (!v) return std::nullopt;
    return int32_t(*v);
}

QString lineReason(int line, const char* what) {
    return Translate("linha") + " " + QString::number(line) + ": " + Translate(QString::fromUtf8(what));
}

[[noreturn]] void unreadableSettings(const QString& path, const QString& why) {
    ShowMessage(Translate("Arquivo de configuração inválido") + ": " + path + " (" + why + ")", IconCritical);
    EndProgram();
}

} // namespace

QString SettingsFileName(int16_t k) {
    const int value = k;
    const QString digits = QString::number(std::abs(value)).rightJustified(3, u'0');
    return "Config" + QString(value < 0 ? "-" : "") + digits + ".cfg";
}

int16_t TerminalNumberFromCommandLine(const QString& commandLine) {
    // Two characters hold at most 99, so the 16-bit range always fits.
    return int16_t(std::nearbyint(numericPrefix(commandLine.left(2))));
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

bool ParseTerminalSettings(const QStringList& lines, TerminalSettings& out, QString* why) {
    auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    if (lines.size() < 6) return fail(Translate("o arquivo tem menos de seis linhas"));
    const char* notInt32 = "não é um número inteiro de 32 bits";

    TerminalSettings s = out;
    const auto number = toInt32(lines[0]);
    if (!number) return fail(lineReason(1, notInt32));
    s.TerminalNumber = *number;

    const auto link = convertNumber(lines[1], 0, 255);
    if (!link) return fail(lineReason(2, "o tipo de comunicação não está entre 0 e 255"));
    s.LinkType = uint8_t(*link);

    s.PortOrAddress = lines[2];
    if (s.LinkType == 0 && !toInt32(s.PortOrAddress))
        return fail(lineReason(3, "a porta serial não é um número"));

    // Line 4 is an index, read by its leading number only.
    const double index = numericPrefix(lines[3]);
    if (index == std::floor(index) && std::abs(index) < 1e18)
        if (const auto rate = BaudRateForIndex(int64_t(index))) s.BaudRate = *rate;

    const auto tcpPort = toInt32(lines[4]);
    if (!tcpPort) return fail(lineReason(5, notInt32));
    s.TcpPort = *tcpPort;

    const auto password = toInt32(lines[5]);
    if (!password) return fail(lineReason(6, notInt32));
    s.Password = *password;

    out = s;
    return true;
}

void ReadTerminalSettings() {
    const int16_t k = TerminalNumberFromCommandLine(CommandLine());
    const QString path = ProgramFolder() + "/" + SettingsFileName(k);
    if (!IsNormalFile(path)) {
        ShowMessage(Translate("Arquivo não encontrado"), IconCritical);
        EndProgram();
    }
    const auto lines = ReadHostLines(path);
    if (!lines) unreadableSettings(path, Translate("não foi possível ler o arquivo"));
    QString why;
    if (!ParseTerminalSettings(*lines, Settings, &why)) unreadableSettings(path, why);
}

void ConnectTerminal(TerminalControl& terminal, ConnectReport report) {
    if (Settings.LinkType == 0) {
        const auto port = toInt32(Settings.PortOrAddress);
        if (!port)
            unreadableSettings(ProgramFolder() + "/" + SettingsFileName(TerminalNumberFromCommandLine(CommandLine())),
                               lineReason(3, "a porta serial não é um número"));
        terminal.SerialBaudRate(Settings.BaudRate);
        terminal.SerialPortNumber(*port);
    } else if (Settings.LinkType == 1) {
        terminal.SetNetworkTarget(Settings.PortOrAddress, Settings.TcpPort, Settings.Password);
    }
    if (!terminal.OpenConnection(Settings.TerminalNumber)) {
        QString text = Translate("Não foi possível conectar com o equipamento");
        // Another PC's session is not a fault of the link or of the settings.
        int32_t code = SUCCESS;
        terminal.ReadErrorCode(code);
        if (code == ERR_MULTIUSER) text += ": " + Translate("O equipamento está em uso por outro computador");
        if (report == ConnectReport::MessageBoxAlways)
            MessageBox(text, IconCritical);
        else
            ShowMessage(text, IconCritical);
        EndProgram();
    }
}

void DisconnectTerminal(TerminalControl& terminal) {
    terminal.SetTerminalEnabled(Settings.TerminalNumber, -1);
    terminal.CloseConnection();
}

QString TerminalErrorName(int32_t code) {
    static const char* const names[] = {
        "SUCCESS",           "ERR_COMPORT_ERROR", "ERR_WRITE_FAIL", "ERR_READ_FAIL", "ERR_INVALID_PARAM",
        "ERR_NON_CARRYOUT", "ERR_LOG_END",       "ERR_MEMORY",     "ERR_MULTIUSER",
    };
    if (code < 0 || code > 8) return QString();
    return QString::fromLatin1(names[code]);
}

QString TerminalErrorText(int32_t code) {
    const QString name = TerminalErrorName(code);
    return name.isEmpty() ? QString::number(code) : name;
}

QString LastTerminalError(TerminalControl& terminal) {
    // A driver that fills nothing must not read as "SUCCESS".
    int32_t code = -1;
    terminal.ReadErrorCode(code);
    return TerminalErrorText(code);
}

} // namespace orv
