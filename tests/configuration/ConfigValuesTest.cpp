/*
 * Checks the functions that turn log data into text, away from any window: the wording of an
 * action code, the date and time formats, and the parsing of the grid's layout string into
 * columns. The English wording needs a cfglan.ini to load its language from, so that test alone
 * borrows the host folder of ConfigTest.
 */
#include "ConfigTestSupport.h"
#include "ConfigValues.h"

using namespace orv;
using namespace orv::test;

TEST(ConfigValues, ActionTextOfEveryCodeInPortuguese) {
    // Codes 1 and 2 give an empty text, 3 to 7 append the number passed in, here 15, and 8 to 12
    // leave it out. Any other code, negative ones included, is shown as its number. Code 7 has no
    // blank after the colon.
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {1, ""},
        {2, ""},
        {3, "Cadastra usuário: 15"},
        {4, "Cadastra mestre: 15"},
        {5, "Apaga digital: 15"},
        {6, "Apaga senha: 15"},
        {7, "Apaga crachá:15"},
        {8, "Apaga memória"},
        {9, "Modifica Informação do Sistema"},
        {10, "Modifica Data e Hora"},
        {11, "Modifica Configuração de Log"},
        {12, "Modifica Configuração de Comunicação"},
        {0, "0"},
        {13, "13"},
        {-4, "-4"},
    };
    for (const auto& c : cases) EXPECT_EQ(LogActionText(c.code, 15, Translator()), QString::fromUtf8(c.text)) << c.code;
}

class ConfigValuesEnglish : public ConfigTest {};

TEST_F(ConfigValuesEnglish, ActionTextsTranslateEachWordAndLowerTheSecondForCodes3To8) {
    host.writeParentFile("cfglan.ini", "1\r\n");
    const Translator english = Translator::Load();
    // Stops here if the language file was not picked up, since every wording below would then fail
    // for that reason alone.
    ASSERT_EQ(english.Language(), 1);
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {3, "Register user: 7"},
        {4, "Register master: 7"},
        {5, "Delete fingerprint: 7"},
        {6, "Delete password: 7"},
        {7, "Delete badge:7"},
        {8, "Delete memory"},
        {9, "Modify System Information"},
        {10, "Modify Date and Hour"},
        {11, "Modify Log Configuration"},
        {12, "Modify Communication Configuration"},
    };
    for (const auto& c : cases) EXPECT_EQ(LogActionText(c.code, 7, english), QString::fromUtf8(c.text)) << c.code;
}

TEST(ConfigValues, DatesAndTimesArePaddedExceptTheYear) {
    EXPECT_EQ(LogDateText(2016, 3, 5), "05/03/2016");
    EXPECT_EQ(LogTimeText(7, 4), "07:04");
    EXPECT_EQ(LogDateText(2016, 12, 25), "25/12/2016");
    EXPECT_EQ(LogTimeText(23, 59), "23:59");
    // A year of 16 stays "16": it is neither padded nor completed to 2016.
    EXPECT_EQ(LogDateText(16, 1, 9), "09/01/16");
    EXPECT_EQ(LogTimeText(0, 0), "00:00");
}

TEST(ConfigValues, LogGridLayoutGivesFourLeftAlignedColumnsTheActionWidest) {
    const QList<GridColumn> columns = ParseGridLayout(LogGridLayout());
    ASSERT_EQ(columns.size(), 4);
    const QStringList headers{QString::fromUtf8("Usuário"), QString::fromUtf8("Ação"), "Data", "Hora"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(columns[i].header, headers[i]);
        EXPECT_TRUE(columns[i].leftAligned);
        EXPECT_TRUE(columns[i].sizingText.startsWith(headers[i]));
    }
    // The blanks that follow a header in the layout set the column's width only. They stay in
    // sizingText, 70 of them here, while header is free of them.
    EXPECT_EQ(columns[1].sizingText, QString::fromUtf8("Ação") + QString(70, ' '));
    EXPECT_EQ(columns[0].sizingText, QString::fromUtf8("Usuário      "));
    EXPECT_EQ(columns[3].sizingText, "Hora   ");
    // Without "<" a column is not left-aligned.
    const QList<GridColumn> plain = ParseGridLayout("A|<B");
    EXPECT_FALSE(plain[0].leftAligned);
    EXPECT_TRUE(plain[1].leftAligned);
}
