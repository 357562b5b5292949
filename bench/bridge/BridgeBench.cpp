// One client of the terminal link, timing what the bridge adds:
//   bridge_bench roundtrip --port P [--number N] [--password W] [--count C]
//       C requests that reach the terminal's side and back (SetTerminalEnabled -1)
//   bridge_bench collect --port P [--number N] [--password W]
//       open, Load, read every punch, Finish, close; the times of each part
#include "TerminalLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace orv;

namespace {

// The code is read before the message is printed, from the link whose call just failed. std::exit
// does not unwind main, so the link's destructor and CloseConnection do not run on this path.
[[noreturn]] void Die(const char* what, TerminalControl& t) {
    int32_t code = 0;
    t.ReadErrorCode(code);
    std::fprintf(stderr, "bridge_bench: %s failed, code %d\n", what, int(code));
    std::exit(1);
}

// Gives the word after the first occurrence of the name, or the fallback when the name is absent
// or stands last. Text that is not a number becomes 0, so "--port abc" gives port 0 and main
// prints the usage.
int Arg(const QStringList& a, const QString& name, int fallback) {
    const int i = a.indexOf(name);
    return i >= 0 && i + 1 < a.size() ? a.at(i + 1).toInt() : fallback;
}

double Ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const QString mode = a.value(1);
    const int port = Arg(a, "--port", 0), n = Arg(a, "--number", 1), password = Arg(a, "--password", 0);
    if ((mode != "roundtrip" && mode != "collect") || port <= 0) {
        std::fprintf(stderr,
                     "usage: bridge_bench roundtrip|collect --port P [--number N] [--password W] [--count C]\n");
        return 2;
    }
    auto t = CreateTerminalLink();
    QElapsedTimer timer;
    // Started once the link exists, so the open time covers setting the target and connecting but
    // not making the link.
    timer.start();
    t->SetNetworkTarget("127.0.0.1", port, password);
    if (!t->OpenConnection(n)) Die("OpenConnection", *t);
    const double open = Ms(timer);
    if (mode == "roundtrip") {
        const int count = Arg(a, "--count", 1000);
        std::vector<double> us;
        for (int i = 0; i < count; ++i) {
            // Restarting drops the time gathered so far, so each sample holds one request and its
            // answer. The open time is already saved in its own variable.
            timer.start();
            if (!t->SetTerminalEnabled(n, -1)) Die("SetTerminalEnabled", *t);
            us.push_back(double(timer.nsecsElapsed()) / 1e3);
        }
        // The figures below are picked by position, which needs ascending order: of 1000 samples
        // the median is element 500 and the 90th percentile element 900.
        std::sort(us.begin(), us.end());
        std::printf("roundtrip: open %.1f ms, %d requests, min %.1f us, median %.1f us, 90th percentile %.1f us\n",
                    open, count, us.front(), us[us.size() / 2], us[us.size() * 9 / 10]);
    } else {
        // The timer restarts for each part, so the printed total is the sum of the four parts and
        // not a separate measurement.
        timer.start();
        if (!t->LoadPunchRecords(n)) Die("LoadPunchRecords", *t);
        const double load = Ms(timer);
        timer.start();
        size_t records = 0;
        int32_t i2, u, i4, i5, y, mo, d, h, mi;
        while (t->ReadPunchRecord(n, i2, u, i4, i5, y, mo, d, h, mi)) ++records;
        const double read = Ms(timer);
        timer.start();
        if (!t->FinishPunchCollection(n)) Die("FinishPunchCollection", *t);
        const double finish = Ms(timer);
        std::printf("collect: %zu punches, open %.1f ms, load %.1f ms, reads %.1f ms, finish %.1f ms, total %.1f ms\n",
                    records, open, load, read, finish, open + load + read + finish);
    }
    t->CloseConnection();
    return 0;
}
