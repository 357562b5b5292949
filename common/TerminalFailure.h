#pragma once
// What an administrator reads after a terminal call failed on our side (the
// link or the maker's control): the usual message, as the host knows it, and
// beside it one sentence on what happened, in the run's language.
#include "Messages.h"
#include "TerminalControl.h"
#include "Translation.h"

#include <QString>
#include <cstdint>

namespace orv {

// The operation's name as the programs call it ("LoadPunchRecords"), never
// translated, as the error names are not.
QString TerminalOperationName(int32_t op);
// A Load of one of the lists, or one of its Reads.
bool IsListOperation(int32_t op);

// A whole number with the language's thousands separator: "1.234" in
// Portuguese and Spanish, "1,234" in English.
QString GroupedNumber(uint64_t value, const Translator& translator);
// "1.234 registros" (one: "1 registro"), translated.
QString RecordCountText(uint64_t records, const Translator& translator);

// "LoadPunchRecords: o equipamento não deu sinal de vida por 15 s; 1.234
// registros recebidos", translated; empty when there is nothing to add to the
// error code (Kind None: the terminal itself refused).
QString DescribeLinkFailure(const LinkFailure& failure, const Translator& translator);

// What the terminal side tells about the call that just failed. Read it right
// after that call, before any other: the next call clears the circumstances.
struct TerminalFailure {
    QString error;  // LastTerminalError: the error's name
    QString detail; // DescribeLinkFailure of the failure; often empty
};
TerminalFailure ReadTerminalFailure(TerminalControl& terminal, const Translator& translator);
// Only the circumstances, for a caller that reads the error code itself
// afterwards.
QString TerminalFailureDetail(const TerminalControl& terminal, const Translator& translator);

// A box's text: `text`, and the detail on a line after it when there is one.
QString WithFailureDetail(const QString& text, const QString& detail);

// Reports a failure through `messages`: a box with `text` and the detail
// after it; in silent mode the detail on a run-log line of its own, then
// `text` on its line exactly as it would be without a detail (the host may
// read that line).
void ReportTerminalFailure(const Messages& messages, const QString& text, const QString& detail,
                           int icon = IconCritical);
// The same in a box whatever the mode (OrvConfig, OrvDigitais). Returns the
// box's answer.
int TerminalFailureBox(const QString& text, const QString& detail, int icon = IconCritical);

} // namespace orv
