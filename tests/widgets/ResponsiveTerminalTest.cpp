// The terminal driver on a worker thread of its own: every call reaches the
// driver unchanged and blocks the caller as before, while the window thread's
// timers and painting go on.
#include "KeepWindowsAlive.h"
#include "ResponsiveTerminal.h"
#include "ScriptedTerminal.h"
#include "TerminalControlProxy.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace orv {
namespace {

using test::ScriptedTerminal;

// A scripted driver that tells which thread made it, ran its calls and
// destroyed it.
struct ThreadWatch {
    QThread* created = nullptr;
    QList<QThread*> calls;
    QThread* destroyed = nullptr;
};

class WatchedTerminal : public ScriptedTerminal {
public:
    explicit WatchedTerminal(ThreadWatch& watch) : watch_(watch) {
        watch_.created = QThread::currentThread();
        onCall = [this](const QString&) { watch_.calls << QThread::currentThread(); };
    }
    ~WatchedTerminal() override { watch_.destroyed = QThread::currentThread(); }

private:
    ThreadWatch& watch_;
};

// The same session against a driver, wrapped or not; every output that comes
// back is kept as text.
QStringList session(TerminalControl& t) {
    QStringList out;
    auto b = [](bool v) { return QString(v ? "true" : "false"); };
    t.SetNetworkTarget("127.0.0.1", 5005, 0);
    out << b(t.OpenConnection(1)) << b(t.SetTerminalEnabled(1, 0)) << b(t.LoadPunchRecords(1));
    int32_t i2 = 0, user = 0, i4 = 0, i5 = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0;
    while (t.ReadPunchRecord(1, i2, user, i4, i5, y, mo, d, h, mi))
        out << QString("punch %1 %2-%3-%4 %5:%6").arg(user).arg(y).arg(mo).arg(d).arg(h).arg(mi);
    int32_t code = -1;
    t.ReadErrorCode(code);
    out << QString("code %1").arg(code) << b(t.FinishPunchCollection(1));
    const RecordData data{1, -2, 70000};
    out << b(t.WriteEnrolledRecord(1, 9, 0, kKindFingerprint, 3, data, 0));
    int32_t finger = 0, value = 0;
    RecordData back;
    out << b(t.ReadEnrolledRecord(1, 9, 0, kKindFingerprint, finger, back, value));
    out << QString("finger %1 size %2 last %3").arg(finger).arg(back.size()).arg(back.empty() ? 0 : back.back());
    out << b(t.SetUserMessage(1, 1, 9, 0, QString::fromUtf8("Olá"))) << b(t.SetClock(1, 2026, 3, 5, 14, 7, 0));
    out << b(t.DeleteEnrolledRecord(1, 9, 0, kKindFingerprint)) << b(t.SetTerminalEnabled(1, -1));
    // The rest of the operations, each argument a value of its own.
    t.SerialPortNumber(4);
    t.SerialBaudRate(115200);
    out << b(t.WriteEnrolledRecord(1, 11, 2, kKindNumeric, 5, {}, 11)) << b(t.LoadUserList(1));
    int32_t u = 0, aux = 0, kind = 0, x1 = 0, x2 = 0;
    while (t.ReadUserListEntry(1, u, aux, kind, x1, x2)) out << QString("user %1 %2 %3").arg(u).arg(aux).arg(kind);
    out << b(t.SetUserEnabled(1, 11, 2, kKindNumeric, 0)) << b(t.SetStandardMessage(1, 1, "Bom dia"));
    out << b(t.LoadOperationLog(1));
    int32_t l[12] = {};
    while (t.ReadOperationLogEntry(1, l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8], l[9], l[10], l[11]))
        out << QString("log %1 %2 %3 %4-%5-%6 %7:%8")
                   .arg(l[1])
                   .arg(l[3])
                   .arg(l[5])
                   .arg(l[7])
                   .arg(l[8])
                   .arg(l[9])
                   .arg(l[10])
                   .arg(l[11]);
    out << b(t.ClearOperationLog(1)) << b(t.FormatTerminal(1));
    t.CloseConnection();
    return out;
}

void script(ScriptedTerminal& t) {
    t.punches = {{7, 2026, 3, 5, 14, 7}, {8, 2026, 3, 5, 14, 9}};
    t.fail("SetClock", ERR_NON_CARRYOUT);
    t.logEntries = {{3, 9, 4, 2026, 3, 5, 14, 7}, {3, 10, 12, 2026, 3, 6, 8, 1}};
}

