/*
 * Turns lines of the host's exports into checked numbers and message texts. ParseHostNumber alone
 * decides whether the leading field is usable: ParseEmployeeLine passes its verdict on with each
 * line, while MessageTable::Load takes or refuses a file as a whole. Lookups then go from user to
 * position to text.
 */
#include "EnvioFiles.h"

#include <limits>

namespace orv::envio {

NumberResult ParseHostNumber(const QString& field, int32_t& out) {
    qsizetype begin = 0, end = field.size();
    while (begin < end && (field[begin] == u' ' || field[begin] == u'\t')) ++begin;
    while (end > begin && (field[end - 1] == u' ' || field[end - 1] == u'\t')) --end;
    bool negative = false;
    if (begin < end && (field[begin] == u'+' || field[begin] == u'-')) {
        negative = field[begin] == u'-';
        ++begin;
    }
    if (begin == end) return NumberResult::Invalid;
    // Accumulate as a negative value so that the lowest int32 still fits.
    int64_t value = 0;
    // Once out of range, digits are still checked but no longer added: the int64 cannot wrap on a
    // long field, and a letter after too many digits still gives Invalid rather than Overflow.
    bool overflow = false;
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = field[i];
        if (c < u'0' || c > u'9') return NumberResult::Invalid;
        if (!overflow) {
            value = value * 10 - (c.unicode() - u'0');
            if (value < int64_t(std::numeric_limits<int32_t>::min())) overflow = true;
        }
    }
    if (overflow) return NumberResult::Overflow;
    // The positive side is one shorter: "-2147483648" is accepted, while "2147483648" passes the
    // loop and is refused here.
    if (!negative) {
        value = -value;
        if (value > int64_t(std::numeric_limits<int32_t>::max())) return NumberResult::Overflow;
    }
    out = int32_t(value);
    return NumberResult::Ok;
}

QString NumberField(const QString& line) { return line.left(20); }

EmployeeLine ParseEmployeeLine(const QString& line) {
    EmployeeLine e;
    e.result = ParseHostNumber(NumberField(line), e.number);
    // A line shorter than 21 characters gives an empty status, hence not dismissed.
    e.dismissed = line.mid(20, 3) == QLatin1String("998");
    return e;
}

void MessageTable::Clear() {
    entries_.clear();
    first_.clear();
}

bool MessageTable::Load(const QStringList& lines, qsizetype* badLine) {
    Clear();
    if (lines.size() > kMaxEntries) {
        if (badLine) *badLine = kMaxEntries + 1;
        return false;
    }
    // Built aside and moved in at the end, so a bad line leaves the table as Clear() left it.
    QList<MessageEntry> entries;
    entries.reserve(lines.size());
    QHash<int32_t, qsizetype> first;
    first.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        MessageEntry e;
        if (ParseHostNumber(NumberField(lines[i]), e.user) != NumberResult::Ok) {
            if (badLine) *badLine = i + 1;
            return false;
        }
        e.text = lines[i].mid(20);
        if (!first.contains(e.user)) first.insert(e.user, i);
        entries.append(std::move(e));
    }
    entries_ = std::move(entries);
    first_ = std::move(first);
    return true;
}

bool MessageTable::HasMessage(int32_t user) const { return first_.contains(user); }

QString MessageTable::MessageFor(int32_t user) const {
    const auto it = first_.constFind(user);
    return it == first_.cend() ? QString() : entries_[*it].text;
}

} // namespace orv::envio
