// The settings file and the connection sequence against the real terminal
// link and the terminal emulator.
#include "CommonFixture.h"
#include "Emulator.h"
#include "HostFiles.h"
#include "RecordingMessageBoxes.h"
#include "ScopedEnv.h"
#include "TerminalLink.h"

using namespace orv;
using namespace orv::test;

class ConnectEmulator : public CommonTest {
protected:
    Emulator emulator;

    // Asks the emulator itself, not the link under test. An empty reply also reads as false, so
    // the tests follow EXPECT_FALSE with an EXPECT_TRUE that needs a real reply.
    bool enabledOnTerminal() {
        const auto info = emulator.show("info");
        return !info.isEmpty() && info[0].value("enabled").toVariant().toBool();
    }
};

TEST_F(ConnectEmulator, TcpFromTheSettingsFileConnectsAndDisconnectEnablesAgain) {
    Emulator::Options o;
    o.number = 7;
    o.password = 4321;
    ASSERT_TRUE(emulator.start(o));
    // One value to a line, in the order of TerminalSettings' fields: terminal number 7, 1 for TCP,
    // address, baud code, TCP port, password.
    writeFile(programs + "/Config005.cfg",
              QString("7\r\n1\r\n127.0.0.1\r\n0\r\n%1\r\n4321\r\n").arg(emulator.port()).toLatin1());
    // Only the leading number picks the file, padded to three digits: "05 /coleta" gives
    // Config005.cfg.
    const SettingsRead read = ReadTerminalSettings(SettingsFileFor("05 /coleta", programs), translator);
    ASSERT_TRUE(read.settings) << read.failure.toStdString();
    const TerminalSettings& settings = *read.settings;
    auto terminal = CreateTerminalLink();
    ASSERT_TRUE(ConnectTerminal(*terminal, settings, messages(true)));
    // Disabled first, so that the enabled state seen after DisconnectTerminal can only be its
    // doing.
    ASSERT_TRUE(terminal->SetTerminalEnabled(settings.TerminalNumber, 0));
    EXPECT_FALSE(enabledOnTerminal());
    DisconnectTerminal(*terminal, settings);
    EXPECT_TRUE(enabledOnTerminal());
    EXPECT_FALSE(QFile::exists(runLog()));
}

TEST_F(ConnectEmulator, RefusedConnectionsAreReportedWithTheirMessage) {
    Emulator::Options o;
    o.password = 1111;
    ASSERT_TRUE(emulator.start(o));
    const int port = emulator.port();
    const struct {
        const char* name;
        TerminalSettings settings;
        bool stopFirst;
    } cases[] = {
        {"wrong password", {1, 1, "127.0.0.1", 0, port, 2222}, false},
        {"nobody listening", {1, 1, "127.0.0.1", 0, port, 1111}, true},
        {"no such serial line", {1, 0, "9", 115200, 0, 0}, false},
    };
    // Serial device names now come from a pattern inside the empty temporary folder, so port 9
    // cannot reach a real device of the machine.
    ScopedEnv devices("ORV_SERIAL_DEVICE", tmp.path() + "/none%d");
    // The order of the cases matters: the wrong password needs a running emulator, and the second
    // case stops it for good. That case carries the right password, 1111, so only the missing
    // listener can refuse it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a log, so the line checked below is its own.
        QFile::remove(runLog());
        if (c.stopFirst) emulator.stop();
        RecordingMessageBoxes boxes;
        auto terminal = CreateTerminalLink();
        // Starts true, so that a call that throws before assigning also fails the next check.
        bool connected = true;
        EXPECT_NO_THROW(connected = ConnectTerminal(*terminal, c.settings, messages(true)));
        EXPECT_FALSE(connected);
        EXPECT_TRUE(boxes.shown.isEmpty());
        EXPECT_TRUE(DecodeHostText(readFile(runLog()))
                        .endsWith(QString::fromUtf8(" - Não foi possível conectar com o equipamento\r\n")));
    }
}

TEST_F(ConnectEmulator, SerialLinkUsesThePortNumberOfTheFile) {
    Emulator::Options o;
    o.tcp = false;
    o.serial = true;
    ASSERT_TRUE(emulator.start(o));
    ScopedEnv devices("ORV_SERIAL_DEVICE", emulator.serialPattern());
    writeFile(programs + "/Config001.cfg", "1\r\n0\r\n1\r\n4\r\n0\r\n0\r\n");
    const SettingsRead read = ReadTerminalSettings(SettingsFileFor("1", programs), translator);
    ASSERT_TRUE(read.settings) << read.failure.toStdString();
    const TerminalSettings& settings = *read.settings;
    // The file holds the code 4, not the speed; reading turns it into 115200.
    EXPECT_EQ(settings.BaudRate, 115200);
    auto terminal = CreateTerminalLink();
    RecordingMessageBoxes boxes;
    // Boxes are asked for here even on a path that could log, so an empty list shows that success
    // reports nothing.
    ASSERT_TRUE(ConnectTerminal(*terminal, settings, messages(), ConnectReport::MessageBoxAlways));
    EXPECT_TRUE(boxes.shown.isEmpty());
    ASSERT_TRUE(terminal->SetTerminalEnabled(1, 0));
    EXPECT_FALSE(enabledOnTerminal());
    DisconnectTerminal(*terminal, settings);
    EXPECT_TRUE(enabledOnTerminal());
}
