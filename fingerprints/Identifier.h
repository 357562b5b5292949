#pragma once
// Employee and enrolment identifiers as the lists show them (twenty digits
// with leading zeros) and as the host database and the terminal hold them.
// Identifiers are compared exactly, as whole numbers or as text, never through
// a floating-point value, so that a long identifier never matches another.
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

namespace orv {

// An identifier read as a whole number: optional minus sign, then digits with
// the leading zeros removed ("0" for zero). `numeric` is false for anything
// else (the text is then kept as it is).
struct IdentifierValue {
    bool numeric = false;
    bool negative = false;
    QString digits; // numeric: no leading zeros
    QString text;   // not numeric: the text unchanged

    // "-123" / "123" for a number, the text otherwise.
    QString decimalText() const;
    // The value when it fits a signed 64-bit / 32-bit integer.
    std::optional<int64_t> toInt64() const;
    std::optional<int32_t> toInt32() const;
    // Whether the number is above `limit` (never for a non-number, whose
    // value counts as 0, nor for a negative number).
    bool above(uint64_t limit) const;
    // A key that equal identifiers share: the number, or the text.
    QString key() const;
};

// Reads a list text or a database text: blanks around a number are allowed.
IdentifierValue ParseIdentifier(const QString& text);
// Reads a database value: integers exactly, a floating-point value only when
// it is a whole number that a double holds exactly, text as above.
IdentifierValue IdentifierFromValue(const QVariant& value);

// Column 0 of a list: a number with twenty digits and leading zeros (a minus
// sign before them for a negative one; a longer number keeps all its digits);
// anything else unchanged; empty for null.
QString FormatIdentifier(const QVariant& value);
QString FormatIdentifier(const IdentifierValue& value);
QString FormatIdentifier(int64_t number);

} // namespace orv
