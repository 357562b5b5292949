#pragma once
// Runs a program of a host folder the way the host does and watches it: how
// long it took and the peak of its resident memory.
#include "HostFolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

namespace orv::test {

struct WatchedRun {
    int exitCode = -1;
    bool finished = false;
    double seconds = 0;
    qint64 peakKb = 0; // VmHWM
    QByteArray err;
};

// The high-water mark of a process's resident memory, in kB; 0 when gone.
inline qint64 PeakResidentKb(qint64 pid) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

inline WatchedRun RunWatched(const HostFolder& host, const QString& program, const QStringList& args,
                             QProcessEnvironment env, int killAfterMs) {
    WatchedRun r;
    QProcess p;
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(host.programs());
    QElapsedTimer clock;
    clock.start();
    p.start(host.programs() + "/" + program, args);
    if (!p.waitForStarted(10000)) return r;
    const qint64 pid = p.processId();
    while (!p.waitForFinished(5)) {
        r.peakKb = std::max(r.peakKb, PeakResidentKb(pid));
        if (clock.elapsed() > killAfterMs) {
            p.kill();
            p.waitForFinished(5000);
            r.seconds = double(clock.elapsed()) / 1000;
            r.err = p.readAllStandardError();
            return r;
        }
    }
    r.seconds = double(clock.elapsed()) / 1000;
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.exitCode = p.exitCode();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace orv::test
