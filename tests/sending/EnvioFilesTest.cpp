/*
 * Checks how the host's text lines are read: a 20-character number field comes first, then a
 * dismissal mark or a message text. The number parser is tested alone, then the employee line
 * parser, whose results use the same three outcomes, then the message table, which loads a whole
 * list of lines or nothing. Lines are built in memory, so neither files nor a terminal take part.
 */
#include "EnvioFiles.h"

#include <gtest/gtest.h>

using namespace orv::envio;

// Blanks may stand before or after the digits but not between them, and one sign is accepted. The
// limits are exact: 2147483647 is Ok and 2147483648 is Overflow, while the negative side reaches
// one further, to -2147483648.
TEST(SendingNumbers, HostNumberField) {
    struct Case {
        const char* field;
        NumberResult result;
        int32_t value;
    } cases[] = {
        {"00000000000000000123", NumberResult::Ok, 123},
        {"                 123", NumberResult::Ok, 123},
        {"123                 ", NumberResult::Ok, 123},
        {"00000000000000000000", NumberResult::Ok, 0},
        {"-0000000000000000042", NumberResult::Ok, -42},
        {"+7", NumberResult::Ok, 7},
        {"00000000002147483647", NumberResult::Ok, 2147483647},
        {"-0000000002147483648", NumberResult::Ok, INT32_MIN},
        {"00000000002147483648", NumberResult::Overflow, 0},
        {"-0000000002147483649", NumberResult::Overflow, 0},
        {"99999999999999999999", NumberResult::Overflow, 0},
        {"", NumberResult::Invalid, 0},
        {"                    ", NumberResult::Invalid, 0},
        {"-", NumberResult::Invalid, 0},
        {"0000000012A456780000", NumberResult::Invalid, 0},
        {"12 34", NumberResult::Invalid, 0},
        {"12.5", NumberResult::Invalid, 0},
        // Letters after overflowing digits still make it "not a number".
        {"9999999999999999999X", NumberResult::Invalid, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that the parser really wrote the 0 expected for a field of zeros.
        // After Overflow or Invalid the value is not compared.
        int32_t v = -1;
        EXPECT_EQ(ParseHostNumber(QString::fromLatin1(c.field), v), c.result) << c.field;
        if (c.result == NumberResult::Ok) {
            EXPECT_EQ(v, c.value) << c.field;
        }
    }
}

// The number is read from characters 1 to 20 and the dismissal mark is 998 at exactly characters
// 21 to 23. With a blank at 21 the mark starts one place late and does not count.
TEST(SendingNumbers, EmployeeLines) {
    struct Case {
        const char* line;
        NumberResult result;
        int32_t number;
        bool dismissed;
    } cases[] = {
        {"00000000000000000042998", NumberResult::Ok, 42, true},
        {"00000000000000000042998 anything after", NumberResult::Ok, 42, true},
        {"00000000000000000042 998", NumberResult::Ok, 42, false}, // 998 at character 22
        {"00000000000000000042997", NumberResult::Ok, 42, false},
        {"0000000000000000004299", NumberResult::Ok, 42, false},
        {"00000000000000000042", NumberResult::Ok, 42, false},
        {"42", NumberResult::Ok, 42, false}, // a short line is taken whole
        {"00000000000000000000", NumberResult::Ok, 0, false},
        {"99999999999999999999998", NumberResult::Overflow, 0, true},
        {"", NumberResult::Invalid, 0, false},
        {"JOAO DA SILVA       998", NumberResult::Invalid, 0, true},
    };
    for (const Case& c : cases) {
        const EmployeeLine e = ParseEmployeeLine(QString::fromLatin1(c.line));
        EXPECT_EQ(e.result, c.result) << c.line;
        if (c.result == NumberResult::Ok) {
            EXPECT_EQ(e.number, c.number) << c.line;
        }
        // Compared for failed numbers too, because the mark is judged apart from the number: a
        // name in the number field followed by 998 is Invalid and still dismissed.
        EXPECT_EQ(e.dismissed, c.dismissed) << c.line;
    }
}

TEST(SendingMessageTable, TextsAndFirstLineWins) {
    MessageTable t;
    ASSERT_TRUE(t.Load({
        "00000000000000000007Bom dia", "                   8   leading spaces kept  ",
        "00000000000000000009",       // exactly 20 characters: a message with no text
        "00000000000000000007Second", // the first line of 7 wins
        "10",                         // short line: number only
    }));
    // Five lines make five entries, the repeated 7 included; lookup by number then finds the
    // earlier of the two.
    EXPECT_EQ(t.size(), 5);
    EXPECT_TRUE(t.HasMessage(7));
    EXPECT_EQ(t.MessageFor(7), "Bom dia");
    EXPECT_EQ(t.MessageFor(8), "   leading spaces kept  ");
    EXPECT_TRUE(t.HasMessage(9));
    EXPECT_EQ(t.MessageFor(9), "");
    EXPECT_TRUE(t.HasMessage(10));
    EXPECT_FALSE(t.HasMessage(11));
    // In Qt a null string equals an empty one, so this result looks like that for 9. HasMessage is
    // what tells an empty message from a missing one.
    EXPECT_EQ(t.MessageFor(11), QString());
    EXPECT_EQ(t.entries()[3].text, "Second"); // every line is an entry, in file order

    // A reload replaces everything.
    ASSERT_TRUE(t.Load({}));
    EXPECT_EQ(t.size(), 0);
    EXPECT_FALSE(t.HasMessage(7));
}

TEST(SendingMessageTable, BadFilesLeaveNothing) {
    struct Case {
        const char* name;
        QStringList lines;
        // Counted from 1, as a person counts lines in a file.
        qsizetype badLine;
    } cases[] = {
        {"empty line", {"00000000000000000001a", "", "00000000000000000003c"}, 2},
        {"letters", {"00000000000000000001a", "0000000000000000000Xb"}, 2},
        {"beyond 32 bits", {"00000000004294967296x"}, 1},
    };
    for (const Case& c : cases) {
        MessageTable t;
        ASSERT_TRUE(t.Load({"00000000000000000005old"}));
        qsizetype bad = 0;
        EXPECT_FALSE(t.Load(c.lines, &bad)) << c.name;
        EXPECT_EQ(bad, c.badLine) << c.name;
        EXPECT_EQ(t.size(), 0) << c.name;
        EXPECT_FALSE(t.HasMessage(1)) << c.name;
        EXPECT_FALSE(t.HasMessage(5)) << c.name; // the old content is gone too
    }
}

TEST(SendingMessageTable, AtMost32768Lines) {
    QStringList lines;
    // The numbers run from 0 to 32767, each padded to 20 digits, so the table is exactly full.
    for (int i = 0; i < MessageTable::kMaxEntries; ++i) lines << QString("%1m%2").arg(i, 20, 10, QChar('0')).arg(i);
    MessageTable t;
    ASSERT_TRUE(t.Load(lines));
    EXPECT_EQ(t.MessageFor(32767), "m32767");
    lines << QString("%1x").arg(40000, 20, 10, QChar('0'));
    qsizetype bad = 0;
    EXPECT_FALSE(t.Load(lines, &bad));
    EXPECT_EQ(bad, 32769);
    EXPECT_EQ(t.size(), 0);
}
