#pragma once
// The terminal settings file Config###.cfg and the connection sequence.
#include "TerminalControl.h"

#include "Messages.h"
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace orv {

// The settings file a run reads: the terminal number its command line names
// (not TerminalNumber, which the file's first line gives) and that file's path.
struct SettingsFile {
    int16_t Number = 0;
    QString Path;
};

struct TerminalSettings {
    int32_t TerminalNumber = 0;
    uint8_t LinkType = 0; // 0 serial, 1 TCP/IP
    QString PortOrAddress;
    int32_t BaudRate = 0;
    int32_t TcpPort = 0;
    int32_t Password = 0;
    // Where the record was read from; empty for one built in memory.
    SettingsFile Source;
};

// "Config" + k with at least three digits + ".cfg".
QString SettingsFileName(int16_t k);

// k from the first two characters of the command line.
int16_t TerminalNumberFromCommandLine(const QString& commandLine);
// The settings file in `folder` for the terminal number on `commandLine`;
// a program's start-up builds it once and hands it down.
SettingsFile SettingsFileFor(const QString& commandLine, const QString& folder);

// Bits per second for a bit-rate index 0..4, or nullopt for any other index.
std::optional<int32_t> BaudRateForIndex(int64_t index);
// The index 0..4 of a bit rate, or nullopt for a rate without one.
std::optional<int> BaudRateIndex(int32_t bitsPerSecond);

// The one number rule of the settings, in the file and in the fields that
// fill it: the number a text starts with (blanks skipped, then a sign, digits,
// a decimal point and an exponent), rounded to the nearest whole number with
// ties to even, as the host's conversions do. An empty or non-numeric start
// is 0; a value beyond 64 bits stops at the nearest limit.
int64_t SettingsNumber(const QString& text);
// The whole text, blanks around it allowed, as a number under the same rule;
// nullopt when anything else follows the number or it falls outside [lo, hi].
std::optional<int64_t> SettingsWholeNumber(const QString& text, int64_t lo, int64_t hi);

// The lines of a settings file, without their line ends and without a UTF-8
// byte-order mark that an editor put in front; nullopt when it cannot be read.
std::optional<QStringList> ReadSettingsLines(const QString& path);
// Creates or replaces the settings file at `path` with the six lines of
// `settings` (line 4 the index of its bit rate). The file holds the terminal's
// password, so only its owner may read it. A reader never sees half a file.
// False, with the reason in `error`, when it could not be written or the bit
// rate has no index.
bool WriteTerminalSettings(const QString& path, const TerminalSettings& settings, const Translator& translator,
                           QString* error = nullptr);

// Parses the six lines of a settings file into `out` (BaudRate left as it was
// for an unknown index). Returns false with a reason when a line cannot be
// converted or lines are missing.
bool ParseTerminalSettings(const QStringList& lines, TerminalSettings& out, const Translator& translator,
                           QString* why = nullptr);

// The settings of `file`, or the message that says why there are none.
struct SettingsRead {
    std::optional<TerminalSettings> settings;
    QString failure; // translated; shown with the critical icon
};

// Reads `file` once at start-up. A missing file gives "Arquivo não
// encontrado", an unreadable one says which file and why; the program that
// asked shows it and ends.
SettingsRead ReadTerminalSettings(const SettingsFile& file, const Translator& translator);

// How ConnectTerminal reports a failed connection.
enum class ConnectReport { ThroughShowMessage, MessageBoxAlways };

// Sets the transport from `settings` and opens the connection. On failure
// shows "Não foi possível conectar com o equipamento" (or, for a serial port
// that is not a number, what is wrong with settings.Source) and returns false;
// the caller ends the program.
[[nodiscard]] bool ConnectTerminal(TerminalControl& terminal, const TerminalSettings& settings,
                                   const Messages& messages, ConnectReport report = ConnectReport::ThroughShowMessage);

// SetTerminalEnabled(n, -1), then CloseConnection.
void DisconnectTerminal(TerminalControl& terminal, const TerminalSettings& settings);

// "SUCCESS" .. "ERR_MULTIUSER" for 0..8, "" otherwise.
QString TerminalErrorName(int32_t code);

// The name of an error code, or its number when it has no name: an empty
// message would tell nothing.
QString TerminalErrorText(int32_t code);

// The code terminal.ReadErrorCode() delivers, or nullopt when the control
// filled in nothing (which must never read as SUCCESS).
std::optional<int32_t> ReadTerminalErrorCode(TerminalControl& terminal);

// TerminalErrorText of the code terminal.ReadErrorCode() delivers; a control
// that fills in nothing gives "sem código de erro", translated, never
// "SUCCESS".
QString LastTerminalError(TerminalControl& terminal, const Translator& translator);
// What happened beside the code (a silent peer, a limit that ran out), and
// how a failure is reported with it: TerminalFailure.h.

} // namespace orv
