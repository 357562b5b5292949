#pragma once
// What OrvRegistros writes and where: the punch line's layout, registros.txt
// and the journal of each settings file beside it.
#include <QString>
#include <cstdint>

namespace orv {

// One line of registros.txt (without its line end): terminal number with at
// least two digits, user number with 20, then "dd/mm/yyyy hh:mm". Every field
// is written as delivered, zero-padded, so that a date the terminal got wrong
// stays visibly wrong; a value too wide for its field (or negative) is written
// as 99 (day, month, hour, minute) or 0000 (year), which no calendar accepts.
QString PunchLine(int32_t terminal, int32_t user, int32_t year, int32_t month, int32_t day, int32_t hour,
                  int32_t minute);
// The same into `line` (room for kPunchLineMax bytes); returns its length.
int FormatPunchLine(char* line, int32_t terminal, int32_t user, int32_t year, int32_t month, int32_t day, int32_t hour,
                    int32_t minute);
constexpr int kPunchLineMax = 64;

// The files of one collection.
struct PunchFiles {
    QString records; // registros.txt
    QString journal; // registros-###.jnl
};

// registros.txt in `programFolder`, and the journal that belongs to the
// settings file `settingsFileName` ("Config005.cfg" gives registros-005.jnl):
// one per settings file, which is how the host knows its terminals.
PunchFiles PunchFilesFor(const QString& programFolder, const QString& settingsFileName);

} // namespace orv