TEST(TerminalControlProxy, PassesEveryCallOnUnchangedWithItsResults) {
    ScriptedTerminal direct;
    script(direct);
    const QStringList expected = session(direct);
    ScriptedTerminal inner;
    script(inner);
    TerminalControlProxy proxy(inner);
    EXPECT_EQ(session(proxy), expected);
    EXPECT_EQ(inner.calls, direct.calls);
    EXPECT_EQ(inner.clock, direct.clock);
    // The session tries every operation of the table.
    const QStringList made = inner.ops();
    for (const ops::Operation& op : ops::kOperations)
        EXPECT_TRUE(made.contains(QString::fromLatin1(op.name.data(), qsizetype(op.name.size())))) << op.name;
}

TEST(ResponsiveTerminal, CallsReachTheDriverUnchangedWithTheirResults) {
    ThreadWatch directWatch, wrappedWatch;
    WatchedTerminal direct(directWatch);
    script(direct);
    const QStringList expected = session(direct);

    WatchedTerminal* inner = nullptr;
    {
        ResponsiveTerminal wrapped([&] {
            auto t = std::make_unique<WatchedTerminal>(wrappedWatch);
            script(*t);
            inner = t.get();
            return std::unique_ptr<TerminalControl>(std::move(t));
        });
        EXPECT_EQ(session(wrapped), expected);
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->calls, direct.calls);
        EXPECT_EQ(inner->clock, direct.clock);

        // Made, used and destroyed on the worker: its sockets belong there.
        QThread* worker = wrapped.workerThread();
        EXPECT_NE(worker, QThread::currentThread());
        EXPECT_EQ(wrappedWatch.created, worker);
        ASSERT_FALSE(wrappedWatch.calls.isEmpty());
        for (QThread* t : wrappedWatch.calls) EXPECT_EQ(t, worker);
    }
    ASSERT_NE(wrappedWatch.destroyed, nullptr);
    EXPECT_NE(wrappedWatch.destroyed, QThread::currentThread());
}

TEST(ResponsiveTerminal, TheWindowThreadRunsItsTimersWhileACallBlocks) {
    ResponsiveTerminal wrapped([] {
        auto t = std::make_unique<ScriptedTerminal>();
        t->onCall = [](const QString& op) {
            if (op == "OpenConnection") QThread::msleep(400);
        };
        return std::unique_ptr<TerminalControl>(std::move(t));
    });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    EXPECT_TRUE(wrapped.OpenConnection(1));
    timer.stop();
    // A 400 ms call with a 20 ms timer: blocked, it would have ticked at most once.
    EXPECT_GE(ticks, 8);
    EXPECT_TRUE(wrapped.SetTerminalEnabled(1, 0));
}

// A handler that runs while a call waits and calls the terminal itself is
// refused at once, instead of waiting for a worker that is busy with the call
// it interrupted.
TEST(ResponsiveTerminal, ACallFromAHandlerDuringACallIsRefused) {
    ScriptedTerminal* inner = nullptr;
    ResponsiveTerminal wrapped([&] {
        auto t = std::make_unique<ScriptedTerminal>();
        t->onCall = [](const QString& op) {
            if (op == "OpenConnection") QThread::msleep(200);
        };
        inner = t.get();
        return std::unique_ptr<TerminalControl>(std::move(t));
    });
    int refused = 0;
    QTimer::singleShot(20, [&] {
        try {
            wrapped.SetTerminalEnabled(1, 0);
        } catch (const std::logic_error&) {
            ++refused;
        }
    });
    EXPECT_TRUE(wrapped.OpenConnection(1));
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(inner->ops(), QStringList{"OpenConnection"});
    EXPECT_TRUE(wrapped.SetTerminalEnabled(1, 0));
}

TEST(ResponsiveTerminal, WhatTheDriverThrowsReachesTheCaller) {
    ResponsiveTerminal wrapped([] {
        auto t = std::make_unique<ScriptedTerminal>();
        t->onCall = [](const QString& op) {
            if (op == "LoadPunchRecords") throw std::runtime_error("link gone");
        };
        return std::unique_ptr<TerminalControl>(std::move(t));
    });
    EXPECT_TRUE(wrapped.OpenConnection(1));
    try {
        wrapped.LoadPunchRecords(1);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "link gone");
    }
    // The next call works as before.
    EXPECT_TRUE(wrapped.SetTerminalEnabled(1, -1));

    ResponsiveTerminal notMade([]() -> std::unique_ptr<TerminalControl> { throw std::runtime_error("no driver"); });
    EXPECT_THROW(notMade.OpenConnection(1), std::runtime_error);
}

