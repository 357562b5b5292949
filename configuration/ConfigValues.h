#pragma once
// Values and texts of OrvConfig's two windows that do not depend on a window:
// the numeric value of a field, the limits of the settings, and the cell texts
// of the operation log.
#include <QList>
#include <QString>
#include <cstdint>

namespace orv {

// The number that a field's leading digits spell, after leading blanks; an
// empty field, or one that does not start with a digit, is 0. Saturates at
// kNumericValueCap so that a long run of digits cannot wrap around.
constexpr int64_t kNumericValueCap = int64_t(1) << 62;
int64_t NumericValue(const QString& text);

// The file name and the terminal operations take the terminal number as a
// 16-bit number; ports and the password travel as 32-bit numbers.
constexpr int64_t kMaxTerminalNumber = 32767;
constexpr int64_t kMaxLinkNumber = 2147483647;

// True when the text, without surrounding blanks, is made of decimal digits
// only (at least one).
bool IsWholeNumber(const QString& text);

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
QString LogActionText(int32_t code, int32_t subject);
// dd/mm/y and hh:mm, day, month, hour and minute zero-padded to two digits.
QString LogDateText(int32_t year, int32_t month, int32_t day);
QString LogTimeText(int32_t hour, int32_t minute);

} // namespace orv
