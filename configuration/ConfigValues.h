#pragma once
// Values and texts of OrvConfig's two windows that do not depend on a window:
// the limits of the settings (their number rule is the settings file's own,
// SettingsNumber), and the cell texts of the operation log.
#include "Translation.h"

#include <QList>
#include <QString>
#include <cstdint>

namespace orv {

// The file name and the terminal operations take the terminal number as a
// 16-bit number; ports and the password travel as 32-bit numbers.
constexpr int64_t kMaxTerminalNumber = 32767;
constexpr int64_t kMaxLinkNumber = 2147483647;

// The layout of the log grid: "|" separates the columns, "<" aligns a column
// to the left, the blanks after a header make its column wider.
QString LogGridLayout();

struct GridColumn {
    QString header;     // without "<" and without the sizing blanks
    QString sizingText; // what the column's initial width must fit
    bool leftAligned = false;
};
QList<GridColumn> ParseGridLayout(const QString& layout);

// The action column's text for an operation log entry. Codes 1 and 2 have no
// text; a code outside 1 to 12 shows the code itself.
QString LogActionText(int32_t code, int32_t subject, const Translator& translator);
// dd/mm/y and hh:mm, day, month, hour and minute zero-padded to two digits.
QString LogDateText(int32_t year, int32_t month, int32_t day);
QString LogTimeText(int32_t hour, int32_t minute);

} // namespace orv
