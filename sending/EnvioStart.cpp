/*
 * Gathers the start-up state in one pass, each step feeding the next: the command line decides
 * silence, and the loaded translator serves the settings step.
 */
#include "EnvioStart.h"

#include "HostDatabase.h"
#include "Program.h"

#include <QFileInfo>

namespace orv::envio {

Start ReadStart(const QString& commandLine) {
    Start start;
    start.commandLine = commandLine;
    const bool silent = commandLine.contains(u'/');
    const Messages portuguese(silent);
    // When this file exists the database is not opened here at all.
    if (QFileInfo::exists(ParentFolder() + "conexao_db.ini")) {
        start.messageLinkOffered = false;
    } else {
        OpenHostConnection(portuguese);
        start.messageLinkOffered = !HasConfigsTable(portuguese);
    }
    start.messages = Messages(silent, Translator::Load());
    SettingsRead read =
        ReadTerminalSettings(SettingsFileFor(commandLine, ProgramFolder()), start.messages.translator());
    // The dereference below relies on EndProgram not returning.
    if (!read.settings) {
        start.messages.ShowMessage(read.failure, IconCritical);
        EndProgram();
    }
    start.settings = std::move(*read.settings);
    return start;
}

} // namespace orv::envio