// A driver that tells on which thread its failure was asked for and its
// listener set.
class FailingTerminal : public ScriptedTerminal {
public:
    mutable QThread* askedOn = nullptr;
    QThread* listenerSetOn = nullptr;
    LinkFailure LastFailure() const override {
        askedOn = QThread::currentThread();
        return ScriptedTerminal::LastFailure();
    }
    void SetProgressListener(ProgressListener listener) override {
        listenerSetOn = QThread::currentThread();
        ScriptedTerminal::SetProgressListener(std::move(listener));
    }
};

TEST(ResponsiveTerminal, TheFailureIsAskedOfTheDriverOnItsThread) {
    FailingTerminal* inner = nullptr;
    ResponsiveTerminal wrapped([&] {
        auto t = std::make_unique<FailingTerminal>();
        t->failOnLink("LoadPunchRecords", ERR_READ_FAIL,
                      {LinkFailure::Silent, TerminalControl::OpLoadPunchRecords, 4321, 15000});
        inner = t.get();
        return std::unique_ptr<TerminalControl>(std::move(t));
    });
    EXPECT_EQ(wrapped.LastFailure().kind, LinkFailure::None);
    EXPECT_FALSE(wrapped.LoadPunchRecords(1));
    const LinkFailure failure = wrapped.LastFailure();
    EXPECT_EQ(failure.kind, LinkFailure::Silent);
    EXPECT_EQ(failure.op, TerminalControl::OpLoadPunchRecords);
    EXPECT_EQ(failure.records, 4321u);
    EXPECT_EQ(failure.limitMs, 15000);
    EXPECT_EQ(inner->askedOn, wrapped.workerThread());
    // Asking is no call of the terminal's.
    EXPECT_EQ(inner->ops(), QStringList{"LoadPunchRecords"});
}

struct Report {
    QThread* thread;
    int32_t op;
    uint64_t records;
    bool duringCall;
};

// The driver reports from its thread while a call goes on; the program hears
// it on its own thread while it waits, and never once the call is back.
TEST(ResponsiveTerminal, ProgressReachesTheCallersThreadWhileTheCallWaits) {
    FailingTerminal* inner = nullptr;
    ResponsiveTerminal wrapped([&] {
        auto t = std::make_unique<FailingTerminal>();
        inner = t.get();
        t->onCall = [t = t.get()](const QString& op) {
            if (op == "SetClock") {
                // A report right before a quick return belongs to no wait.
                t->progress(TerminalControl::OpSetClock, 999);
            } else if (op == "LoadPunchRecords") {
                for (uint64_t records : {100, 250, 400}) {
                    t->progress(TerminalControl::OpLoadPunchRecords, records);
                    QThread::msleep(60);
                }
            } else if (op == "OpenConnection") {
                QThread::msleep(100);
            }
        };
        return std::unique_ptr<TerminalControl>(std::move(t));
    });
    QList<Report> reports;
    bool inCall = false;
    wrapped.SetProgressListener([&](int32_t op, uint64_t records) {
        reports.append({QThread::currentThread(), op, records, inCall});
    });
    EXPECT_EQ(inner->listenerSetOn, wrapped.workerThread());

    EXPECT_TRUE(wrapped.SetClock(1, 2026, 3, 5, 14, 7, 0));
    inCall = true;
    EXPECT_TRUE(wrapped.OpenConnection(1));
    EXPECT_TRUE(reports.isEmpty()) << "a report of an earlier call came during a later one";
    EXPECT_TRUE(wrapped.LoadPunchRecords(1));
    inCall = false;
    QTest::qWait(100);

    ASSERT_GE(reports.size(), 2);
    EXPECT_EQ(reports.last().records, 400u);
    for (qsizetype i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].thread, QThread::currentThread());
        EXPECT_EQ(reports[i].op, TerminalControl::OpLoadPunchRecords);
        EXPECT_TRUE(reports[i].duringCall);
        if (i > 0) {
            EXPECT_GT(reports[i].records, reports[i - 1].records);
        }
    }

    // An empty listener stops them.
    reports.clear();
    wrapped.SetProgressListener({});
    inCall = true;
    EXPECT_TRUE(wrapped.LoadPunchRecords(1));
    EXPECT_TRUE(reports.isEmpty());
}

TEST(ResponsiveTerminal, WithoutADisplayTheDriverIsUsedDirectly) {
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    ScriptedTerminal* made = nullptr;
    auto t = KeepWindowsAlive([&] {
        auto s = std::make_unique<ScriptedTerminal>();
        made = s.get();
        return std::unique_ptr<TerminalControl>(std::move(s));
    });
    EXPECT_EQ(t.get(), made);
}

} // namespace
} // namespace orv
