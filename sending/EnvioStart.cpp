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
    if (QFileInfo::exists(ParentFolder() + "conexao_db.ini")) {
        start.messageLinkOffered = false;
    } else {
        OpenHostConnection(portuguese);
        start.messageLinkOffered = !HasConfigsTable(portuguese);
    }
    start.messages = Messages(silent, Translator::Load());
    start.settings = ReadTerminalSettings(commandLine, start.messages);
    return start;
}

} // namespace orv::envio
