#include "ResponsiveTerminal.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace orv {

namespace {
using Clock = std::chrono::steady_clock;

// A long loop's calls follow one another within microseconds: both sides
// spin that long before they sleep, so a call costs no thread wake-ups.
constexpr auto kWorkerSpin = std::chrono::microseconds(200);
constexpr auto kCallerSpin = std::chrono::milliseconds(2);
// While a call blocks longer, the window thread paints this often at least.
constexpr auto kPaintInterval = std::chrono::milliseconds(10);

// What a person does to the windows while a call blocks: clicks, keys, the
// wheel, drags and the window manager's close. Dropped, so that no handler of
// the program runs in the middle of one of its own calls and nothing piles up
// to run after it; the program's own events pass.
class UserInputFilter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (!event->spontaneous()) return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
        case QEvent::Close: return true;
        default: return false;
        }
    }
};

template <class Pred>
bool spinUntil(Pred done, Clock::duration limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until) return false;
        std::this_thread::yield();
    }
    return true;
}
} // namespace

ResponsiveTerminal::ResponsiveTerminal(TerminalFactory factory) {
    thread_.reset(QThread::create([this, factory = std::move(factory)] { workerLoop(factory); }));
    thread_->setObjectName("terminal");
    thread_->start();
}

ResponsiveTerminal::~ResponsiveTerminal() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wakeWorker_.notify_one();
    // The worker is idle here (every call returns before the next one starts):
    // it only destroys the driver, which never waits for this thread.
    thread_->wait();
}

void ResponsiveTerminal::workerLoop(const TerminalFactory& factory) {
    std::exception_ptr notCreated;
    try {
        inner_ = factory();
    } catch (...) {
        notCreated = std::current_exception();
    }
    for (;;) {
        spinUntil([this] { return state_.load() == Posted || stop_.load(); }, kWorkerSpin);
        std::unique_lock lock(mutex_);
        wakeWorker_.wait(lock, [this] { return state_.load() == Posted || stop_.load(); });
        if (state_.load() != Posted) break;
        const Job job = job_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            if (notCreated) std::rethrow_exception(notCreated);
            if (!inner_) throw std::runtime_error("the terminal driver could not be created");
            job.invoke(job.op, *inner_);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        failure_ = failure;
        state_ = Done;
        lock.unlock();
        wakeCaller_.notify_one();
    }
    inner_.reset();
}

void ResponsiveTerminal::run(Job job) {
    // A handler that ran while a call waited and called the terminal itself
    // would wait for the worker forever: say so instead.
    if (state_.load() != Idle) throw std::logic_error("a terminal call was made while another one was running");
    // Reports from before this call are not its progress.
    uint64_t seenProgress = progress_->serial.load();
    {
        std::lock_guard lock(mutex_);
        job_ = job;
        failure_ = nullptr;
        state_ = Posted;
    }
    wakeWorker_.notify_one();
    const auto done = [this] { return state_.load() == Done; };
    if (!spinUntil(done, kCallerSpin)) {

        UserInputFilter noInput;
        QCoreApplication* app = QCoreApplication::instance();
        if (app) app->installEventFilter(&noInput);
        // What an event handler throws meanwhile waits for the call: the
        // worker still uses the caller's arguments.
        std::exception_ptr handlerFailure;
        std::unique_lock lock(mutex_);
        while (!done()) {
            lock.unlock();
            // Progress first, so that it is painted with the rest; then
            // paint, timers (the globe), window-system housekeeping.
            try {
                if (listener_) deliverProgress(seenProgress);
                if (app) QCoreApplication::processEvents();
            } catch (...) {
                if (!handlerFailure) handlerFailure = std::current_exception();
            }
            lock.lock();
            wakeCaller_.wait_for(lock, kPaintInterval, done);
        }
        lock.unlock();
        if (app) app->removeEventFilter(&noInput);
        if (handlerFailure) {
            finishCall();
            std::rethrow_exception(handlerFailure);
        }
    }
    if (const std::exception_ptr failure = finishCall()) std::rethrow_exception(failure);
}

void ResponsiveTerminal::deliverProgress(uint64_t& seen) {
    int32_t op = 0;
    uint64_t records = 0;
    {
        if (progress_->serial.load() == seen) return;
        std::lock_guard lock(progress_->mutex);
        seen = progress_->serial.load();
        op = progress_->op;
        records = progress_->records;
    }
    listener_(op, records);
}

std::exception_ptr ResponsiveTerminal::finishCall() {
    std::lock_guard lock(mutex_);
    state_ = Idle;
    return std::exchange(failure_, nullptr);
}

template <class Fn>
std::invoke_result_t<Fn&, TerminalControl&> ResponsiveTerminal::call(Fn op) {
    using Result = std::invoke_result_t<Fn&, TerminalControl&>;
    if constexpr (std::is_void_v<Result>) {
        run({[](void* o, TerminalControl& t) { (*static_cast<Fn*>(o))(t); }, &op});
    } else {
        Result result{};
        auto bound = [&](TerminalControl& t) { result = op(t); };
        run({[](void* o, TerminalControl& t) { (*static_cast<decltype(bound)*>(o))(t); }, &bound});
        return result;
    }
}

#define ORV_RESPONSIVE_CALL(P, id, Name, kind, result, wire, list, ...)                                                \
    ORV_OP_RESULT(result) ResponsiveTerminal::Name(ORV_OP_PARAMS(__VA_ARGS__)) {                                       \
        return call([&](TerminalControl& t) { return t.Name(ORV_OP_NAMES(__VA_ARGS__)); });                            \
    }
ORV_TERMINAL_SIGNATURES(ORV_RESPONSIVE_CALL, ~)
#undef ORV_RESPONSIVE_CALL

LinkFailure ResponsiveTerminal::LastFailure() const {
    // Reading it is a call like any other: the driver may be writing it on
    // its own thread. Nothing of this object's own changes.
    return const_cast<ResponsiveTerminal*>(this)->call([](TerminalControl& t) { return t.LastFailure(); });
}

void ResponsiveTerminal::SetProgressListener(ProgressListener listener) {
    listener_ = std::move(listener);
    ProgressListener relay;
    if (listener_) {
        // Called on the driver's (or its control's) thread: only the latest
        // report is kept, for the caller to pick up while it waits.
        relay = [progress = progress_](int32_t op, uint64_t records) {
            std::lock_guard lock(progress->mutex);
            progress->op = op;
            progress->records = records;
            ++progress->serial;
        };
    }
    call([&](TerminalControl& t) { t.SetProgressListener(std::move(relay)); });
}

} // namespace orv
