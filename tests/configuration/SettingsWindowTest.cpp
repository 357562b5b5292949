// The settings window on its own: layout, key filter, the settings files.
#include "ConfigTestSupport.h"
#include "ConfigValues.h"
#include "HostFiles.h"
#include "SameSettings.h"
#include "TerminalSettings.h"

#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace orv;
using namespace orv::test;

namespace {
// Collects the entries in display order, so that one comparison checks texts, order and count
// together.
QStringList items(const QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
    return out;
}

// Types `text` key by key as a keyboard would (QTest's own typing only knows
// ASCII); Qt's key codes for Latin-1 letters are their upper-case codes.
void typeText(QWidget* w, const QString& text) {
    for (QChar c : text) {
        // 'a' gives the code of 'A' (0x41) and 'á' that of 'Á' (0xC1); digits and punctuation have
        // no upper case and keep their own code. The character as typed travels separately, as the
        // event's text.
        const int key = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        // sendEvent returns only after the event was handled, so the events may live on the stack
        // and the field's text is final when typeText returns.
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}
} // namespace

// Adds nothing to the fixture; it only gives these tests their own suite name.
class SettingsWindow : public ConfigTest {};

TEST_F(SettingsWindow, OpensEmptyInTheSerialLayout) {
    auto f = openWindow();
    EXPECT_EQ(f->windowTitle(), QString::fromUtf8("Configurações do coletor"));
    EXPECT_EQ(items(f->cboTipoCom), (QStringList{"Serial", "TCP -IP"}));
    EXPECT_EQ(items(f->cboBaudRate), (QStringList{"9600", "19200", "38400", "57600", "115200"}));
    EXPECT_EQ(f->cboTipoCom->currentIndex(), 0);
    EXPECT_EQ(f->cboBaudRate->currentText(), "38400");
    // The design text "1" was emptied by the start-up type selection.
    EXPECT_EQ(f->txtX->text(), "");
    EXPECT_EQ(f->lblX->text(), "Porta Com");
    EXPECT_EQ(f->txtX->width(), f->DesignWidth(555));
    EXPECT_FALSE(f->NetworkFieldsShown());
    // The window is not shown in this test, so isVisible would be false for every field.
    // isVisibleTo asks whether the field would appear if the window did.
    EXPECT_FALSE(f->txtPorta->isVisibleTo(f.get()));
    EXPECT_FALSE(f->txtSenha->isVisibleTo(f.get()));
    EXPECT_TRUE(f->cboBaudRate->isVisibleTo(f.get()));
    // The bit-rate pair sits where the port pair is.
    EXPECT_EQ(f->cboBaudRate->pos(), f->txtPorta->pos());
    EXPECT_EQ(f->lblBaudRate->pos(), f->lblPorta->pos());
    // The port keeps its preset text although it is hidden in the serial layout. The test of short
    // files relies on this value where the port line is missing.
    EXPECT_EQ(f->txtPorta->text(), "5005");
    EXPECT_EQ(f->txtNrEquipamento->text(), "");
    EXPECT_EQ(f->cmdABRIR->text(), QString::fromUtf8("Abrir Configurações"));
    EXPECT_EQ(f->cmdEnviar->text(), "Enviar Mensagem");
    EXPECT_EQ(f->cmdLimpar->text(), "Limpar Mensagem");
    for (QLineEdit* t : {f->txtNrEquipamento, f->txtX, f->txtPorta, f->txtSenha}) EXPECT_EQ(t->maxLength(), 15);
    EXPECT_EQ(f->txtMensagem->maxLength(), 19);
    // The dialog's folder and filters are already in place at start-up, before the button is
    // pressed.
    EXPECT_EQ(f->dialogFolder, ProgramFolder());
    EXPECT_EQ(f->dialogFilters,
              (QStringList{QString::fromUtf8("Arquivos de configuração (*.cfg)"), "Todos os arquivos (*)"}));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// The stored command line says 3 and the argument says 4. The files differ in number, address and
// port, so the fields show which one was loaded: the argument has to win.
TEST_F(SettingsWindow, LoadsTheFileOfTheCommandLineItIsHanded) {
    host.writeProgramFile("Config003.cfg", "3\r\n1\r\n10.0.0.3\r\n0\r\n5003\r\n0\r\n");
    host.writeProgramFile("Config004.cfg", "4\r\n1\r\n10.0.0.4\r\n0\r\n5004\r\n0\r\n");
    SetCommandLine("3");
    // Built by hand instead of through openWindow, because the test has to pass its own argument
    // to Form_Load.
    frmConfig f(Translator::Load(), CreateTerminalLink());
    f.Form_Load("4");
    EXPECT_EQ(f.txtNrEquipamento->text(), "4");
    EXPECT_EQ(f.txtX->text(), "10.0.0.4");
    // The command line is kept outside the window and would outlive it.
    SetCommandLine(QString());
}

TEST_F(SettingsWindow, EnglishCaptionsAreTranslatedButIpIsNot) {
    // The language file has to exist before the window is opened, because the captions checked
    // next are already translated at that point.
    host.writeParentFile("cfglan.ini", "1\r\n");
    auto f = openWindow();
    EXPECT_EQ(f->windowTitle(), "Settings of the collector");
    EXPECT_EQ(f->cmdABRIR->text(), "Open Settings");
    EXPECT_EQ(f->cmdEnviar->text(), "Send Message");
    EXPECT_EQ(f->cmdLimpar->text(), "Clear Message");
    EXPECT_EQ(f->lblX->text(), "COM Access");
    EXPECT_EQ(f->cmdSALVAR->text(), "Save");
    EXPECT_EQ(f->dialogFilters, (QStringList{"Configuration files (*.cfg)", "All files (*)"}));
    // The caption is set anew by the type switch, so the untranslated "IP" can only be checked
    // after it.
    f->cboTipoCom->setCurrentIndex(1);
    EXPECT_EQ(f->lblX->text(), "IP");
}

TEST_F(SettingsWindow, TypeSwitchEmptiesTheAddressAndSwapsTheFieldPairs) {
    auto f = openWindow();
    f->txtX->setText("3");
    f->cboTipoCom->setCurrentIndex(1);
    EXPECT_EQ(f->txtX->text(), "");
    EXPECT_EQ(f->lblX->text(), "IP");
    EXPECT_EQ(f->txtX->width(), f->DesignWidth(1250));
    // The widened field has to hold the longest dotted IPv4 address in the font really in use, not
    // just match a design number.
    EXPECT_GE(f->txtX->width(), f->txtX->fontMetrics().horizontalAdvance("255.255.255.255"));
    EXPECT_LT(f->DesignWidth(555) * 2, f->DesignWidth(1250));
    EXPECT_TRUE(f->NetworkFieldsShown());
    for (QWidget* w : std::initializer_list<QWidget*>{f->lblPorta, f->txtPorta, f->lblSenha, f->txtSenha})
        EXPECT_TRUE(w->isVisibleTo(f.get())) << w->objectName().toStdString();
    EXPECT_FALSE(f->cboBaudRate->isVisibleTo(f.get()));
    EXPECT_FALSE(f->lblBaudRate->isVisibleTo(f.get()));

    // Values go into both fields before switching back, so that the checks can tell the emptied
    // address from the port, which keeps 6000 while hidden.
    f->txtX->setText("10.0.0.1");
    f->txtPorta->setText("6000");
    f->cboTipoCom->setCurrentIndex(0);
    EXPECT_EQ(f->txtX->text(), "");
    EXPECT_EQ(f->lblX->text(), "Porta Com");
    EXPECT_EQ(f->txtX->width(), f->DesignWidth(555));
    // Only the address is emptied.
    EXPECT_EQ(f->txtPorta->text(), "6000");
    EXPECT_TRUE(f->cboBaudRate->isVisibleTo(f.get()));
    EXPECT_FALSE(f->txtPorta->isVisibleTo(f.get()));
}

TEST_F(SettingsWindow, KeyFilterLetsDigitsAndBackspaceThroughInEachMode) {
    auto f = openWindow();
    // Each row types `typed` into an empty field with connection type `type` and expects `shown`.
    // "1a2.3 -" leaves "123" in the number field. txtX appears twice because its filter depends on
    // the type: in serial mode "1.a2" becomes "12", while in TCP/IP mode letters, dots and spaces
    // all stay.
    const struct {
        const char* field;
        int type;
        const char* typed;
        const char* shown;
    } cases[] = {
        {"txtNrEquipamento", 0, "1a2.3 -", "123"},
        {"txtPorta", 1, "50x05", "5005"},
        {"txtSenha", 1, "9?9", "99"},
        {"txtX", 0, "1.a2", "12"},
        {"txtX", 1, "10.0.0.a b", "10.0.0.a b"},
        {"txtMensagem", 0, "Olá, 1!", "Olá, 1!"},
    };
    for (const auto& c : cases) {
        // The type comes first: it decides whether txtX is filtered, and a switch empties that
        // field.
        f->cboTipoCom->setCurrentIndex(c.type);
        auto* field = f->findChild<QLineEdit*>(c.field);
        ASSERT_TRUE(field) << c.field;
        // Needed for the port, which starts with "5005"; without it the typed digits would be
        // added to the old ones.
        field->clear();
        typeText(field, QString::fromUtf8(c.typed));
        EXPECT_EQ(field->text(), QString::fromUtf8(c.shown)) << c.field << " type " << c.type;
    }
    // Backspace passes the filter.
    f->cboTipoCom->setCurrentIndex(0);
    // setText bypasses the key filter, so the starting value does not depend on what is being
    // tested.
    f->txtNrEquipamento->setText("12");
    f->txtNrEquipamento->end(false);
    QTest::keyClick(f->txtNrEquipamento, Qt::Key_Backspace);
    EXPECT_EQ(f->txtNrEquipamento->text(), "1");
    // Pasting by the keyboard is a key like any other.
    f->txtNrEquipamento->setText("5");
    // Everything is selected so that a cut would have something to remove. The unchanged "5" then
    // shows that the shortcut was swallowed, not that it had nothing to do.
    f->txtNrEquipamento->selectAll();
    QTest::keyClick(f->txtNrEquipamento, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(f->txtNrEquipamento->text(), "5");

    // The filter changes the code in place: an accepted key keeps its value and a swallowed one
    // becomes 0. The variable is therefore loaded anew before each call.
    int code = 0;
    for (int digit = '0'; digit <= '9'; ++digit) {
        code = digit;
        f->DigitKeyFilter(code);
        EXPECT_EQ(code, digit);
    }
    for (int other : {int('a'), int('.'), int(' '), int('-'), 27, 22, 0xE1}) {
        code = other;
        f->DigitKeyFilter(code);
        EXPECT_EQ(code, 0) << other;
    }
    // Backspace is the one accepted code here that is not a digit.
    code = 8;
    f->DigitKeyFilter(code);
    EXPECT_EQ(code, 8);
}

TEST_F(SettingsWindow, EnterMovesTheFocusOnAndNeverReachesAFilteredField) {
    auto f = openWindow();
    f->show();
    f->activateWindow();
    // Without an active window QApplication::focusWidget() gives no field, and the focus checks
    // below would fail for the wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));

    // The line edit emits returnPressed when it handles Enter itself. A count of 0 therefore shows
    // that the key was taken away before the field saw it, while the focus still moved on.
    QSignalSpy numberEnter(f->txtNrEquipamento, &QLineEdit::returnPressed);
    f->txtNrEquipamento->setFocus();
    QTest::keyClicks(f->txtNrEquipamento, "5");
    QTest::keyClick(f->txtNrEquipamento, Qt::Key_Return);
    EXPECT_EQ(f->txtNrEquipamento->text(), "5");
    EXPECT_EQ(numberEnter.count(), 0);
    EXPECT_EQ(QApplication::focusWidget(), f->cboTipoCom);

    // Serial: the port field is filtered, Enter moves on to the bit rate.
    QSignalSpy portEnter(f->txtX, &QLineEdit::returnPressed);
    f->txtX->setFocus();
    QTest::keyClick(f->txtX, Qt::Key_Enter);
    EXPECT_EQ(portEnter.count(), 0);
    EXPECT_EQ(QApplication::focusWidget(), f->cboBaudRate);

    // TCP/IP: the address field takes every key, Enter included.
    f->cboTipoCom->setCurrentIndex(1);
    f->txtX->setFocus();
    QTest::keyClick(f->txtX, Qt::Key_Return);
    // The same spy as in the serial part: its count was 0 there, so this 1 comes from the TCP/IP
    // key press alone. The focus stays where it was.
    EXPECT_EQ(portEnter.count(), 1);
    EXPECT_EQ(QApplication::focusWidget(), f->txtX);

    QSignalSpy passwordEnter(f->txtSenha, &QLineEdit::returnPressed);
    f->txtSenha->setFocus();
    QTest::keyClick(f->txtSenha, Qt::Key_Return);
    EXPECT_EQ(passwordEnter.count(), 0);
    EXPECT_EQ(QApplication::focusWidget(), f->txtMensagem);
}

// Covers both directions with one file. Saving normalises what was typed; opening it in a second
// window has to restore the fields, except for the password, which a "0" line does not touch.
TEST_F(SettingsWindow, SaveWritesTheSixLinesAndOpenReadsThemBack) {
    auto f = openWindow();
    setTcp(*f, "  192.168.0.20  ", 5005, "007");
    // Emptied so that the last line of the file shows how a missing password is written.
    f->txtSenha->clear();
    f->cmdSALVAR->click();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8("Arquivo foi salvo com êxito"));
    EXPECT_EQ(boxes.shown[0].icon, IconInformation);
    EXPECT_EQ(boxes.shown[0].title, "OrvConfig");
    // The number "007" becomes 7, the type is list index 1, the address loses its surrounding
    // blanks, 2 is the list index of 38400, the port follows, and the empty password becomes 0.
    EXPECT_EQ(settingsFile(7), QByteArray("7\r\n1\r\n192.168.0.20\r\n2\r\n5005\r\n0\r\n"));

    // A line "0" leaves the password alone; the rest comes back as written.
    auto g = openWindow();
    // A value that is not in the file, so that its survival shows the "0" line was skipped rather
    // than loaded.
    g->txtSenha->setText("4321");
    // Optional, so that a dialog that was never asked for differs from one opened with an empty
    // folder.
    std::optional<QString> askedFolder;
    QStringList askedFilters;
    SetOpenFileDialog([&](QWidget*, const QString& folder, const QStringList& filters) -> std::optional<QString> {
        askedFolder = folder;
        askedFilters = filters;
        return ProgramFolder() + "/Config007.cfg";
    });
    g->cmdABRIR_Click();
    EXPECT_EQ(askedFolder, ProgramFolder());
    EXPECT_EQ(askedFilters, g->dialogFilters);
    EXPECT_EQ(g->txtNrEquipamento->text(), "7");
    EXPECT_EQ(g->cboTipoCom->currentIndex(), 1);
    EXPECT_EQ(g->txtX->text(), "192.168.0.20");
    EXPECT_EQ(g->cboBaudRate->currentIndex(), 2);
    EXPECT_EQ(g->txtPorta->text(), "5005");
    EXPECT_EQ(g->txtSenha->text(), "4321");
    // Still the one message from saving: a successful load says nothing.
    EXPECT_EQ(boxes.shown.size(), 1);
}

TEST_F(SettingsWindow, LoadingShowsLinesAsReadAndAPasswordOtherThanZero) {
    host.writeProgramFile("Config005.cfg", "05\r\n0\r\n 3 \r\n4\r\n0012\r\n77\r\n");
    SetCommandLine("5");
    auto f = openWindow();
    EXPECT_EQ(f->txtNrEquipamento->text(), "05");
    EXPECT_EQ(f->cboTipoCom->currentIndex(), 0);
    EXPECT_EQ(f->txtX->text(), " 3 ");
    EXPECT_EQ(f->cboBaudRate->currentText(), "115200");
    EXPECT_EQ(f->txtPorta->text(), "0012");
    EXPECT_EQ(f->txtSenha->text(), "77");
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(SettingsWindow, TerminalNumbersNameTheFile) {
    const struct {
        const char* typed;
        const char* file;
        const char* firstLine;
    } cases[] = {{"", "Config000.cfg", "0"},
                 {"007", "Config007.cfg", "7"},
                 {"1234", "Config1234.cfg", "1234"},
                 {"32767", "Config32767.cfg", "32767"}};
    for (const auto& c : cases) {
        auto f = openWindow();
        f->txtNrEquipamento->setText(c.typed);
        f->cmdSALVAR_Click();
        ASSERT_TRUE(host.programFileExists(c.file)) << c.file;
        // The second line is the connection type, 0 because a new window starts as serial.
        EXPECT_TRUE(host.readProgramFile(c.file).startsWith(QByteArray(c.firstLine) + "\r\n0\r\n")) << c.file;
    }
}

TEST_F(SettingsWindow, AFileSavedHereIsReadFieldForFieldByTheOtherProgramsReader) {
    // `expected` holds number, type, address, bit rate, port and password as the other reader
    // delivers them. It carries the rate itself, not the list index that the file stores: index 4
    // has to come back as 115200 and index 0 as 9600.
    struct Case {
        const char* number;
        int type;
        const char* address;
        int baudIndex;
        const char* port;
        const char* password;
        TerminalSettings expected;
    };
    const Case cases[] = {
        {"12", 0, " 3", 4, "5005", "", {12, 0, "3", 115200, 5005, 0}},
        {"0042", 1, "10.1.2.3 ", 0, "7000", "2147483647", {42, 1, "10.1.2.3", 9600, 7000, 2147483647}},
    };
    for (const Case& c : cases) {
        auto f = openWindow();
        // Set before the address, because switching the type would empty it.
        f->cboTipoCom->setCurrentIndex(c.type);
        f->txtNrEquipamento->setText(c.number);
        f->txtX->setText(c.address);
        f->cboBaudRate->setCurrentIndex(c.baudIndex);
        f->txtPorta->setText(c.port);
        f->txtSenha->setText(c.password);
        f->cmdSALVAR_Click();
        // The name is built from the converted number, not from the typed text: "0042" has to be
        // found under 42.
        const QString path = frmConfig::SettingsPath(int16_t(c.expected.TerminalNumber));
        const std::optional<QStringList> lines = ReadHostLines(path);
        ASSERT_TRUE(lines) << path.toStdString();
        TerminalSettings read;
        QString why;
        // First the parser alone on the lines, so that a failure here points at the file's content
        // rather than at finding the file.
        ASSERT_TRUE(ParseTerminalSettings(*lines, read, Translator(), &why)) << why.toStdString();
        EXPECT_TRUE(SameSettings(read, c.expected));

        // The whole start-up reading of the other programs, from their
        // command line.
        TerminalSettings started;
        const SettingsRead startRead = ReadTerminalSettings(
            SettingsFileFor(QString::number(c.expected.TerminalNumber), ProgramFolder()), Translator());
        ASSERT_TRUE(startRead.settings) << startRead.failure.toStdString();
        started = *startRead.settings;
        EXPECT_TRUE(SameSettings(started, c.expected));
    }
}

TEST_F(SettingsWindow, NumbersThatDoNotFitAreRefusedBeforeAnythingIsWrittenOrSent) {
    // Each row spoils exactly one field. 32768 is one above the largest 16-bit number and
    // 2147483648 one above the largest 32-bit number; the 15-digit value fills the field to its
    // maximum length, far past what an int can hold.
    const struct {
        const char* field;
        int type;
        const char* value;
        const char* message;
    } cases[] = {
        {"txtNrEquipamento", 1, "32768", "O número do equipamento deve estar entre 0 e 32767"},
        {"txtNrEquipamento", 0, "999999999999999", "O número do equipamento deve estar entre 0 e 32767"},
        {"txtPorta", 1, "2147483648", "A porta deve estar entre 0 e 2147483647"},
        {"txtSenha", 1, "99999999999", "A senha deve estar entre 0 e 2147483647"},
        {"txtX", 0, "2147483648", "A porta COM deve estar entre 0 e 2147483647"},
    };
    for (const auto& c : cases) {
        ScriptedTerminal* terminal = nullptr;
        auto f = openScripted(terminal);
        f->cboTipoCom->setCurrentIndex(c.type);
        // Valid values go in first and the row's own value last, so it overwrites the valid one
        // and is the only possible cause of the refusal.
        f->txtNrEquipamento->setText("3");
        f->txtX->setText(c.type == 1 ? "127.0.0.1" : "1");
        f->findChild<QLineEdit*>(c.field)->setText(c.value);
        // Drops whatever was shown while the window was set up, so that the count below covers
        // only the five attempts.
        boxes.shown.clear();

        f->cmdSALVAR_Click();
        f->cmdEnviar_Click();
        f->cmdLimpar_Click();
        boxes.answers = {AnswerNo};
        f->cmdDELETA_Click();
        EXPECT_FALSE(f->AbreComm());
        // Five attempts have to give exactly four boxes. The loop then requires the row's message
        // and icon in each of them, so a confirmation question or a report of success among them
        // fails the test.
        ASSERT_EQ(boxes.shown.size(), 4) << c.field << " " << c.value;
        for (const ShownBox& b : boxes.shown) {
            EXPECT_EQ(b.text, QString::fromUtf8(c.message));
            EXPECT_EQ(b.icon, IconExclamation);
        }
        // Not even a port or network setting may reach the terminal: the check of the numbers
        // comes before the first call.
        EXPECT_TRUE(terminal->calls.isEmpty()) << terminal->calls.join("; ").toStdString();
        EXPECT_TRUE(QDir(host.programs()).entryList({"Config*"}).isEmpty());
    }
}

TEST_F(SettingsWindow, AShortOrOutOfRangeFileLoadsWhatItCanAndSaysWhichLinesWereUnusable) {
    const struct {
        const char* content;
        const char* number;
        int type;
        const char* address;
        int baud;
        const char* port;
        const char* lines;
    } cases[] = {
        {"9\r\n1\r\n10.0.0.9\r\n", "9", 1, "10.0.0.9", 2, "5005", "4, 5, 6"},
        {"9\r\n7\r\n4\r\n9\r\n6000\r\n0\r\n", "9", 0, "4", 2, "6000", "2, 4"},
        {"9\r\nx\r\n4\r\n-1\r\n6000\r\n0\r\n", "9", 0, "4", 2, "6000", "2, 4"},
        {"", "", 0, "", 2, "5005", "1, 2, 3, 4, 5, 6"},
    };
    for (const auto& c : cases) {
        host.writeProgramFile("Config009.cfg", c.content);
        boxes.shown.clear();
        // A new window for each row; otherwise values loaded by the row before would pass for
        // start-up values.
        auto f = openWindow();
        f->LoadSettingsFile(frmConfig::SettingsPath(9));
        EXPECT_EQ(f->txtNrEquipamento->text(), c.number) << c.content;
        EXPECT_EQ(f->cboTipoCom->currentIndex(), c.type) << c.content;
        EXPECT_EQ(f->txtX->text(), c.address) << c.content;
        EXPECT_EQ(f->cboBaudRate->currentIndex(), c.baud) << c.content;
        EXPECT_EQ(f->txtPorta->text(), c.port) << c.content;
        // One message for the whole file, however many lines were unusable.
        ASSERT_EQ(boxes.shown.size(), 1) << c.content;
        // The colon before and the line break after pin down the whole list: "2, 4" cannot match
        // as part of a longer one.
        EXPECT_TRUE(boxes.shown[0].text.contains(QString(": ") + c.lines + "\r\n"))
            << boxes.shown[0].text.toStdString();
        EXPECT_TRUE(boxes.shown[0].text.contains("Config009.cfg"));
        EXPECT_EQ(boxes.shown[0].icon, IconExclamation);
    }
}

TEST_F(SettingsWindow, AFileThatCannotBeWrittenIsReportedAndNeverCalledSaved) {
    // A folder in the file's place, then a program folder that is gone.
    QDir(host.programs()).mkdir("Config004.cfg");
    // A folder under the file's name blocks the writing whatever rights the test runs with, which
    // a read-only file would not do for an administrator.
    auto f = openWindow();
    f->txtNrEquipamento->setText("4");
    f->cmdSALVAR_Click();
    SetProgramFolder(host.programs() + "/missing");
    f->cmdSALVAR_Click();
    // Two attempts and two boxes, both of them failures, leave no room for a message that the file
    // was saved.
    ASSERT_EQ(boxes.shown.size(), 2);
    for (const ShownBox& b : boxes.shown) {
        EXPECT_TRUE(b.text.startsWith(QString::fromUtf8("Não foi possível salvar o arquivo: ")))
            << b.text.toStdString();
        EXPECT_TRUE(b.text.contains("Config004.cfg"));
        EXPECT_EQ(b.icon, IconCritical);
    }
    // Saving must not create the missing program folder to get its way.
    EXPECT_FALSE(QFileInfo::exists(host.programs() + "/missing"));
}

TEST_F(SettingsWindow, TheWholeCommandLineIsTheTerminalNumber) {
    host.writeProgramFile("Config000.cfg", "0\r\n1\r\n10.0.0.0\r\n2\r\n5005\r\n0\r\n");
    host.writeProgramFile("Config005.cfg", "5\r\n1\r\n10.0.0.5\r\n2\r\n5005\r\n0\r\n");
    host.writeProgramFile("Config012.cfg", "12\r\n1\r\n10.0.0.12\r\n2\r\n5005\r\n0\r\n");
    host.writeProgramFile("Config123.cfg", "123\r\n1\r\n10.0.0.123\r\n2\r\n5005\r\n0\r\n");
    // Three outcomes. A valid number with a file loads it, leading zeros ignored. An empty line or
    // a valid number without a file ("7") loads nothing and stays silent; Config000.cfg exists so
    // that reading an empty line as 0 would be noticed. Anything else, such as "40000", which is
    // above 32767, or "5 /x", gives a message and loads nothing.
    const struct {
        const char* commandLine;
        const char* address; // "" = nothing loaded
        bool message;
    } cases[] = {
        {"", "", false},  {"5", "10.0.0.5", false}, {"005", "10.0.0.5", false}, {"123", "10.0.0.123", false},
        {"7", "", false}, {"abc", "", true},        {"5 /x", "", true},         {"40000", "", true},
        {"-5", "", true},
    };
    for (const auto& c : cases) {
        // Has to precede openWindow, since the command line is read while the window starts.
        SetCommandLine(c.commandLine);
        boxes.shown.clear();
        auto f = openWindow();
        EXPECT_EQ(f->txtX->text(), c.address) << c.commandLine;
        ASSERT_EQ(boxes.shown.size(), c.message ? 1 : 0) << c.commandLine;
        if (c.message) {
            EXPECT_EQ(boxes.shown[0].text,
                      QString::fromUtf8("A linha de comando não é um número de equipamento: ") + c.commandLine);
            EXPECT_EQ(f->txtNrEquipamento->text(), "");
        }
    }
}

TEST_F(SettingsWindow, CancellingTheOpenDialogOrChoosingAMissingFileChangesNothing) {
    auto f = openWindow();
    // Known values in the fields make "changes nothing" visible; empty fields could not show a
    // loss.
    setTcp(*f, "10.9.9.9", 6001, "8");
    // An empty optional is a cancelled dialog; the second answer is a path at which no file
    // exists.
    for (std::optional<QString> answer :
         {std::optional<QString>{}, std::optional<QString>{ProgramFolder() + "/Config999.cfg"}}) {
        // The answer is captured by value because the installed dialog outlives this turn of the
        // loop.
        SetOpenFileDialog([answer](QWidget*, const QString&, const QStringList&) { return answer; });
        f->cmdABRIR_Click();
        EXPECT_EQ(f->txtNrEquipamento->text(), "8");
        EXPECT_EQ(f->txtX->text(), "10.9.9.9");
        EXPECT_EQ(f->txtPorta->text(), "6001");
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(SettingsWindow, CloseEndsTheWindowAndReleasesTheDictionary) {
    host.writeParentFile("cfglan.ini", "2\r\n");
    auto f = openWindow();
    f->show();
    // Makes sure a dictionary was loaded at all; otherwise the 0 after closing would prove
    // nothing.
    ASSERT_EQ(f->translator().Language(), 2);
    f->cmdCANCELAR->click();
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->translator().Language(), 0);
    // Without a dictionary the text comes back as it was passed in.
    EXPECT_EQ(f->translator().Translate("Fechar"), "Fechar");
}

TEST_F(SettingsWindow, RendersBothLayoutsToPng) {
    // Saving an image does not create missing folders.
    QDir().mkpath(ORV_SCREENSHOT_DIR);
    auto f = openWindow();
    f->txtNrEquipamento->setText("1");
    f->txtX->setText("1");
    f->txtMensagem->setText("Bom dia");
    f->show();
    const QString serial = QString(ORV_SCREENSHOT_DIR) + "/frmConfig-serial.png";
    ASSERT_TRUE(f->grab().save(serial));
    f->cboTipoCom->setCurrentIndex(1);
    // Filled in after the switch, which empties the field. The long address shows whether the
    // widened field holds it.
    f->txtX->setText("192.168.100.200");
    const QString tcp = QString(ORV_SCREENSHOT_DIR) + "/frmConfig-tcp.png";
    ASSERT_TRUE(f->grab().save(tcp));
    // The longest captions: English.
    host.writeParentFile("cfglan.ini", "1\r\n");
    auto english = openWindow();
    english->show();
    const QString translated = QString(ORV_SCREENSHOT_DIR) + "/frmConfig-english.png";
    ASSERT_TRUE(english->grab().save(translated));
    // Translated labels may be longer than the Portuguese ones; they still have to end left of the
    // input column.
    for (QLabel* l : {english->lblIP, english->lblTipoCom, english->lblX})
        EXPECT_LT(l->geometry().right(), english->txtNrEquipamento->x()) << l->text().toStdString();
    for (const QString& path : {serial, tcp, translated}) {
        // Read back from disk, since a file that cannot be decoded gives a 0 x 0 image and fails
        // here. The comparison sets image pixels against window units, which agree at a device
        // pixel ratio of 1.
        const QImage image(path);
        EXPECT_EQ(image.size(), f->size());
    }
}

TEST_F(SettingsWindow, AHandEditedFileMeansTheSameHereAsToTheOtherPrograms) {
    // Decimals round to the nearest, ties to even: truncating would connect
    // to port 7 of terminal 7 here and to port 8 of terminal 8 elsewhere.
    const struct {
        // In the serial row 7.6 becomes 8 for both terminal and port. In the network row 3.5
        // becomes 4 and 4999.5 becomes 5000, while 2.5 becomes 2, because a tie goes to the even
        // neighbour.
        const char* name;
        QByteArray file;
        QStringList calls;
    } cases[] = {
        {"serial",
         "7.6\r\n0\r\n7.6\r\n4\r\n0\r\n0\r\n",
         {"SerialPortNumber 8", "SerialBaudRate 115200", "OpenConnection 8"}},
        {"tcp",
         "3.5\r\n1\r\n127.0.0.1\r\n0\r\n4999.5\r\n2.5\r\n",
         {"SetNetworkTarget [127.0.0.1] 5000 2", "OpenConnection 4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.writeProgramFile("Config005.cfg", c.file);
        SetCommandLine("5");
        ScriptedTerminal* terminal = nullptr;
        auto f = openScripted(terminal);
        ASSERT_TRUE(f->AbreComm());
        // Compared in order here, so both settings of the link have to come before OpenConnection.
        EXPECT_EQ(terminal->calls, c.calls);

        // The other programs' reader and connection, on the same file (the
        // order of the two serial settings is theirs).
        host.writeProgramFile("Config005.cfg", c.file);
        TerminalSettings started;
        const SettingsRead startRead = ReadTerminalSettings(SettingsFileFor("05", ProgramFolder()), Translator());
        ASSERT_TRUE(startRead.settings) << startRead.failure.toStdString();
        started = *startRead.settings;
        ScriptedTerminal other(ScriptedTerminal::ConnectionOps());
        EXPECT_TRUE(ConnectTerminal(other, started, Messages()));
        // Sorting both lists takes the order out of the comparison: the same calls with the same
        // numbers must occur, in whatever sequence.
        QStringList sorted = other.calls, expected = c.calls;
        sorted.sort();
        expected.sort();
        EXPECT_EQ(sorted, expected);
        EXPECT_TRUE(boxes.shown.isEmpty());
        SetCommandLine(QString());
    }
}

TEST_F(SettingsWindow, TheSavedFileIsReadableByItsOwnerOnlyAndAMarkInFrontIsSkipped) {
    // A file that others could read, holding the terminal's password.
    host.writeProgramFile("Config003.cfg", "3\r\n1\r\n10.0.0.9\r\n2\r\n5005\r\n4321\r\n");
    const QString path = frmConfig::SettingsPath(3);
    // Opened to group and others first; a file that was private from the start could not show that
    // saving takes those rights away.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther));
    SetCommandLine("3");
    auto f = openWindow();
    f->cmdSALVAR_Click();
    // All six rights of group and others; the owner's own are checked separately below.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(path) & others, QFileDevice::Permissions{});
    EXPECT_TRUE(QFile::permissions(path) & QFileDevice::ReadOwner);
    // Narrowing the rights must not cost any content, the password line included.
    EXPECT_EQ(settingsFile(3), QByteArray("3\r\n1\r\n10.0.0.9\r\n2\r\n5005\r\n4321\r\n"));

    // A new file too.
    f->txtNrEquipamento->setText("4");
    f->cmdSALVAR_Click();
    EXPECT_EQ(QFile::permissions(frmConfig::SettingsPath(4)) & others, QFileDevice::Permissions{});

    // An editor's UTF-8 mark in front of line 1 is not part of the number.
    host.writeProgramFile("Config006.cfg", "\xEF\xBB\xBF"
                                           "6\r\n1\r\n10.0.0.6\r\n0\r\n5006\r\n0\r\n");
    // The literal above is split after the mark because a hex escape takes in every hex digit that
    // follows, and the 6 would become part of it.
    SetCommandLine("6");
    auto g = openWindow();
    EXPECT_EQ(g->txtNrEquipamento->text(), "6");
    TerminalSettings started;
    // The other programs accept a switch after the number, which this window refuses as in "5 /x".
    // Their reader has to skip the mark too.
    const SettingsRead startRead = ReadTerminalSettings(SettingsFileFor("06 /coleta", ProgramFolder()), Translator());
    ASSERT_TRUE(startRead.settings) << startRead.failure.toStdString();
    started = *startRead.settings;
    EXPECT_EQ(started.TerminalNumber, 6);
    EXPECT_EQ(started.TcpPort, 5006);
    SetCommandLine(QString());
}
