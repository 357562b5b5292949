// The control's own time for a collection, with nothing in between: the
// same dispatch core the bridge uses, in this process, over the terminal the
// strict test control keeps (ORV_TESTCONTROL_STATE). Nothing is marked
// collected, so the bridge can be timed over the very same records next.
//   control_time [--number N]
#include "DispatchTerminal.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace orv::dispatch;

namespace {

double MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

int main(int argc, char** argv) {
    int32_t n = 1;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--number")) n = int32_t(std::atoi(argv[i + 1]));
    DispatchTerminal t(ControlOptions{});
    std::string why;
    if (!t.Create(why)) {
        std::fprintf(stderr, "control_time: %s\n", why.c_str());
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    t.SerialPortNumber(1);
    t.SerialBaudRate(115200);
    if (!t.OpenConnection(n)) {
        std::fprintf(stderr, "control_time: OpenConnection failed\n");
        return 1;
    }
    const double open = MsSince(start);
    start = std::chrono::steady_clock::now();
    std::vector<int32_t> values;
    int32_t end = 0;
    if (!t.LoadPunchRecords(n)) {
        std::fprintf(stderr, "control_time: LoadPunchRecords failed\n");
        return 1;
    }
    if (!t.ReadPunchList(n, values, end)) {
        std::fprintf(stderr, "control_time: the list could not be read\n");
        return 1;
    }
    const double list = MsSince(start);
    t.CloseConnection();
    std::printf("control: %zu punches, open %.1f ms, load and list %.1f ms\n", values.size() / 9, open, list);
    return 0;
}
