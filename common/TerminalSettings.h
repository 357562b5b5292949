#pragma once
// The terminal settings file Config###.cfg and the connection sequence.
#include "TerminalControl.h"
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace orv {

struct TerminalSettings {
    int32_t TerminalNumber = 0;
    uint8_t LinkType = 0; // 0 serial, 1 TCP/IP
    QString PortOrAddress;
    int32_t BaudRate = 0;
    int32_t TcpPort = 0;
    int32_t Password = 0;
};

// The program-wide record, filled by ReadTerminalSettings.
extern TerminalSettings Settings;

// "Config" + k with at least three digits + ".cfg".
QString SettingsFileName(int16_t k);

// k from the first two characters of the command line.
int16_t TerminalNumberFromCommandLine(const QString& commandLine);

// Bits per second for a bit-rate index 0..4, or nullopt for any other index.
std::optional<int32_t> BaudRateForIndex(int64_t index);

// Parses the six lines of a settings file into `out` (BaudRate left as it was
// for an unknown index). Returns false with a reason when a line cannot be
// converted or lines are missing.
bool ParseTerminalSettings(const QStringList& lines, TerminalSettings& out, QString* why = nullptr);

// Reads the settings file of the terminal number on the command line into
// Settings; a missing or unreadable file shows its message and ends the program.
void ReadTerminalSettings();

// How ConnectTerminal reports a failed connection.
enum class ConnectReport { ThroughShowMessage, MessageBoxAlways };

// Sets the transport from Settings and opens the connection; on failure shows
// "Não foi possível conectar com o equipamento" and ends the program.
void ConnectTerminal(TerminalControl& terminal, ConnectReport report = ConnectReport::ThroughShowMessage);

// SetTerminalEnabled(n, -1), then CloseConnection.
void DisconnectTerminal(TerminalControl& terminal);

// "SUCCESS" .. "ERR_MULTIUSER" for 0..8, "" otherwise.
QString TerminalErrorName(int32_t code);

// The name of an error code, or its number when it has no name: an empty
// message would tell nothing.
QString TerminalErrorText(int32_t code);

// TerminalErrorText of terminal.ReadErrorCode().
QString LastTerminalError(TerminalControl& terminal);

} // namespace orv
