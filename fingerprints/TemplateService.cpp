/*
 * Moves fingerprint templates from the terminal into the host database and deletes them on either
 * side. A save takes two calls: readForSave collects encoded templates from the terminal, and
 * store then asks, plans and writes them. Host writes go through HostTransaction::Run, so a press
 * is kept or dropped as a whole, while terminal deletions take effect one by one. Both sides
 * report left-out rows to the caller instead of showing messages.
 */
#include "TemplateService.h"

#include "HostTemplates.h"
#include "HostTransaction.h"
#include "Identifier.h"
#include "TemplateLayout.h"
#include "TerminalSettings.h"

#include <QHash>
#include <QSet>
#include <QSqlRecord>
#include <algorithm>
#include <optional>
#include <utility>

namespace orv {

namespace {
// The callback defaults to an empty std::function, and calling an empty one throws
// std::bad_function_call, hence the test.
void Paced(const TemplateService::Pace& pace) {
    if (pace) pace();
}
} // namespace

// Being a scope object, it enables the terminal again on early returns and exceptions too. It
// cannot be copied, since the end of a copy would enable the terminal while the original is still
// at work.
class TemplateService::TerminalBracket {
public:
    TerminalBracket(TerminalControl& terminal, int32_t n) : terminal_(terminal), n_(n) {
        terminal_.SetTerminalEnabled(n_, 0);
    }
    ~TerminalBracket() { terminal_.SetTerminalEnabled(n_, -1); }
    TerminalBracket(const TerminalBracket&) = delete;
    TerminalBracket& operator=(const TerminalBracket&) = delete;

private:
    TerminalControl& terminal_;
    int32_t n_;
};

TemplateService::TemplateService(QSqlDatabase db, bool newerSchema, TerminalControl& terminal, int32_t n,
                                 Translator translator)
    : db_(std::move(db)), newer_(newerSchema), terminal_(terminal), n_(n), translator_(std::move(translator)) {}

SaveReads TemplateService::readForSave(const QStringList& marked, const Pace& pace) {
    SaveReads out;
    TerminalBracket bracket(terminal_, n_);
    for (const QString& text : marked) {
        const IdentifierValue v = ParseIdentifier(text);
        // A text that does not fit a 32-bit user number is reported without asking the terminal.
        const auto employee = v.toInt32();
        if (!employee) {
            out.skipped.push_back({v.decimalText(), SkippedRow::NoTemplate, {}, {}});
            continue;
        }
        int32_t finger = 0, value = 0;
        RecordData templ;
        const bool read = terminal_.ReadEnrolledRecord(n_, *employee, 0, kKindFingerprint, finger, templ, value);
        // The encoder would fill missing values with zero bytes, so a template of fewer than 354
        // values is left out. The read itself succeeded then, and no link failure goes with it.
        if (!read || templ.size() < size_t(kStoredTemplateValues)) {
            out.skipped.push_back(
                {v.decimalText(), SkippedRow::NoTemplate, {}, read ? LinkFailure{} : terminal_.LastFailure()});
            continue;
        }
        out.templates.push_back({*employee, finger, EncodeStoredTemplate(templ)});
        Paced(pace);
    }
    return out;
}

SaveOutcome TemplateService::store(const SaveReads& reads, const AskReplace& ask, const Pace& pace) {
    SaveOutcome out;
    HostTemplates host(db_, newer_, translator_);

    // Older schema: each stored row of an employee is asked about in turn;
    // the new template goes in once none is left, and a No keeps the rows not
    // yet replaced. An employee read twice meets what the first read left.
    struct OlderStep {
        int stored = 0;  // rows the employee has before this template
        int removed = 0; // of those, the first ones to remove
        bool add = true;
    };
    std::vector<OlderStep> steps;
    // The newer schema needs no plan and asks no questions.
    if (!newer_) {
        QHash<QString, int> counts;
        if (!host.olderStoredCounts(counts)) {
            out.error = host.lastError();
            return out;
        }
        // Outlives the loop over the templates, so a "to all" answer also settles the employees
        // that follow.
        std::optional<ReplaceAnswer> forAll;
        for (const ReadTemplate& r : reads.templates) {
            // A reference into the hash, created as 0 for an employee without rows. Nothing is
            // inserted before it is updated at the end of the round, so it stays valid.
            int& count = counts[ParseIdentifier(QString::number(r.employee)).key()];
            OlderStep step;
            step.stored = count;
            // With 3 stored rows, the answers Yes, No give removed = 1 and add = false, which
            // leaves 2 rows; three times Yes gives removed = 3 and leaves the new template alone,
            // a count of 1.
            while (step.removed < step.stored) {
                const ReplaceAnswer answer = forAll ? *forAll : ask(r.employee);
                if (answer == ReplaceAnswer::YesToAll || answer == ReplaceAnswer::NoToAll) forAll = answer;
                if (answer != ReplaceAnswer::Yes && answer != ReplaceAnswer::YesToAll) {
                    step.add = false;
                    break;
                }
                ++step.removed;
            }
            steps.push_back(step);
            count = step.add ? 1 : step.stored - step.removed;
        }
    }

    // Filled while the transaction runs and handed to the outcome after it succeeded, so a failed
    // press names no rows.
    std::vector<SkippedRow> skipped;
    std::vector<int32_t> rejected;
    const auto writes = [&](QString& why) {
        for (size_t k = 0; k < reads.templates.size(); ++k) {
            const ReadTemplate& r = reads.templates[k];
            if (!newer_) {
                const OlderStep& step = steps[k];
                bool ok = true;
                // Four cases: no rows before, so add; all rows given up, so replace them; some
                // given up, so write back the rest; the first answer was No, so nothing changes.
                if (step.stored == 0)
                    ok = host.olderAdd(r.employee, r.stored, r.finger);
                else if (step.add)
                    ok = host.olderReplace(r.employee, {}, std::make_pair(r.stored, r.finger));
                else if (step.removed > 0) {
                    // Continuing the example of 3 rows with 1 removed: rows 2 and 3 are written
                    // back without a new template. The rows are read afresh here, so the count to
                    // drop is capped at what is still there.
                    std::vector<QSqlRecord> existing;
                    ok = host.olderRowsOf(r.employee, existing);
                    if (ok) {
                        existing.erase(existing.begin(),
                                       existing.begin() + std::min<long>(step.removed, long(existing.size())));
                        ok = host.olderReplace(r.employee, existing, std::nullopt);
                    }
                }
                if (!ok) {
                    why = host.lastError();
                    return false;
                }
            } else {
                std::optional<QVariant> key;
                if (!host.newerEmployeeKey(r.employee, key)) {
                    why = host.lastError();
                    return false;
                }
                // No key means the employee is not registered; the row is noted and the other
                // templates go on.
                if (!key) {
                    skipped.push_back({QString::number(r.employee), SkippedRow::NotRegistered, {}, {}});
                } else if (!host.newerStore(*key, r.stored, r.finger)) {
                    // The host's own check of the employee: that row alone
                    // stays out.
                    if (!host.lastErrorIsMissingEmployee()) {
                        why = host.lastError();
                        return false;
                    }
                    rejected.push_back(r.employee);
                }
            }
            Paced(pace);
        }
        return true;
    };
    out.written = HostTransaction::Run(db_, translator_, writes, &out.error);
    if (out.written) {
        out.skipped = std::move(skipped);
        out.rejected = std::move(rejected);
    }
    return out;
}

DeleteOutcome TemplateService::deleteFromHost(const QStringList& marked, const Pace& pace) {
    DeleteOutcome out;
    HostTemplates host(db_, newer_, translator_);
    const auto writes = [&](QString& why) {
        // Compares keys rather than list texts, so rows that parse to the same identifier count as
        // one.
        QSet<QString> done;
        for (const QString& text : marked) {
            const IdentifierValue v = ParseIdentifier(text);
            // All of an employee's templates go with the first of its rows.
            if (done.contains(v.key())) continue;
            done.insert(v.key());
            if (!host.deleteTemplatesOf(v)) {
                why = host.lastError();
                return false;
            }
            Paced(pace);
        }
        return true;
    };
    out.written = HostTransaction::Run(db_, translator_, writes, &out.error);
    return out;
}

// There is no rollback here: a refused record leaves earlier deletions in place, and the loop goes
// on to the next row.
std::vector<SkippedRow> TemplateService::deleteFromTerminal(const QStringList& marked) {
    std::vector<SkippedRow> out;
    TerminalBracket bracket(terminal_, n_);
    QSet<int32_t> done;
    for (const QString& text : marked) {
        const IdentifierValue v = ParseIdentifier(text);
        const auto user = v.toInt32();
        if (!user) {
            out.push_back({v.decimalText(), SkippedRow::NoTemplate, {}, {}});
            continue;
        }
        // A user listed twice is deleted once.
        if (done.contains(*user)) continue;
        done.insert(*user);
        if (!terminal_.DeleteEnrolledRecord(n_, *user, 0, kKindFingerprint)) {
            // The circumstances first: asking for the code is a call of its own.
            const LinkFailure link = terminal_.LastFailure();
            out.push_back({v.decimalText(), SkippedRow::Refused, LastTerminalError(terminal_, translator_), link});
        }
    }
    return out;
}

} // namespace orv
