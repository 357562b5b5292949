#pragma once
// The terminal's operations of the link served from the maker's control: one
// control per PC session, created when the session starts and let go when it
// ends, so a control that hung in one session never blocks the next.
#include "DispatchTerminal.h"
#include "LinkServer.h"
#include "Settings.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv::bridge {

class ControlBackend final : public link::TerminalBackend {
public:
    ControlBackend(Section settings, std::function<void(const std::string&)> log);
    ~ControlBackend() override;

    void sessionStarted() override;
    void sessionEnded() override;

    // The bridge is stopping: a call in progress is no longer waited for.
    // Safe from any thread.
    void stop();
    // Waits for the controls still inside a call of an ended session, each up
    // to its own limit and at most `maxWaitMs` in all, so their terminals are
    // enabled again; logs those that never returned. False when one is left.
    bool finish(unsigned maxWaitMs);

    int32_t SetTerminalEnabled(int32_t flag) override;
    int32_t LoadPunchRecords(std::unique_ptr<link::RecordSource>& list) override;
    int32_t FinishPunchCollection(uint32_t handedOut) override;
    int32_t LoadUserList(std::unique_ptr<link::RecordSource>& list) override;
    int32_t ReadEnrolledRecord(int32_t user, int32_t aux, int32_t kind, int32_t& finger, std::vector<int32_t>& data,
                               int32_t& value) override;
    int32_t WriteEnrolledRecord(int32_t user, int32_t aux, int32_t kind, int32_t finger,
                                const std::vector<int32_t>& data, int32_t value) override;
    int32_t DeleteEnrolledRecord(int32_t user, int32_t aux, int32_t kind) override;
    int32_t SetUserEnabled(int32_t user, int32_t aux, int32_t kind, int32_t flag) override;
    int32_t SetUserMessage(int32_t flag, int32_t user, int32_t aux, const std::string& text) override;
    int32_t SetStandardMessage(int32_t flag, const std::string& text) override;
    int32_t FormatTerminal() override;
    int32_t LoadOperationLog(std::unique_ptr<link::RecordSource>& list) override;
    int32_t ClearOperationLog() override;
    int32_t SetClock(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) override;

private:
    // 0 after a success, otherwise the control's own code (never 0).
    int32_t Status(bool ok);
    // The session's control, or the code its creation or connection failed with.
    int32_t Ready();
    // 0 when a list read to its end simply ended, otherwise the code it broke off with.
    int32_t ListEnd(bool called, int32_t code, size_t records);
    // While a call of the control runs: signs of life to the PC, progress in
    // the run log now and then; false once nobody waits for the answer.
    bool Progress(int32_t op, uint64_t records, unsigned elapsedMs);
    // Controls of ended sessions that returned meanwhile are let go.
    void DropReturned();

    Section s_;
    std::function<void(const std::string&)> log_;
    std::unique_ptr<dispatch::DispatchTerminal> t_;
    // Controls of ended sessions still inside a call; each puts its session
    // right (the terminal enabled again) when that call returns.
    std::vector<std::unique_ptr<dispatch::DispatchTerminal>> stuck_;
    std::atomic<bool> stopping_{false};
    unsigned progressLogged_ = 0;
    unsigned lastElapsed_ = 0;
    int32_t openStatus_ = 0;
    bool disabled_ = false;
    // The punch list the PC was sent last, until its Finish.
    bool punchListOpen_ = false;
    size_t punchListSize_ = 0;
};

} // namespace orv::bridge
