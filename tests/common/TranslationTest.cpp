/*
 * Follows a text through translation: the language comes from cfglan.ini in the parent folder, the
 * text is looked up in the dictionary, and one without an entry comes back in Portuguese and is
 * added to a missing-text file. Further tests send a form's widgets and a grid's header down the
 * same path. The last ones read the dictionary and the programs' sources from the source tree, so
 * they check data as much as code. Tests that play several runs in one process call resetState
 * before each, because what a run has learned about missing texts outlives a single call.
 */
#include "CommonFixture.h"
#include "FormTranslation.h"
#include "HostFiles.h"
#include "HostFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStandardItemModel>
#include <QTableWidget>

using namespace orv;
using namespace orv::test;

class LanguageTest : public CommonTest {};

TEST_F(LanguageTest, SettingFileVariants) {
    // Two layouts are covered. Without a section the first line must be the number itself, blanks
    // around it allowed; after a [LANGUAGE] line in any letter case, the last character of the
    // next line decides. So "Lingua = 2 " gives 2, "idioma=2a" ends in a letter and gives 0, and
    // "12" gives 2. Whatever is not 1 or 2 ends as 0, Portuguese. 257 is there because cut down to
    // one byte it would become 1 and select English.
    const struct {
        const char* name;
        const char* content; // nullptr: no cfglan.ini
        int language;
    } cases[] = {
        {"no file", nullptr, 0},
        {"empty file", "", 0},
        {"1", "1\r\n", 1},
        {"2 without a line end", "2", 2},
        {"0", "0\r\n", 0},
        {"blanks around", "  1  \r\nignored\r\n", 1},
        {"word", "abc\r\n", 0},
        {"section in small letters, key=1", "[language]\r\nidioma=1\r\n", 1},
        {"section, digit 2 at the end", "[LANGUAGE]\r\nLingua = 2 \r\n", 2},
        {"section with LF ends", " [Language] \nx=1\n", 1},
        {"section, last character not a digit", "[LANGUAGE]\r\nidioma=2a\r\n", 0},
        {"section, no second line", "[LANGUAGE]\r\n", 0},
        {"section, only the last digit counts", "[LANGUAGE]\r\n12\r\n", 2},
        {"other section", "[IDIOMA]\r\n1\r\n", 0},
        {"a language that does not exist", "3\r\n", 0},
        {"a language that does not exist, section", "[LANGUAGE]\r\nx=9\r\n", 0},
        {"outside a byte", "257\r\n", 0},
        {"negative", "-1\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetState();
        // The previous case's file has to go first, or the null case would read it. An empty
        // string is not null, so that case does write a file, one without content.
        QFile::remove(parent + "/cfglan.ini");
        if (c.content) writeFile(parent + "/cfglan.ini", c.content);
        translator = Translator::Load();
        EXPECT_EQ(int(translator.Language()), c.language);
        // The dictionary is loaded exactly when a translation is chosen.
        EXPECT_EQ(translator.Translate("Fechar"), c.language == 1 ? "Close" : c.language == 2 ? "Cerrar" : "Fechar");
    }
    // "Fechar" has an entry in both foreign languages, so no case has a reason to collect it.
    EXPECT_FALSE(QFile::exists(missingTexts()));
}

TEST_F(LanguageTest, NoSettingFileMeansPortugueseAndNothingWritten) {
    translator = Translator::Load();
    EXPECT_EQ(translator.Language(), 0);
    EXPECT_EQ(translator.Translate(QString::fromUtf8("não está na lista")), QString::fromUtf8("não está na lista"));
    // One leading blank is dropped in Portuguese too: of the two given here, one is left.
    EXPECT_EQ(translator.Translate("  Fechar"), " Fechar");
    // Loading falls back to the default without writing it down, so a missing settings file stays
    // missing.
    EXPECT_FALSE(QFile::exists(parent + "/cfglan.ini"));
    EXPECT_FALSE(QFile::exists(missingTexts()));
}

TEST_F(LanguageTest, LookupIgnoresLetterCaseInUnicode) {
    useLanguage("1");
    // Case folding has to reach past ASCII, as "CRACHÁ" and "NÃO" show. The whole text is the key:
    // "Porta Com" and "porta" are different entries, and so are "Processando..." and
    // "Processando", so trailing dots count.
    const struct {
        const char* text;
        const char* english;
    } cases[] = {
        {"Crachá", "Badge"},
        {"crachá", "Badge"},
        {"CRACHÁ", "Badge"},
        {"Porta Com", "COM Access"},
        {"porta", "Access"},
        {"Processando...", "Processing..."},
        {"Processando", "Processing"},
        {"nº do equipamento", "Equipment No"},
        {"NÃO FOI POSSÍVEL CONECTAR COM O EQUIPAMENTO", "Unable to connect the equipment"},
        {" Fechar", "Close"}, // one leading blank is dropped before the lookup
    };
    for (const auto& c : cases)
        EXPECT_EQ(translator.Translate(QString::fromUtf8(c.text)), QString::fromUtf8(c.english)) << c.text;
    EXPECT_FALSE(QFile::exists(missingTexts()));
}

TEST_F(LanguageTest, SpanishTexts) {
    // Chooses Spanish through the section layout, where the 2 at the end of the second line
    // decides.
    useLanguage("[LANGUAGE]\r\nlang=2\r\n");
    EXPECT_EQ(translator.Translate("Quer desistir?"), QString::fromUtf8("¿Quieres desistir?"));
    EXPECT_EQ(translator.Translate("Senha"), QString::fromUtf8("Seña"));
    EXPECT_EQ(translator.Translate("Processo concluído"), "Proceso concluido");
    // A language chosen without cfglan.ini finds the dictionary too.
    translator = Translator(2);
    EXPECT_EQ(translator.Translate("Fechar"), "Cerrar");
}

TEST_F(LanguageTest, SkipRulesReturnTheTextAndCollectNothing) {
    useLanguage("1");
    // Texts with nothing to translate: the empty text, single marks, three dots, a lone X in
    // either case, numbers with a sign, decimal point, decimal comma or exponent, and names such
    // as "lblNome", "Label1" or "mnuArquivo". The leading blank is dropped before these rules
    // apply, so " 12" returns "12" and " " returns the empty text.
    const struct {
        const char* text;
        const char* returned;
    } cases[] = {
        {"", ""},
        {" ", ""},
        {"#", "#"},
        {"-", "-"},
        {"+", "+"},
        {"@", "@"},
        {"<", "<"},
        {">", ">"},
        {"...", "..."},
        {" ...", "..."},
        {"X", "X"},
        {"x", "x"},
        {"12", "12"},
        {" 12", "12"},
        {"-5", "-5"},
        {"3.5", "3.5"},
        {"1,5", "1,5"},
        {"1e3", "1e3"},
        {"lblNome", "lblNome"},
        {"LBL", "LBL"},
        {"Label1", "Label1"},
        {"mnuArquivo", "mnuArquivo"},
        {"MNU", "MNU"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translator.Translate(c.text), QString::fromUtf8(c.returned)) << '"' << c.text << '"';
    // Without the rules these texts would count as missing entries, since each run through the
    // loop would look them up in vain.
    EXPECT_FALSE(QFile::exists(missingTexts()));
}

TEST_F(LanguageTest, MissingTextsAreCollectedOnceWithTheirContext) {
    useLanguage("1");
    const QString missing = QString::fromUtf8("não está na lista");
    EXPECT_EQ(translator.Translate(missing), missing);
    // Asking again adds no second line. The capital spelling below counts as the same missing text
    // too, although the caller gets back the spelling it passed in.
    EXPECT_EQ(translator.Translate(missing), missing);
    EXPECT_EQ(translator.Translate(QString::fromUtf8("NÃO ESTÁ NA LISTA")), QString::fromUtf8("NÃO ESTÁ NA LISTA"));
    // Two blanks: one is dropped, the text with the other is not found.
    EXPECT_EQ(translator.Translate("  Fechar"), " Fechar");
    // The second argument is the context, written before the semicolon. It is part of what makes a
    // line unique.
    EXPECT_EQ(translator.Translate("Texto novo", "frmEnvio"), "Texto novo");
    EXPECT_EQ(translator.Translate("Texto novo"), "Texto novo"); // another context, another line
    // Not a skipped mark: only one X is.
    EXPECT_EQ(translator.Translate("XX"), "XX");
    // Seven calls leave five lines, in the order of first appearance. Each line is context,
    // semicolon, text and CR LF, in a one-byte code page: ã is E3 and á is E1, not the two-byte
    // UTF-8 forms.
    EXPECT_EQ(readFile(missingTexts()), QByteArray(";n\xE3o est\xE1 na lista\r\n"
                                                   "; Fechar\r\n"
                                                   "frmEnvio;Texto novo\r\n"
                                                   ";Texto novo\r\n"
                                                   ";XX\r\n"));
}

TEST_F(LanguageTest, MissingTextFileIsReadOnceAndNeverTruncated) {
    // Stands for a file left by an earlier run. Its second line is in capitals and ends in a bare
    // LF, so reading must cope with both line ends and compare without regard to case.
    writeFile(missingTexts(), "frmX;Antigo\r\n;N\xC3O EST\xC1 NA LISTA\n");
    useLanguage("1");
    EXPECT_EQ(translator.Translate("antigo", "FRMX"), "antigo"); // found in the file, whatever the case
    EXPECT_EQ(translator.Translate(QString::fromUtf8("não está na lista")), QString::fromUtf8("não está na lista"));
    // Both texts were already listed, so the file stays the same byte for byte; even the bare LF
    // is not rewritten.
    EXPECT_EQ(readFile(missingTexts()), QByteArray("frmX;Antigo\r\n;N\xC3O EST\xC1 NA LISTA\n"));

    EXPECT_EQ(translator.Translate("Primeiro"), "Primeiro");
    // The file was read once: what this run knows stays known even when the
    // file is gone, and new texts start a new file.
    QFile::remove(missingTexts());
    EXPECT_EQ(translator.Translate("Primeiro"), "Primeiro");
    EXPECT_EQ(translator.Translate("Segundo"), "Segundo");
    // "Primeiro" is not in the new file although it was asked for again after the removal, because
    // the run still knew it.
    EXPECT_EQ(readFile(missingTexts()), QByteArray(";Segundo\r\n"));
}

TEST_F(LanguageTest, TextsOutsideTheCodePageAreCollectedOnceAcrossRuns) {
    const QString text = QString::fromUtf8("Ação 日本");
    for (int run = 0; run < 2; ++run) {
        resetState();
        useLanguage("1");
        EXPECT_EQ(translator.Translate(text), text);
    }
    EXPECT_EQ(readFile(missingTexts()), QByteArray(";A\xE7\xE3o ??\r\n"));
}

TEST_F(LanguageTest, UnwritableMissingTextFileDoesNotStopOrFailTheRun) {
    QDir().mkpath(missingTexts()); // a folder where the file should be
    useLanguage("1");
    // Only the two failing writes are captured, so that the warning can be examined below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(translator.Translate("Um"), "Um");
    EXPECT_EQ(translator.Translate("Dois"), "Dois");
    const std::string err = testing::internal::GetCapturedStderr();
    // The warning must name the file that could not be written.
    EXPECT_NE(err.find("tessalon-trad.txt"), std::string::npos) << err;
    // A list of missing texts that cannot be kept is a nuisance, not an error: the run must not
    // count as failed, and lookups go on working.
    EXPECT_FALSE(RunFailed());
    EXPECT_EQ(translator.Translate("Fechar"), "Close");
}

TEST_F(LanguageTest, MissingTextFileIsInTheCurrentFolder) {
    useLanguage("1");
    const QString elsewhere = tmp.path() + "/elsewhere";
    QDir().mkpath(elsewhere);
    // The folder changes after the language was set up, so the file's path has to be worked out
    // when a text is written, not when the translator is loaded.
    QDir::setCurrent(elsewhere);
    translator.Translate("Sem entrada");
    EXPECT_EQ(readFile(elsewhere + "/tessalon-trad.txt"), QByteArray(";Sem entrada\r\n"));
    EXPECT_FALSE(QFile::exists(missingTexts()));
}

class TranslateFormTest : public CommonTest {
protected:
    // Holds one widget of each kind, both those TranslateForm changes and those it must leave
    // alone. Everything made with new has the window as its direct or indirect parent and is
    // deleted with it, so the raw pointers are valid as long as the Form is.
    struct Form {
        QWidget window;
        QPushButton* button;
        QLabel* label;
        QLabel* code;
        QLabel* unknown;
        QCheckBox* check;
        QGroupBox* frame;
        QLineEdit* edit;
        QComboBox* combo;
        QTableWidget* grid;
        QLabel* inDialog;
        Form() {
            window.setObjectName("frmTeste");
            window.setWindowTitle("Envio de dados");
            button = new QPushButton("Enviar", &window);
            label = new QLabel("Porta COM", &window);
            // Has the shape of a control name, so Translate hands it back and does not collect it,
            // unlike the label on the next line.
            code = new QLabel("lblPorta", &window);
            unknown = new QLabel("Texto sem entrada", &window);
            frame = new QGroupBox(QString::fromUtf8("Comunicação"), &window);
            check = new QCheckBox("Salvar", frame); // inside a frame
            edit = new QLineEdit("Fechar", &window);
            combo = new QComboBox(&window);
            combo->addItem("Fechar");
            grid = new QTableWidget(1, 1, &window);
            grid->setHorizontalHeaderLabels({"Mensagem"});
            grid->setItem(0, 0, new QTableWidgetItem("Fechar"));
            // In Qt's object tree the dialog is a child of the form, but it is a window of its
            // own. A search through all descendants would reach its label as well, so this checks
            // that the walk stops at another window while still entering the frame that holds the
            // check box.
            auto* dialog = new QDialog(&window);
            dialog->setObjectName("frmOutro");
            inDialog = new QLabel("Fechar", dialog);
        }
    };
};

TEST_F(TranslateFormTest, TranslatesCaptionsButtonsAndLabelsOnly) {
    useLanguage("1");
    Form f;
    TranslateForm(&f.window, translator);
    EXPECT_EQ(f.window.windowTitle(), "Sending data");
    EXPECT_EQ(f.button->text(), "Send");
    EXPECT_EQ(f.label->text(), "COM Access");
    EXPECT_EQ(f.code->text(), "lblPorta");
    EXPECT_EQ(f.unknown->text(), "Texto sem entrada");
    EXPECT_EQ(f.frame->title(), "Communication");
    EXPECT_EQ(f.check->text(), "Save");
    // Text boxes, lists, grids and other windows are left alone.
    EXPECT_EQ(f.edit->text(), "Fechar");
    // "Fechar" has an entry, so an unchanged text here proves that the widget was not visited
    // rather than that the lookup failed.
    EXPECT_EQ(f.combo->itemText(0), "Fechar");
    EXPECT_EQ(f.grid->horizontalHeaderItem(0)->text(), "Mensagem");
    EXPECT_EQ(f.grid->item(0, 0)->text(), "Fechar");
    EXPECT_EQ(f.inDialog->text(), "Fechar");
    // Missing texts carry the form's name.
    EXPECT_EQ(readFile(missingTexts()), QByteArray("frmTeste;Texto sem entrada\r\n"));
}

TEST_F(TranslateFormTest, DoesNothingInPortuguese) {
    translator = Translator::Load();
    Form f;
    // Translate drops a leading blank even in Portuguese. The blank that survives here shows that
    // the form's texts are not passed through it at all.
    f.button->setText(" Enviar");
    TranslateForm(&f.window, translator);
    EXPECT_EQ(f.window.windowTitle(), "Envio de dados");
    EXPECT_EQ(f.button->text(), " Enviar");
    EXPECT_EQ(f.unknown->text(), "Texto sem entrada");
    EXPECT_FALSE(QFile::exists(missingTexts()));
}

TEST_F(TranslateFormTest, GridHeaderInEveryLanguage) {
    // "Nome" has no entry and stays as it is, while "Digital" is an entry whose Spanish text
    // equals the Portuguese one. The source header is " Nome" with a blank, which is lost in all
    // three languages: unlike a form, a grid header is changed in Portuguese too.
    const struct {
        const char* language;
        QStringList header;
    } cases[] = {
        {"0", {QString::fromUtf8("Crachá"), "Nome", "Digital", ""}},
        {"1", {"Badge", "Nome", "Fingerprint", ""}},
        {"2", {"Tarj. Id.", "Nome", "Digital", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // Each language is a new run. The Spanish one must recognise the line that the English one
        // left in the file, or "Nome" would be listed twice.
        resetState();
        useLanguage(c.language);
        QStandardItemModel grid(0, 4);
        grid.setHorizontalHeaderLabels({QString::fromUtf8("Crachá"), " Nome", "Digital", ""});
        TranslateGridHeader(grid, translator);
        QStringList header;
        for (int col = 0; col < grid.columnCount(); ++col) header << grid.headerData(col, Qt::Horizontal).toString();
        EXPECT_EQ(header, c.header);
    }
    // Only the English and Spanish runs collected the missing header.
    EXPECT_EQ(readFile(missingTexts()), QByteArray(";Nome\r\n"));
}

TEST(Dictionary, DataFileIsWellFormed) {
    QFile f(SourceDir() + "/common/dictionary.tsv");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QSet<int> ids;
    QSet<QString> portuguese;
    int entries = 0;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
        if (line.isEmpty() || line.startsWith('#')) continue;
        SCOPED_TRACE(line.toStdString());
        const QStringList cells = line.split('\t');
        // Stops the test at a malformed line, because the checks below index the cells: number,
        // Portuguese, English, Spanish.
        ASSERT_EQ(cells.size(), 4);
        bool ok = false;
        const int id = cells[0].toInt(&ok);
        // toInt returns 0 when the cell is not a number, and ok tells that apart from a written 0.
        // Valid numbers run from 1 to 9999.
        EXPECT_TRUE(ok && id >= 1 && id < 10000);
        EXPECT_FALSE(ids.contains(id));
        ids.insert(id);
        // Unique even when letter case is ignored, and never blank.
        EXPECT_FALSE(portuguese.contains(cells[1].toUpper()));
        portuguese.insert(cells[1].toUpper());
        // Lines are split at LF only, so this also catches a CR left on the last cell by CR LF
        // line ends.
        for (const QString& text : cells) EXPECT_EQ(text, text.trimmed());
        ++entries;
    }
    // Keeps an emptied or cut-off file from passing, since the loop would then have little or
    // nothing to check.
    EXPECT_GE(entries, 74);
}

// The suite's own messages: every text the programs hand to Translate must be
// in the dictionary, or English and Spanish users read Portuguese.
class SuiteTextsTest : public CommonTest {
protected:
    // Literals passed straight to Translate in the programs' sources.
    static QStringList literalsPassedToTranslate() {
        // Matches a literal that directly follows "Translate(", bare or wrapped in
        // QString::fromUtf8 or QStringLiteral, and captures what is between the quotes. After the
        // literal a closing parenthesis or a comma must come, so a call with a context argument
        // counts, but one that joins the literal to something else, as in "a" + b, does not.
        static const QRegularExpression call(
            R"re(\bTranslate\(\s*(?:QString::fromUtf8\(\s*|QStringLiteral\(\s*)?"((?:[^"\\\n]|\\.)*)"\s*\)?\s*[),])re");
        QStringList texts;
        for (const char* folder : {"common", "collection", "sending", "fingerprints", "configuration"}) {
            QDirIterator it(SourceDir() + "/" + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                // A file that cannot be opened is passed over; the minimum number of texts in the
                // test below guards against losing many this way.
                if (!f.open(QIODevice::ReadOnly)) continue;
                const QString source = QString::fromUtf8(f.readAll());
                for (auto m = call.globalMatch(source); m.hasNext();) texts << m.next().captured(1);
            }
        }
        texts.removeDuplicates();
        return texts;
    }
};

TEST_F(SuiteTextsTest, EveryTextTheProgramsTranslateHasAnEnglishAndSpanishEntry) {
    QStringList texts = literalsPassedToTranslate();
    // Far fewer would mean the scan no longer sees the calls.
    ASSERT_GE(texts.size(), 50) << texts.join(" | ").toStdString();
    // Pieces that reach Translate through a variable.
    for (const char* piece : {"não é um número inteiro de 32 bits", "o tipo de comunicação não está entre 0 e 255",
                              "a porta serial não é um número", "Digitais não enviadas", "Digitais não salvas",
                              "Digitais não excluídas", "Processando..."})
        texts << QString::fromUtf8(piece);
    // The host leaves these untranslated: they are collected instead.
    for (const char* hostOwn : {"não está cadastrada"}) texts.removeAll(QString::fromUtf8(hostOwn));
    for (const char* language : {"1", "2"}) {
        SCOPED_TRACE(language);
        resetState();
        // A file left by the English pass would make the check at the end of the Spanish pass fail
        // as well.
        QFile::remove(missingTexts());
        useLanguage(language);
        for (const QString& text : texts) EXPECT_FALSE(translator.Translate(text).isEmpty()) << text.toStdString();
        // Translate returns the text itself when there is no entry, so its result cannot reveal a
        // gap. The missing-text file can: it must not exist, and if it does, its content names the
        // texts in the failure message.
        EXPECT_FALSE(QFile::exists(missingTexts())) << readFile(missingTexts()).toStdString();
    }

    // The suite's entries themselves: none left without a translation.
    QFile f(SourceDir() + "/common/dictionary.tsv");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    int suiteEntries = 0;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
        const QStringList cells = line.split('\t');
        // Numbers from 9001 up mark the suite's own entries. A first cell that is not a number
        // converts to 0 and is passed over with the lower ones.
        if (line.startsWith('#') || cells.size() != 4 || cells[0].toInt() < 9001) continue;
        ++suiteEntries;
        EXPECT_FALSE(cells[2].isEmpty()) << "no English: " << line.toStdString();
        EXPECT_FALSE(cells[3].isEmpty()) << "no Spanish: " << line.toStdString();
    }
    // Without a minimum, a filter that matched nothing would let the loop pass unnoticed.
    EXPECT_GE(suiteEntries, 25);
}
