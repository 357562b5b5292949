#pragma once
// What Salvar and the two Apagar buttons do, without the window: the terminal
// reads and deletions, the plan of which stored templates a save adds,
// replaces or keeps, and the host writes of a press in one transaction. The
// window asks its questions through the callbacks given here, shows the
// outcome and rebuilds its lists.
#include "TerminalControl.h"
#include "Translation.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace orv {

// A marked row the press left out, and why.
struct SkippedRow {
    enum Reason {
        NoTemplate,    // not a terminal user number, or the terminal gave no whole template
        NotRegistered, // newer schema: no funcionarios row has that number
        Refused,       // the terminal refused the deletion (`terminalError`)
    };
    QString identifier; // the number without leading zeros
    Reason reason = NoTemplate;
    QString terminalError; // Refused: the error's name
    // What the terminal side added about its failure (Kind None: nothing),
    // read right after the call that failed.
    LinkFailure link;
};

// A template read from the terminal for a save, in the stored layout.
struct ReadTemplate {
    int32_t employee = 0;
    int32_t finger = 0;
    QByteArray stored;
};

struct SaveReads {
    std::vector<ReadTemplate> templates; // in the order of the marked rows
    std::vector<SkippedRow> skipped;
};

// The user's answer to "Deseja substituir?" for one stored template of an
// employee (older schema).
enum class ReplaceAnswer { Yes, YesToAll, No, NoToAll };

struct SaveOutcome {
    // False: nothing of the press was written; `error` says why.
    bool written = false;
    QString error;
    // Rows the save left out (newer schema: employees not in funcionarios).
    std::vector<SkippedRow> skipped;
    // Newer schema: employees whose template the database refused for a
    // missing employee; the rest of the press was written.
    std::vector<int32_t> rejected;
};

struct DeleteOutcome {
    bool written = false;
    QString error;
};

class TemplateService {
public:
    // Called once per row of a long loop, to let the window repaint.
    using Pace = std::function<void()>;
    // Asked once per stored template that a save would replace, older schema
    // only, before anything is written; never after a "to all" answer.
    using AskReplace = std::function<ReplaceAnswer(int32_t employee)>;

    // On `db` (its schema given) and on terminal number `n` of `terminal`;
    // database errors in `translator`'s language.
    TemplateService(QSqlDatabase db, bool newerSchema, TerminalControl& terminal, int32_t n, Translator translator);

    // Salvar, first half: the template of every marked row (list texts, in
    // display order), read with the terminal disabled for its users and
    // enabled again before this returns. Each read starts from fresh outputs,
    // so nothing of an earlier row can be stored for a row that failed.
    SaveReads readForSave(const QStringList& marked, const Pace& pace = {});

    // Salvar, second half: the replace questions (all of them before any
    // write, so no transaction waits on an answer), then every write of the
    // press in one transaction.
    SaveOutcome store(const SaveReads& reads, const AskReplace& ask, const Pace& pace = {});

    // Apagar under the host list: every stored template of the employees of
    // the marked rows, in one transaction.
    DeleteOutcome deleteFromHost(const QStringList& marked, const Pace& pace = {});

    // Apagar under the terminal list: the fingerprint record of every marked
    // user (a user listed twice, once), with the terminal disabled meanwhile.
    // The rows the terminal did not delete.
    std::vector<SkippedRow> deleteFromTerminal(const QStringList& marked);

private:
    // SetTerminalEnabled 0 for its life, -1 when it goes.
    class TerminalBracket;

    QSqlDatabase db_;
    bool newer_;
    TerminalControl& terminal_;
    int32_t n_;
    Translator translator_;
};

} // namespace orv
