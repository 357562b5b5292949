#pragma once
// What OrvEnvio builds at start-up and hands to its window.
#include "Messages.h"
#include "TerminalSettings.h"

#include <QString>

namespace orv::envio {

struct Start {
    QString commandLine;
    // Silent when the command line holds a "/": every message to the run log.
    Messages messages;
    // False when ../conexao_db.ini exists or the host database has the newer
    // schema, which keeps the messages itself.
    bool messageLinkOffered = true;
    // The terminal of the command line's first two characters.
    TerminalSettings settings;
};

// The start-up steps in their order: silent mode, the host database (before
// the language, so its failure is told in Portuguese), the language, the
// settings file. A missing database or settings file ends the program.
Start ReadStart(const QString& commandLine);

} // namespace orv::envio
