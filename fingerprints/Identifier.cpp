/*
 * Turns list texts and database values into a sign and stripped digits, or into unchanged text
 * when they are not whole numbers. ParseIdentifier() and IdentifierFromValue() build that form,
 * and the comparisons, conversions and twenty-digit display work from it. They rely on digits
 * having no leading zeros, since lengths are used to judge size.
 */
#include "Identifier.h"

#include <QMetaType>
#include <cmath>
#include <limits>

namespace orv {

QString IdentifierValue::decimalText() const {
    if (!numeric) return text;
    return negative && digits != "0" ? "-" + digits : digits;
}

// The largest signed 64-bit value has 19 digits, so anything longer is refused before conversion.
std::optional<int64_t> IdentifierValue::toInt64() const {
    if (!numeric || digits.size() > 19) return std::nullopt;
    bool ok = false;
    const qulonglong magnitude = digits.toULongLong(&ok);
    if (!ok) return std::nullopt;
    if (!negative) {
        if (magnitude > qulonglong(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return int64_t(magnitude);
    }
    // The negative range reaches one further than the positive: -9223372036854775808 fits, while
    // +9223372036854775808 does not.
    if (magnitude > qulonglong(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
    return int64_t(0 - magnitude);
}

std::optional<int32_t> IdentifierValue::toInt32() const {
    const auto v = toInt64();
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return int32_t(*v);
}

// The largest unsigned 64-bit value has 20 digits, so 21 digits exceed any limit. A 20-digit
// number that fails to convert has overflowed and is above it too.
bool IdentifierValue::above(uint64_t limit) const {
    if (!numeric || negative) return false;
    if (digits.size() > 20) return true;
    bool ok = false;
    const qulonglong magnitude = digits.toULongLong(&ok);
    return !ok || magnitude > limit;
}

// The prefix keeps numbers and texts apart, so the text "N5" gives "TN5" and cannot meet the
// number 5, which gives "N5".
QString IdentifierValue::key() const { return numeric ? "N" + decimalText() : "T" + text; }

IdentifierValue ParseIdentifier(const QString& text) {
    IdentifierValue v;
    const QString t = text.trimmed();
    int i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
        v.negative = t[i] == '-';
        ++i;
    }
    const int start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == start || i != t.size()) {
        // Starts afresh because a sign may already have been recorded, as for "-abc". The
        // untrimmed text is kept.
        v = IdentifierValue{};
        v.text = text;
        return v;
    }
    // Stops at the last digit, so "000" becomes "0" and not an empty string.
    int first = start;
    while (first < t.size() - 1 && t[first] == '0') ++first;
    v.numeric = true;
    v.digits = t.mid(first);
    // Makes "-0" and "0" the same identifier.
    if (v.digits == "0") v.negative = false;
    return v;
}

IdentifierValue IdentifierFromValue(const QVariant& value) {
    if (value.isNull() || !value.isValid()) return IdentifierValue{};
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar: {
        const qlonglong n = value.toLongLong();
        IdentifierValue v;
        v.numeric = true;
        v.negative = n < 0;
        // Negating as unsigned also works for the lowest 64-bit value, whose magnitude no signed
        // 64-bit integer can hold.
        v.digits = QString::number(n < 0 ? qulonglong(0) - qulonglong(n) : qulonglong(n));
        return v;
    }
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar: {
        IdentifierValue v;
        v.numeric = true;
        v.digits = QString::number(value.toULongLong());
        return v;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Only whole numbers that a double holds exactly are taken as numbers.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 9007199254740992.0) {
            IdentifierValue v;
            v.numeric = true;
            v.negative = d < 0;
            v.digits = QString::number(qulonglong(std::fabs(d)));
            if (v.digits == "0") v.negative = false;
            return v;
        }
        // A fraction such as 2.5 is kept as text and so never equals a number.
        IdentifierValue v;
        v.text = value.toString();
        return v;
    }
    default: return ParseIdentifier(value.toString());
    }
}

// 42 becomes eighteen zeros and "42". The minus sign comes on top of the twenty digits, so -42
// takes 21 characters.
QString FormatIdentifier(const IdentifierValue& value) {
    if (!value.numeric) return value.text;
    QString digits = value.digits;
    if (digits.size() < 20) digits = QString(20 - digits.size(), '0') + digits;
    return value.negative ? "-" + digits : digits;
}

QString FormatIdentifier(const QVariant& value) { return FormatIdentifier(IdentifierFromValue(value)); }

QString FormatIdentifier(int64_t number) { return FormatIdentifier(QVariant(qlonglong(number))); }

} // namespace orv
