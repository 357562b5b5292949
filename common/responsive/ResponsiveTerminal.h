#pragma once
// Keeps the windows painted while a terminal call blocks: the driver lives on
// a worker thread of its own and each call waits there, while the window
// thread goes on painting (the wait dialog's globe keeps turning). Clicks and
// keys made meanwhile are dropped, as a busy window ignores them, so no
// handler of the program runs in the middle of one of its own calls; to the
// program each call still blocks. Qt Core only: whether a program wraps its
// driver (it has a display to paint on) is KeepWindowsAlive's choice.
#include "TerminalControl.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

class QThread;

namespace orv {

using TerminalFactory = std::function<std::unique_ptr<TerminalControl>()>;

class ResponsiveTerminal final : public TerminalControl {
public:
    // Runs `factory` on the worker thread: the driver and what it owns (its
    // sockets) belong to that thread. The factory must not return nullptr.
    explicit ResponsiveTerminal(TerminalFactory factory);
    // Destroys the driver on its thread, then ends the thread.
    ~ResponsiveTerminal() override;
    ResponsiveTerminal(const ResponsiveTerminal&) = delete;
    ResponsiveTerminal& operator=(const ResponsiveTerminal&) = delete;

    // Each call runs on the worker and returns what the driver gave.
    ORV_TERMINAL_DECLARE(override)
    // Asked of the driver on its thread, as any call.
    LinkFailure LastFailure() const override;
    // `listener` runs on the calling (window) thread, while a call waits and
    // the driver reports progress; never after that call returned. It must
    // not call the terminal.
    void SetProgressListener(ProgressListener listener) override;

    // The thread the driver lives on (tests).
    QThread* workerThread() const { return thread_.get(); }

private:
    // A call to run on the worker, without a copy or an allocation.
    struct Job {
        void (*invoke)(void* op, TerminalControl& driver);
        void* op;
    };
    // Runs `job` on the worker and returns when it is done; an exception it
    // threw is thrown again here.
    void run(Job job);
    // Back to idle after a call; what the driver threw, if anything.
    std::exception_ptr finishCall();
    template <class Fn>
    std::invoke_result_t<Fn&, TerminalControl&> call(Fn op);
    void workerLoop(const TerminalFactory& factory);

    // The driver's latest progress, handed from its thread to the caller's.
    struct Progress {
        std::mutex mutex;
        std::atomic<uint64_t> serial{0}; // grows with every report
        int32_t op = 0;
        uint64_t records = 0;
    };
    // Hands a report that came since `seen` to the listener.
    void deliverProgress(uint64_t& seen);

    enum State : int { Idle, Posted, Done };
    std::unique_ptr<TerminalControl> inner_; // touched only on the worker
    std::unique_ptr<QThread> thread_;
    std::mutex mutex_;
    std::condition_variable wakeWorker_;
    std::condition_variable wakeCaller_;
    std::atomic<int> state_{Idle};
    std::atomic<bool> stop_{false};
    Job job_{};
    std::exception_ptr failure_;
    const std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
    ProgressListener listener_; // touched only on the calling thread
};

} // namespace orv
