/*
 * Answers a PC's requests by driving one terminal at a time through a DispatchTerminal.
 * sessionStarted creates the control and opens the connection, and leaves the outcome in
 * openStatus_; each request then passes Ready, makes its call and turns the Boolean into a status,
 * 0 for success. The three lists are read whole into memory and handed back as record sources.
 * sessionEnded releases the terminal, or moves it to stuck_ while a call has still not returned,
 * and finish gives those calls a last bounded wait. Progress runs while a call is under way and
 * decides whether it goes on.
 */
#include "ControlBackend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace orv::bridge {

using dispatch::kErrNonCarryout;

ControlBackend::ControlBackend(Section settings, std::function<void(const std::string&)> log)
    : s_(std::move(settings)), log_(std::move(log)) {}

// Ends an open session but does not wait for calls in stuck_; only finish does that.
ControlBackend::~ControlBackend() { sessionEnded(); }

void ControlBackend::sessionStarted() {
    // A session still open is closed first, so its terminal is enabled and disconnected before t_
    // is replaced.
    sessionEnded();
    dispatch::ControlOptions opt;
    opt.progId = s_.progId;
    opt.licenceKey = s_.licenceKey;
    opt.callTimeoutMs = s_.callTimeoutMs;
    opt.listTimeoutMs = s_.listTimeoutMs;
    // The callback holds a bare this, so terminals, those in stuck_ included, must not outlive
    // this object.
    opt.progress = [this](int32_t op, uint64_t records, unsigned elapsedMs) {
        return Progress(op, records, elapsedMs);
    };
    opt.log = log_;
    t_ = std::make_unique<dispatch::DispatchTerminal>(std::move(opt));
    std::string why;
    if (!t_->Create(why)) {
        log_("session refused: " + why);
        // t_ stays set after a failed creation. The nonzero openStatus_ makes Ready refuse every
        // request and keeps sessionEnded from calling a control that was never connected.
        openStatus_ = kErrNonCarryout;
        return;
    }
    if (s_.transport == "tcp") {
        t_->SetNetworkTarget(s_.terminalAddress, s_.terminalPort, s_.terminalPassword);
    } else {
        t_->SerialPortNumber(s_.serialPort);
        t_->SerialBaudRate(s_.bitRate);
    }
    // The target or the serial settings must be set before this call, which opens the connection
    // with them.
    openStatus_ = Status(t_->OpenConnection(s_.terminalNumber));
    if (openStatus_) log_("the terminal could not be reached, code " + std::to_string(openStatus_));
}

// May be called with no session open: it then only forgets the punch list and drops the terminals
// whose calls have returned.
void ControlBackend::sessionEnded() {
    punchListOpen_ = false;
    DropReturned();
    if (!t_) return;
    if (t_->hung()) {
        // The control enables the terminal itself once it returns.
        if (!t_->WaitForReturn(0)) stuck_.push_back(std::move(t_));
    } else if (openStatus_ == 0) {
        // A PC that went away must not leave the terminal locked for its users.
        if (disabled_) t_->SetTerminalEnabled(s_.terminalNumber, -1);
        t_->CloseConnection();
    }
    // Cleared on every path, a hung one too, so the next session does not inherit the mark.
    disabled_ = false;
    t_.reset();
    openStatus_ = 0;
}

// Only sets a flag. A running call is given up at its next Progress report, and only while alive
// is set.
void ControlBackend::stop() { stopping_ = true; }

void ControlBackend::DropReturned() {
    // The index moves on only when nothing was erased, since erasing shifts the next terminal into
    // the same place.
    for (size_t i = 0; i < stuck_.size();)
        if (stuck_[i]->WaitForReturn(0))
            stuck_.erase(stuck_.begin() + std::ptrdiff_t(i));
        else
            ++i;
}

bool ControlBackend::finish(unsigned maxWaitMs) {
    // Comes first because it may add the current terminal to stuck_, which the loop then waits
    // for.
    sessionEnded();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    for (auto& t : stuck_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        // All terminals share one deadline, and none is waited for past its own limit. With
        // maxWaitMs 10000 and 6000 spent on the first, the second gets at most 4000; once the
        // deadline has passed, left is negative and the wait becomes 0.
        const unsigned wait = std::min<unsigned>(t->MsBeforeLimit(), unsigned(std::max<long long>(left, 0)));
        if (!t->WaitForReturn(wait)) t->LogStillStuck();
    }
    DropReturned();
    return stuck_.empty();
}

