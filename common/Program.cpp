/*
 * Keeps the run's name, folder, command line, failure mark and asked-for exit status in file-local
 * variables behind plain functions. An exit asked inside an event handler is recorded by
 * RequestExit, and LetPendingEventsRun turns it into a ProgramExit exception once processEvents
 * has returned.
 */
#include "Program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace orv {

namespace {
QString g_programFolder;
QString g_commandLine;
QString g_programName;
bool g_runFailed = false;

// "End the program at once" asked from inside the event loop; -1 while none.
int g_pendingExit = -1;
} // namespace

void RequestExit(int status) {
    // Status 0 counts as a request too; asking 3 and then 5 still exits with 3.
    if (g_pendingExit < 0) g_pendingExit = status;
    // Leaves every running loop, nested ones included.
    QCoreApplication::exit(g_pendingExit);
}

int PendingExitStatus() { return g_pendingExit; }
void ClearPendingExit() { g_pendingExit = -1; }

void EndProgram(int status) { throw ProgramExit{status}; }

void LetPendingEventsRun() {
    QCoreApplication::processEvents();
    if (g_pendingExit >= 0) EndProgram(g_pendingExit);
}

void PacedEvents::operator()() {
    if (sinceLastRun_.isValid() && !sinceLastRun_.hasExpired(intervalMs_)) return;
    // Restarted before the events run, so a handler that reaches this same object within the
    // interval returns at once.
    sinceLastRun_.start();
    if (events_ == AllEvents)
        LetPendingEventsRun();
    else
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString ProgramFolder() {
    // Settled on first use and then kept, until SetProgramFolder replaces it.
    if (g_programFolder.isEmpty()) {
        if (QCoreApplication::instance())
            g_programFolder = QCoreApplication::applicationDirPath();
        else
            g_programFolder = QDir::currentPath();
    }
    return g_programFolder;
}

QString ParentFolder() { return ProgramFolder() + "/../"; }

void SetProgramFolder(const QString& folder) {
    g_programFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

QString CommandLine() { return g_commandLine; }
void SetCommandLine(const QString& commandLine) { g_commandLine = commandLine; }
QString ProgramName() { return g_programName; }
void SetProgramName(const QString& name) { g_programName = name; }

void MarkRunFailed() { g_runFailed = true; }
bool RunFailed() { return g_runFailed; }
void ResetRunFailed() { g_runFailed = false; }

} // namespace orv
