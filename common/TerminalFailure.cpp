/*
 * Turns the circumstances of a failed terminal call into one translated sentence and puts it
 * beside the usual message. The path starts at the control's LastFailure, goes through
 * DescribeLinkFailure, which joins operation name, cause and record count, and ends in a box or
 * the run log. An empty detail means there is nothing to add, and the reporting functions then
 * show the text alone. The circumstances must be fetched before any other call on the terminal,
 * the one for the error code included.
 */
#include "TerminalFailure.h"

#include "TerminalSettings.h"

namespace orv {

namespace {

// Language 1 swaps the separators; every other language gets the point for thousands and the comma
// for decimals.
bool english(const Translator& translator) { return translator.Language() == 1; }

// Seconds with up to three decimals, trailing zeros dropped: a limit set
// short (a test's, a site's 1500 ms) must not read as "0 s" or "1 s".
QString seconds(int64_t ms, const Translator& translator) {
    // A negative limit would become a huge number in the unsigned conversion below.
    if (ms < 0) ms = 0;
    const auto whole = uint64_t(ms) / 1000;
    const auto fraction = int(uint64_t(ms) % 1000);
    QString text = GroupedNumber(whole, translator);
    if (fraction != 0) {
        // Padded to three digits so that leading zeros count: 1050 ms leaves 50, which becomes
        // "050", then "05", and reads "1,05"; unpadded it would read "1,5". The trimming stops at
        // a digit other than zero, which a non-zero fraction has.
        QString decimals = QString("%1").arg(fraction, 3, 10, QChar('0'));
        while (decimals.endsWith('0')) decimals.chop(1);
        text += (english(translator) ? "." : ",") + decimals;
    }
    return text;
}

} // namespace

// DescribeLinkFailure uses this to decide whether a count of zero is worth telling.
bool IsListOperation(int32_t op) {
    switch (op) {
    case TerminalControl::OpLoadPunchRecords:
    case TerminalControl::OpReadPunchRecord:
    case TerminalControl::OpLoadUserList:
    case TerminalControl::OpReadUserListEntry:
    case TerminalControl::OpLoadOperationLog:
    case TerminalControl::OpReadOperationLogEntry: return true;
    default: return false;
    }
}

QString TerminalOperationName(int32_t op) {
    switch (op) {
    case TerminalControl::OpSerialPortNumber: return "SerialPortNumber";
    case TerminalControl::OpSerialBaudRate: return "SerialBaudRate";
    case TerminalControl::OpReadEnrolledRecord: return "ReadEnrolledRecord";
    case TerminalControl::OpWriteEnrolledRecord: return "WriteEnrolledRecord";
    case TerminalControl::OpDeleteEnrolledRecord: return "DeleteEnrolledRecord";
    case TerminalControl::OpLoadOperationLog: return "LoadOperationLog";
    case TerminalControl::OpReadOperationLogEntry: return "ReadOperationLogEntry";
    case TerminalControl::OpLoadPunchRecords: return "LoadPunchRecords";
    case TerminalControl::OpReadPunchRecord: return "ReadPunchRecord";
    case TerminalControl::OpSetTerminalEnabled: return "SetTerminalEnabled";
    case TerminalControl::OpSetUserEnabled: return "SetUserEnabled";
    case TerminalControl::OpLoadUserList: return "LoadUserList";
    case TerminalControl::OpReadUserListEntry: return "ReadUserListEntry";
    case TerminalControl::OpFormatTerminal: return "FormatTerminal";
    case TerminalControl::OpReadErrorCode: return "ReadErrorCode";
    case TerminalControl::OpFinishPunchCollection: return "FinishPunchCollection";
    case TerminalControl::OpClearOperationLog: return "ClearOperationLog";
    case TerminalControl::OpSetUserMessage: return "SetUserMessage";
    case TerminalControl::OpSetStandardMessage: return "SetStandardMessage";
    case TerminalControl::OpSetNetworkTarget: return "SetNetworkTarget";
    case TerminalControl::OpOpenConnection: return "OpenConnection";
    case TerminalControl::OpCloseConnection: return "CloseConnection";
    case TerminalControl::OpSetClock: return "SetClock";
    // The empty name makes DescribeLinkFailure print the operation's number instead.
    default: return QString();
    }
}

QString GroupedNumber(uint64_t value, const Translator& translator) {
    const QString digits = QString::number(value);
    const QChar separator = english(translator) ? u',' : u'.';
    QString out;
    out.reserve(digits.size() + digits.size() / 3);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A separator goes before a digit when the digits still to come, this one included, are a
        // multiple of three: 1234567 gets one at i = 1 and i = 4, giving "1.234.567". Without the
        // test on i, 123456 would begin with a separator.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

QString RecordCountText(uint64_t records, const Translator& translator) {
    const QString count = GroupedNumber(records, translator);
    // Only exactly one takes the singular; zero reads "0 registros". The two forms are whole texts
    // of their own, so each is translated separately.
    return records == 1 ? translator.Translate("%1 registro").arg(count)
                        : translator.Translate("%1 registros").arg(count);
}

QString DescribeLinkFailure(const LinkFailure& failure, const Translator& translator) {
    const QString limit = seconds(failure.limitMs, translator);
    QString what;
    switch (failure.kind) {
    // Returns before the name and count are added, so the result is truly empty and
    // WithFailureDetail adds no line.
    case LinkFailure::None: return QString();
    case LinkFailure::Silent:
        what = translator.Translate("o equipamento não deu sinal de vida por %1 s").arg(limit);
        break;
    case LinkFailure::TooSlow:
        what = translator.Translate("a lista chegou devagar demais (abaixo do mínimo em %1 s)").arg(limit);
        break;
    case LinkFailure::CapReached: what = translator.Translate("o limite de %1 s da operação acabou").arg(limit); break;
    case LinkFailure::Dropped: what = translator.Translate("a conexão foi encerrada pelo outro lado"); break;
    case LinkFailure::Garbled: what = translator.Translate("o equipamento enviou dados inválidos"); break;
    case LinkFailure::ControlHung:
        what = translator.Translate("o controle do equipamento não respondeu em %1 s").arg(limit);
        break;
    case LinkFailure::OtherVersion:
        // For this kind limitMs carries a version number and not a time, so it goes in as it is,
        // without the conversion to seconds.
        what = translator.Translate("o equipamento não fala a versão %1 do enlace").arg(failure.limitMs);
        break;
    case LinkFailure::NotProven: what = translator.Translate("o equipamento não provou conhecer a senha"); break;
    default: what = translator.Translate("falha de comunicação"); break;
    }
    QString name = TerminalOperationName(failure.op);
    if (name.isEmpty()) name = translator.Translate("operação") + " " + QString::number(failure.op);
    QString text = name + ": " + what;
    // A list operation tells its count even at zero, since a list that broke off before its first
    // record differs from one cut short; other operations tell it only when records came.
    if (failure.records > 0 || IsListOperation(failure.op)) {
        const QString count = GroupedNumber(failure.records, translator);
        text += "; " + (failure.records == 1 ? translator.Translate("%1 registro recebido").arg(count)
                                             : translator.Translate("%1 registros recebidos").arg(count));
    }
    return text;
}

TerminalFailure ReadTerminalFailure(TerminalControl& terminal, const Translator& translator) {
    // The circumstances first: asking for the code is a call of its own.
    TerminalFailure out;
    // This order must stay: reading the error code first would clear what LastFailure holds.
    out.detail = TerminalFailureDetail(terminal, translator);
    out.error = LastTerminalError(terminal, translator);
    return out;
}

QString TerminalFailureDetail(const TerminalControl& terminal, const Translator& translator) {
    return DescribeLinkFailure(terminal.LastFailure(), translator);
}

QString WithFailureDetail(const QString& text, const QString& detail) {
    if (detail.isEmpty()) return text;
    return text + "\n" + detail;
}

void ReportTerminalFailure(const Messages& messages, const QString& text, const QString& detail, int icon) {
    if (messages.SilentMode()) {
        // The usual line stays as the host knows it; what happened goes before.
        if (!detail.isEmpty()) WriteRunLog(detail);
        // The text goes out without the detail, because the host may read that line and expects it
        // unchanged.
        messages.ShowMessage(text, icon);
    } else {
        messages.ShowMessage(WithFailureDetail(text, detail), icon);
    }
}

int TerminalFailureBox(const QString& text, const QString& detail, int icon) {
    // Calls the box directly and not through Messages, so silent mode has no say here.
    return MessageBox(WithFailureDetail(text, detail), icon);
}

} // namespace orv