bool ControlBackend::Progress(int32_t op, uint64_t records, unsigned elapsedMs) {
    // Elapsed time that runs backwards means a new call, so its own steps are logged from the
    // start.
    if (elapsedMs < lastElapsed_) progressLogged_ = 0; // another call
    lastElapsed_ = elapsedMs;
    // Every few seconds, so a long list shows how it goes.
    constexpr unsigned kEveryMs = 5000;
    // One line for each step of 5000 ms at most: a report at 12300 ms gives step 2 and is logged
    // if the last was 0 or 1, and the next line comes from 15000 ms on.
    if (elapsedMs / kEveryMs > progressLogged_) {
        progressLogged_ = elapsedMs / kEveryMs;
        char took[32];
        std::snprintf(took, sizeof took, "%.1f s", double(elapsedMs) / 1000.0);
        log_(std::string(dispatch::OperationName(op)) + " still running after " + took +
             (records ? ": " + std::to_string(records) + " records read so far" : std::string()));
    }
    // Only a PC's request is given up; the calls that end a session (the
    // terminal enabled again) are waited for within their limits.
    if (!alive) return true;
    if (stopping_) {
        log_(std::string("the bridge stops while the control is in ") + dispatch::OperationName(op));
        return false;
    }
    if (!alive(records)) {
        log_(std::string("the PC is gone while the control is in ") + dispatch::OperationName(op));
        return false;
    }
    return true;
}

// Must follow directly on the call it judges, because the code is asked of the control afterwards.
int32_t ControlBackend::Status(bool ok) {
    if (ok) return 0;
    int32_t code = 0;
    t_->ReadErrorCode(code);
    // A failure is never passed on as a success.
    return code ? code : kErrNonCarryout;
}

// Nonzero when there is no session or when its control or connection failed; the callers return
// that code without touching t_.
int32_t ControlBackend::Ready() {
    if (!t_) return kErrNonCarryout;
    return openStatus_;
}

int32_t ControlBackend::SetTerminalEnabled(int32_t flag) {
    if (int32_t r = Ready()) return r;
    const int32_t status = Status(t_->SetTerminalEnabled(s_.terminalNumber, flag));
    // Remembered only when the call succeeded, so that sessionEnded enables the terminal again. A
    // failed call leaves the earlier mark as it was.
    if (status == 0) disabled_ = flag == 0;
    return status;
}

// Decides whether a list is complete. A read that went through still has to end with one of the
// codes in listEndCodes; any other code refuses the list, and a 0 that is not among them becomes
// kErrNonCarryout.
int32_t ControlBackend::ListEnd(bool called, int32_t code, size_t records) {
    // A list left unfinished has said so already.
    if (!called && t_->hung()) return link::StatusReadFail;
    if (called && std::find(s_.listEndCodes.begin(), s_.listEndCodes.end(), code) != s_.listEndCodes.end()) return 0;
    log_("the list broke off after " + std::to_string(records) + " records, code " + std::to_string(code));
    return code ? code : kErrNonCarryout;
}

int32_t ControlBackend::LoadPunchRecords(std::unique_ptr<link::RecordSource>& list) {
    if (int32_t r = Ready()) return r;
    // Closed before the load, so that after a failed one no earlier list can be finished.
    punchListOpen_ = false;
    const int32_t n = s_.terminalNumber;
    if (int32_t r = Status(t_->LoadPunchRecords(n))) return r;
    // The whole list first: a list that breaks off is refused as a whole, so
    // the PC never takes part of it for all of it.
    std::vector<int32_t> values;
    int32_t code = 0;
    const bool called = t_->ReadPunchList(n, values, code);
    if (int32_t r = ListEnd(called, code, values.size() / link::kPunchFields)) return r;
    // Counted before the values are moved into the record source below; FinishPunchCollection
    // compares against this number.
    punchListSize_ = values.size() / link::kPunchFields;
    punchListOpen_ = true;
    log_("punch list read from the control: " + std::to_string(punchListSize_) + " records, now sent to the PC");
    list = std::make_unique<link::VectorRecordSource>(std::move(values), link::kPunchFields);
    return 0;
}

int32_t ControlBackend::FinishPunchCollection(uint32_t handedOut) {
    if (int32_t r = Ready()) return r;
    // The control marks its whole list collected, so only a PC that took all
    // of it may have it marked.
    if (!punchListOpen_) {
        // Nothing was handed out, so there is nothing to mark: success without calling the
        // control.
        if (handedOut == 0) return 0;
        log_("Finish of " + std::to_string(handedOut) + " records refused: no punch list was sent");
        return link::StatusInvalidParam;
    }
    // For a list of 120, a Finish of 119 is refused and the list stays open, so a later Finish of
    // 120 is still accepted.
    if (handedOut != punchListSize_) {
        log_("Finish of " + std::to_string(handedOut) + " of " + std::to_string(punchListSize_) +
             " records refused: the control can mark only the whole list");
        return link::StatusInvalidParam;
    }
    // Closed before the control is asked, whatever it answers: a second Finish with a count above
    // 0 needs a new load.
    punchListOpen_ = false;
    log_("the PC took all " + std::to_string(handedOut) + " records of the punch list");
    return Status(t_->FinishPunchCollection(s_.terminalNumber));
}

