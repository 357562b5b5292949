// The pieces of the fingerprint window that need neither a terminal nor a
// database: the stored template layout, identifiers, marking and names.
#include "TestPrint.h"
#include "FingerprintList.h"
#include "Identifier.h"
#include "TemplateLayout.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <random>

namespace orv {
namespace {

// ---- stored template layout -------------------------------------------------

TEST(StoredTemplate, GroupsOfFiveBytes) {
    // A stored group is five bytes: a sign byte, 01 for zero and above and 00 for negative, then
    // the magnitude with its highest byte first. So 1000, which is 0x3E8, becomes 01 00 00 03 E8,
    // and -1000 differs only in its first byte. The smallest int32 needs the magnitude 0x80000000,
    // which does not fit in an int32, so it catches an encoder that negates in 32 signed bits.
    struct Case {
        int32_t value;
        QByteArray bytes;
    };
    const Case cases[] = {
        {1000, QByteArray::fromHex("01000003E8")},
        {-1000, QByteArray::fromHex("00000003E8")},
        {0, QByteArray::fromHex("0100000000")},
        {std::numeric_limits<int32_t>::min(), QByteArray::fromHex("0080000000")},
        {std::numeric_limits<int32_t>::max(), QByteArray::fromHex("017FFFFFFF")},
        {-1, QByteArray::fromHex("0000000001")},
        {0x01020304, QByteArray::fromHex("0101020304")},
    };
    for (const Case& c : cases) {
        // An array has 355 values but only 354 are stored: 354 * 5 + 1 = 1771 bytes. Index 353 is
        // therefore the last stored group, at bytes 1765 to 1769, and byte 1770 is the closing
        // zero. The filler 7 between both ends shows a group that is read at a shifted position.
        RecordData values(355, 7);
        values[0] = c.value;
        values[353] = c.value;
        const QByteArray stored = EncodeStoredTemplate(values);
        ASSERT_EQ(stored.size(), 1771);
        EXPECT_EQ(stored.left(5).toHex(), c.bytes.toHex()) << c.value;
        EXPECT_EQ(stored.mid(5 * 353, 5).toHex(), c.bytes.toHex()) << c.value;
        EXPECT_EQ(stored.at(1770), '\0');

        RecordData back;
        ASSERT_TRUE(DecodeStoredTemplate(stored, back));
        ASSERT_EQ(back.size(), 355u);
        EXPECT_EQ(back[0], c.value);
        EXPECT_EQ(back[353], c.value);
        EXPECT_EQ(back[1], 7);
    }
}

TEST(StoredTemplate, RoundTripKeepsEveryValueAndZeroesTheLast) {
    // The fixed seed gives the same values on each run with the same standard library, so a
    // failing index can be found again.
    std::mt19937 rng(20261218);
    std::uniform_int_distribution<int32_t> any(std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max());
    RecordData values(355);
    for (auto& v : values) v = any(rng);
    values[354] = 123456; // the terminal's last value is not stored
    const QByteArray stored = EncodeStoredTemplate(values);
    ASSERT_EQ(stored.size(), 1771);
    EXPECT_EQ(stored.back(), '\0');
    // The array starts at -1, so the 0 expected at index 354 proves that the decoder writes the
    // last value itself instead of leaving it as it was.
    RecordData back(355, -1);
    ASSERT_TRUE(DecodeStoredTemplate(stored, back));
    for (int j = 0; j < 354; ++j) ASSERT_EQ(back[size_t(j)], values[size_t(j)]) << j;
    EXPECT_EQ(back[354], 0);
}

TEST(StoredTemplate, SignByteOtherThanZeroIsPositive) {
    // Only the first three groups are set; the rest of the record stays zero. FF counts as a
    // positive sign just as 01 does, so the decoder has to test for zero and not for one.
    QByteArray stored(1771, '\0');
    stored.replace(0, 5, QByteArray::fromHex("FF00000005"));
    stored.replace(5, 5, QByteArray::fromHex("0000000005"));
    stored.replace(10, 5, QByteArray::fromHex("0100000000"));
    RecordData back;
    ASSERT_TRUE(DecodeStoredTemplate(stored, back));
    EXPECT_EQ(back[0], 5);
    EXPECT_EQ(back[1], -5);
    EXPECT_EQ(back[2], 0);
    // A group of zeros (sign byte 0, magnitude 0) is 0, never "-0".
    EXPECT_EQ(back[3], 0);
}

TEST(StoredTemplate, ShortRecordsAreRefusedAndLeaveTheArrayAlone) {
    // The value 42 appears in no record here, so an array that is still full of 42 shows that a
    // refused record was turned down before anything was written.
    RecordData out(355, 42);
    EXPECT_FALSE(DecodeStoredTemplate(QByteArray(), out));
    // 1769 is one byte less than the 354 * 5 = 1770 bytes that the groups need. The closing zero
    // byte is not required for decoding.
    EXPECT_FALSE(DecodeStoredTemplate(QByteArray(1769, '\1'), out));
    EXPECT_EQ(out, RecordData(355, 42));
    // 1770 bytes hold all 354 groups: enough.
    EXPECT_TRUE(DecodeStoredTemplate(QByteArray(1770, '\0'), out));
    EXPECT_EQ(out, RecordData(355, 0));
    // Longer records decode from their first 1770 bytes.
    QByteArray longer = EncodeStoredTemplate(RecordData(355, -9)) + QByteArray(40, '\xFF');
    EXPECT_TRUE(DecodeStoredTemplate(longer, out));
    EXPECT_EQ(out[100], -9);
}

// ---- identifiers ------------------------------------------------------------

TEST(Identifier, FormatsTwentyDigits) {
    // A whole number is padded to twenty digits, with a minus sign in front that does not count as
    // one of them. Text that holds a whole number is trimmed and padded the same way, and digits
    // beyond twenty are kept, not cut. Text that is no whole number comes back unchanged, and a
    // null value gives empty text even when its type is an integer.
    struct Case {
        QVariant value;
        QString shown;
    };
    const Case cases[] = {
        {QVariant(123), "00000000000000000123"},
        {QVariant(qlonglong(65535)), "00000000000000065535"},
        {QVariant(0), "00000000000000000000"},
        {QVariant(-5), "-00000000000000000005"},
        {QVariant(QString("0123")), "00000000000000000123"},
        {QVariant(QString(" 77 ")), "00000000000000000077"},
        {QVariant(QString("ABC")), "ABC"},
        {QVariant(QString("12a")), "12a"},
        {QVariant(QString("1234567890123456789012345")), "1234567890123456789012345"},
        {QVariant(123.0), "00000000000000000123"},
        {QVariant(1.5), "1.5"},
        {QVariant(), ""},
        {QVariant(QMetaType(QMetaType::Int)), ""}, // a null integer
    };
    for (const Case& c : cases) EXPECT_EQ(FormatIdentifier(c.value), c.shown) << c.value.toString().toStdString();
}

TEST(Identifier, ConvertsExactlyOrNotAtAll) {
    // The conversions have an empty result for text that is no number and for numbers outside the
    // range, so nothing wraps or saturates. The pairs sit right at the limits: 2147483647 converts
    // and 2147483648 does not, and the 64-bit limit is tried in the same way.
    EXPECT_EQ(ParseIdentifier("00000000000000000123").toInt32(), 123);
    EXPECT_EQ(ParseIdentifier("02147483647").toInt32(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(ParseIdentifier("-2147483648").toInt32(), std::numeric_limits<int32_t>::min());
    EXPECT_FALSE(ParseIdentifier("2147483648").toInt32());
    EXPECT_FALSE(ParseIdentifier("99999999999999999999").toInt32());
    EXPECT_FALSE(ParseIdentifier("ABC").toInt32());
    EXPECT_FALSE(ParseIdentifier("").toInt32());
    EXPECT_EQ(ParseIdentifier("09223372036854775807").toInt64(), std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(ParseIdentifier("9223372036854775808").toInt64());

    // Two long identifiers that a double cannot tell apart stay apart.
    EXPECT_NE(ParseIdentifier("12345678901234567890").key(), ParseIdentifier("12345678901234567891").key());
    // The key depends on the number and not on how it was written: padded text, an integer value
    // and the text "0123" share one. Text such as "ABC" must not fall back to the key of 0, or
    // unrelated rows would count as the same employee.
    EXPECT_EQ(ParseIdentifier("00000000000000000123").key(), IdentifierFromValue(QVariant(123)).key());
    EXPECT_EQ(ParseIdentifier("00000000000000000123").key(), IdentifierFromValue(QVariant(QString("0123"))).key());
    EXPECT_NE(ParseIdentifier("ABC").key(), ParseIdentifier("0").key());
    EXPECT_EQ(ParseIdentifier("00000000000000000000").decimalText(), "0");
    EXPECT_EQ(ParseIdentifier("-00000000000000000005").decimalText(), "-5");
}

TEST(Identifier, AboveTheTerminalLimit) {
    // The limit itself is still allowed, so 65535 is not above 65535 but 65536 is. The 24-digit
    // number exceeds 64 bits and must still compare as larger, while text without a number and
    // negative numbers are never above the limit.
    EXPECT_FALSE(ParseIdentifier("00000000000000065535").above(65535));
    EXPECT_TRUE(ParseIdentifier("00000000000000065536").above(65535));
    EXPECT_TRUE(ParseIdentifier("00000000000000070000").above(65535));
    EXPECT_TRUE(ParseIdentifier("123456789012345678901234").above(65535));
    EXPECT_FALSE(ParseIdentifier("ABC").above(65535));
    EXPECT_FALSE(ParseIdentifier("-00000000000000070000").above(65535));
}

// ---- marking ----------------------------------------------------------------

std::vector<FingerprintRow> Rows(const QStringList& ids) {
    std::vector<FingerprintRow> rows;
    for (const QString& id : ids) rows.push_back({id, QString(), 0});
    return rows;
}

// Writes the marks as one character per row, starting at row 1, because data rows are counted from
// 1 and row 0 is the header.
QString Marks(const FingerprintList& list) {
    QString s;
    for (int i = 1; i <= list.dataRowCount(); ++i) s += list.isMarked(i) ? '1' : '0';
    return s;
}

TEST(Marking, ClickModes) {
    // Rows 2 and 3 share an identifier, as an employee with two stored fingers.
    const QStringList ids{"1", "2", "2", "3", "4", "5"};
    // current is the clicked row and farEnd the other end of the selection. shift is a sum of key
    // states: 1 for Shift, 2 for Ctrl, 4 for Alt, so 3 is Shift with Ctrl. A range from 4 to 6
    // without keys marks rows 4, 5 and 6 and keeps row 1, giving 100111, while a single row
    // without keys first clears the others.
    struct Case {
        const char* name;
        QString before;
        int current, farEnd, shift;
        QString after;
    };
    const Case cases[] = {
        {"plain click leaves only the clicked row", "100011", 5, 5, 0, "000010"},
        {"plain click spreads to equal identifiers", "000000", 3, 3, 0, "011000"},
        {"shift marks the range and keeps earlier marks", "000001", 2, 5, 1, "011111"},
        {"shift range given backwards", "100000", 5, 4, 1, "100110"},
        {"a dragged range counts as shift", "100000", 4, 6, 0, "100111"},
        {"ctrl marks an unmarked row", "100000", 4, 4, 2, "100100"},
        {"ctrl unmarks a marked row", "100100", 4, 4, 2, "100000"},
        {"ctrl cannot unmark a row whose twin stays marked", "011000", 2, 2, 2, "011000"},
        {"shift with ctrl changes nothing", "100000", 4, 6, 3, "100000"},
        {"alt changes nothing", "100000", 4, 4, 4, "100000"},
        {"an odd mode still spreads", "010000", 4, 4, 4, "011000"},
    };
    for (const Case& c : cases) {
        FingerprintList list;
        list.setRows(Rows(ids));
        // The starting marks are set row by row. In the last case row 2 is marked and its twin in
        // row 3 is not, so the expected 011000 shows that spreading also runs for a mode that
        // marks nothing itself.
        for (int i = 0; i < c.before.size(); ++i)
            if (c.before[i] == '1') list.setMarked(i + 1, true);
        // The result is true for a click on a data row even when no mark changes. Unmarking row 2
        // with Ctrl has no lasting effect while row 3 stays marked, because spreading afterwards
        // marks row 2 again: 011000 stays 011000.
        EXPECT_TRUE(MarkFromClick(list, c.current, c.farEnd, c.shift)) << c.name;
        EXPECT_EQ(Marks(list), c.after) << c.name;
    }
}

TEST(Marking, HeaderRowAndEmptyListChangeNothing) {
    FingerprintList list;
    EXPECT_FALSE(MarkFromClick(list, 1, 1, 0));
    list.setRows(Rows({"7", "8"}));
    list.setMarked(2, true);
    // A click on row 0 is refused, also when the far end is a real row; the earlier mark on row 2
    // must survive both calls.
    EXPECT_FALSE(MarkFromClick(list, 0, 0, 0));
    EXPECT_FALSE(MarkFromClick(list, 0, 2, 1));
    EXPECT_EQ(Marks(list), "01");
}

TEST(Marking, MarkAllAndRebuildClearMarks) {
    FingerprintList list;
    list.setRows(Rows({"1", "2", "3"}));
    MarkAll(list, true);
    EXPECT_EQ(Marks(list), "111");
    EXPECT_EQ(list.markedCount(), 3);
    MarkAll(list, false);
    EXPECT_EQ(Marks(list), "000");
    list.setMarked(1, true);
    // Marks belong to the loaded rows, so new rows start unmarked even where an identifier occurs
    // again.
    list.setRows(Rows({"1", "2"}));
    EXPECT_EQ(Marks(list), "00");
}

TEST(Marking, ColoursFollowTheMark) {
    FingerprintList list;
    list.setRows(Rows({"1", "2"}));
    list.setMarked(2, true);
    // Model indexes count rows from 0 and setMarked counts from 1, so index(1, 1) is a cell of the
    // marked row 2. The text colour is the same in both states; only the background changes.
    EXPECT_EQ(list.data(list.index(0, 0), Qt::BackgroundRole).value<QColor>(), QColor("#FFFFFF"));
    EXPECT_EQ(list.data(list.index(1, 1), Qt::BackgroundRole).value<QColor>(), QColor("#C9D6E7"));
    EXPECT_EQ(list.data(list.index(1, 1), Qt::ForegroundRole).value<QColor>(), QColor("#555466"));
    EXPECT_EQ(list.data(list.index(0, 0), Qt::ForegroundRole).value<QColor>(), QColor("#555466"));
}

TEST(Marking, SpreadingFollowsTheRowsAfterASort) {
    FingerprintList list;
    std::vector<FingerprintRow> rows = Rows({"9", "5", "9"});
    rows[0].name = "b";
    rows[1].name = "a";
    rows[2].name = "c";
    list.setRows(rows);
    // Before the sort the two 9s are rows 1 and 3, afterwards rows 2 and 3. Clicking row 3 must
    // give 011; positions remembered from before the sort would mark row 1.
    list.sortByName(); // 5, 9, 9
    EXPECT_TRUE(MarkFromClick(list, 3, 3, 0));
    EXPECT_EQ(Marks(list), "011");
}

// ---- list contents ----------------------------------------------------------

TEST(List, SortsByNameCaseSensitivelyAndStably) {
    FingerprintList list;
    std::vector<FingerprintRow> rows;
    for (auto [id, name] : std::vector<std::pair<const char*, const char*>>{
             {"1", "bruno"}, {"2", "Ana"}, {"3", "Bruno"}, {"4", ""}, {"5", "Ana"}, {"6", "ana"}})
        rows.push_back({id, name, 0});
    // Empty names come first, then capitals before small letters, by character code. The two Anas
    // keep their loading order, 2 before 5, which an unstable sort would not promise.
    list.setRows(rows);
    list.sortByName();
    QStringList order;
    for (int i = 1; i <= list.dataRowCount(); ++i) order << list.row(i).identifier;
    EXPECT_EQ(order, QStringList({"4", "2", "5", "3", "6", "1"}));
}

TEST(List, HoldsAtMost32767Rows) {
    FingerprintList list;
    // Rows beyond kMaxDataRows are dropped by setRows without an error, so a caller that wants to
    // report them has to count them itself.
    list.setRows(std::vector<FingerprintRow>(40000, FingerprintRow{"1", "", 1}));
    EXPECT_EQ(list.dataRowCount(), kMaxDataRows);
    EXPECT_EQ(list.markedCount(), 0);
}

TEST(List, HeaderTextsCanBeTranslatedInPlace) {
    FingerprintList list;
    EXPECT_EQ(list.headerData(0, Qt::Horizontal).toString(), "Matrícula");
    EXPECT_EQ(list.headerData(1, Qt::Horizontal).toString(), "Nome");
    EXPECT_TRUE(list.setHeaderData(0, Qt::Horizontal, "Nº Identificador"));
    EXPECT_EQ(list.headerText(0), "Nº Identificador");
}

// ---- employee names ---------------------------------------------------------

TEST(Names, ExactTextMatchFirstPairWins) {
    EmployeeTable t;
    EXPECT_EQ(t.name(1), "");
    // A lookup compares the number's plain text with the stored text. That is why 7 finds its
    // first pair, 9.0 is found as 9, and neither "0123" nor " 124" is found for 123 or 124. A null
    // identifier does not match 0, and a null name reads as empty. The size still counts each
    // loaded pair, duplicates and nulls included.
    t.load({
        {QVariant(), QVariant("null id")},
        {QVariant(QString("0123")), QVariant("leading zero")},
        {QVariant(QString(" 124")), QVariant("leading space")},
        {QVariant(7), QVariant("Ana")},
        {QVariant(7), QVariant("Ana again")},
        {QVariant(QString("8")), QVariant()},
        {QVariant(9.0), QVariant("Nine")},
        {QVariant(QString("-3")), QVariant("Minus")},
        {QVariant(QString("99999999999")), QVariant("Long")},
    });
    EXPECT_EQ(t.size(), 9);
    EXPECT_EQ(t.name(7), "Ana");
    EXPECT_EQ(t.name(8), "");
    EXPECT_EQ(t.name(9), "Nine");
    EXPECT_EQ(t.name(-3), "Minus");
    EXPECT_EQ(t.name(123), "");
    EXPECT_EQ(t.name(124), "");
    EXPECT_EQ(t.name(0), "");
}

TEST(Names, FillNamesKeepsUnconvertibleIdentifiersEmpty) {
    EmployeeTable t;
    // The table has a name for 0 on purpose: an identifier that cannot be converted and fell back
    // to 0 would show up as "Zero".
    t.load({{QVariant(7), QVariant("Ana")}, {QVariant(0), QVariant("Zero")}, {QVariant(-5), QVariant("Neg")}});
    FingerprintList list;
    std::vector<FingerprintRow> rows = Rows(
        {"00000000000000000007", "99999999999999999999", "ABC", "", "-00000000000000000005", "00000000004294967303"});
    rows[3].name = "kept";
    rows[1].name = "stale";
    list.setRows(rows);
    int calls = 0;
    FillNames(list, t, [&] { ++calls; });
    // The callback runs once per row, also for rows that get no name, so a caller can use it for
    // pacing whatever the rows hold.
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(list.row(1).name, "Ana");
    // A name left from earlier is cleared when the identifier does not fit in 32 bits.
    EXPECT_EQ(list.row(2).name, "");
    EXPECT_EQ(list.row(3).name, "");
    EXPECT_EQ(list.row(4).name, "kept"); // empty identifier: the name is left alone
    EXPECT_EQ(list.row(5).name, "Neg");
    // 2^32 + 7 must not wrap around to 7.
    EXPECT_EQ(list.row(6).name, "");
}

} // namespace
} // namespace orv
