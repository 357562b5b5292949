#pragma once
// Program-wide context: the program's name, folder and command line, the exit
// status, and "end the program at once".
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

namespace orv {

// Thrown to end the program at once; caught by RunProgram (and by tests).
struct ProgramExit {
    int status;
};

// Ends the program at once: unwinds to RunProgram, which closes what is open
// and exits with `status` (non-zero by default).
[[noreturn]] void EndProgram(int status = 1);

// Lets pending window events run once (a long loop calls it once per record).
// When one of those events ended the program, ends it here too, so the loop
// does not go on after the program was told to end.
void LetPendingEventsRun();

// How often, at most, a long loop lets window events run: asking the system
// for events after each of 100,000 records costs more than the work itself.
constexpr int kEventIntervalMs = 10;

// Lets pending window events run from a long loop, called once per record: the
// first call runs them, later calls only once `intervalMs` have passed since
// the last run.
class PacedEvents {
public:
    enum Events {
        // All events, through LetPendingEventsRun: the program ends here when
        // one of them ended it.
        AllEvents,
        // No clicks and no keys: the window repaints, but no second action can
        // start on half-built data, and the loop always reaches its own end.
        NoUserInput,
    };
    explicit PacedEvents(Events events = AllEvents, int intervalMs = kEventIntervalMs)
        : events_(events), intervalMs_(intervalMs) {}
    void operator()();

private:
    Events events_;
    int intervalMs_;
    QElapsedTimer sinceLastRun_;
};

// The folder of the running executable, without a trailing separator.
QString ProgramFolder();
// The host's folder, written as program folder + "/../" (the ".." kept).
QString ParentFolder();
// Tests that drive a program in-process point it at a temporary host folder.
void SetProgramFolder(const QString& folder);

// The program's arguments joined by single blanks.
QString CommandLine();
void SetCommandLine(const QString& commandLine);

// The program's name: the title of its message boxes.
QString ProgramName();
void SetProgramName(const QString& name);

// Something failed that does not end the run at once (an unattended run that
// met a failure, a run log that could not be written): the exit status will be
// non-zero.
void MarkRunFailed();
bool RunFailed();
// Clears the failure mark (tests).
void ResetRunFailed();

// The event loop's side of EndProgram: a window's handler that ended the
// program leaves every running loop with `status` (the first one asked wins);
// LetPendingEventsRun and RunProgram then end the program with it.
void RequestExit(int status);
// The status asked by RequestExit, -1 while none.
int PendingExitStatus();
void ClearPendingExit();

} // namespace orv