// Leaves the punch list state alone, so a user list may be loaded between a punch load and its
// Finish.
int32_t ControlBackend::LoadUserList(std::unique_ptr<link::RecordSource>& list) {
    if (int32_t r = Ready()) return r;
    const int32_t n = s_.terminalNumber;
    if (int32_t r = Status(t_->LoadUserList(n))) return r;
    std::vector<int32_t> values;
    int32_t code = 0;
    const bool called = t_->ReadUserList(n, values, code);
    if (int32_t r = ListEnd(called, code, values.size() / link::kUserFields)) return r;
    list = std::make_unique<link::VectorRecordSource>(std::move(values), link::kUserFields);
    return 0;
}

int32_t ControlBackend::ReadEnrolledRecord(int32_t user, int32_t aux, int32_t kind, int32_t& finger,
                                           std::vector<int32_t>& data, int32_t& value) {
    if (int32_t r = Ready()) return r;
    // The buffer gets its full length of zeros before the call, whatever size the caller passed
    // in.
    data.assign(dispatch::kRecordValues, 0);
    return Status(t_->ReadEnrolledRecord(s_.terminalNumber, user, aux, kind, finger, data, value));
}

int32_t ControlBackend::WriteEnrolledRecord(int32_t user, int32_t aux, int32_t kind, int32_t finger,
                                            const std::vector<int32_t>& data, int32_t value) {
    if (int32_t r = Ready()) return r;
    return Status(t_->WriteEnrolledRecord(s_.terminalNumber, user, aux, kind, finger, data, value));
}

int32_t ControlBackend::DeleteEnrolledRecord(int32_t user, int32_t aux, int32_t kind) {
    if (int32_t r = Ready()) return r;
    return Status(t_->DeleteEnrolledRecord(s_.terminalNumber, user, aux, kind));
}

int32_t ControlBackend::SetUserEnabled(int32_t user, int32_t aux, int32_t kind, int32_t flag) {
    if (int32_t r = Ready()) return r;
    return Status(t_->SetUserEnabled(s_.terminalNumber, user, aux, kind, flag));
}

int32_t ControlBackend::SetUserMessage(int32_t flag, int32_t user, int32_t aux, const std::string& text) {
    if (int32_t r = Ready()) return r;
    // The flag goes before the terminal number here, while SetStandardMessage takes the number
    // first. Both texts arrive as code page 1252 bytes and are decoded for the dispatch core.
    return Status(t_->SetUserMessage(flag, s_.terminalNumber, user, aux, link::DecodeCp1252(text)));
}

int32_t ControlBackend::SetStandardMessage(int32_t flag, const std::string& text) {
    if (int32_t r = Ready()) return r;
    return Status(t_->SetStandardMessage(s_.terminalNumber, flag, link::DecodeCp1252(text)));
}

int32_t ControlBackend::FormatTerminal() {
    if (int32_t r = Ready()) return r;
    return Status(t_->FormatTerminal(s_.terminalNumber));
}

int32_t ControlBackend::LoadOperationLog(std::unique_ptr<link::RecordSource>& list) {
    if (int32_t r = Ready()) return r;
    const int32_t n = s_.terminalNumber;
    if (int32_t r = Status(t_->LoadOperationLog(n))) return r;
    std::vector<int32_t> values;
    int32_t code = 0;
    const bool called = t_->ReadOperationLog(n, values, code);
    // As with the other lists, a log that breaks off is refused whole and list is left unset.
    if (int32_t r = ListEnd(called, code, values.size() / link::kLogFields)) return r;
    list = std::make_unique<link::VectorRecordSource>(std::move(values), link::kLogFields);
    return 0;
}

int32_t ControlBackend::ClearOperationLog() {
    if (int32_t r = Ready()) return r;
    return Status(t_->ClearOperationLog(s_.terminalNumber));
}

int32_t ControlBackend::SetClock(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                 int32_t second) {
    if (int32_t r = Ready()) return r;
    return Status(t_->SetClock(s_.terminalNumber, year, month, day, hour, minute, second));
}

} // namespace orv::bridge
