// orvbridge: serves the terminal link from the maker's control, so that the
// programs on any PC reach a real terminal through the Windows PC beside it.
#include "ControlBackend.h"
#include "LinkServer.h"
#include "Net.h"
#include "OrvVersion.h"
#include "Settings.h"

#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <share.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The build's bitness decides which controls it can load: say it.
constexpr const char* kBits = sizeof(void*) == 8 ? "64-bit" : "32-bit";

// Everything an administrator needs with nothing but the program at hand.
const char kHelp[] = "usage: orvbridge [--settings FILE] [--log FILE]\n"
                     "       orvbridge --version\n"
                     "\n"
                     "orvbridge %s: plays a real terminal's side of the Orv terminal link and\n"
                     "forwards every operation to the terminal maker's control (ProgID\n"
                     "SB100PCLib.SB100PC) on this PC, so the Orv programs on any PC reach the\n"
                     "terminal through it. This build loads only a control registered for %s\n"
                     "programs; the maker's controls of this age are 32-bit, and so is the\n"
                     "orvbridge.exe of the Orv suite's zip and installer.\n"
                     "\n"
                     "  --settings FILE  the settings file (default orvbridge.ini beside the program);\n"
                     "                   - reads them from standard input up to a line [end], and\n"
                     "                   the bridge then stops when its standard input closes\n"
                     "  --log FILE       the run log (default orvbridge.log beside the settings file)\n"
                     "  --version        the version\n"
                     "  --help           this text\n"
                     "\n"
                     "The settings file has one section per port to listen on, the terminal\n"
                     "behind it; \";\" or \"#\" starts a comment:\n"
                     "  [5005]                   the port ([0]: one the system picks)\n"
                     "  Password=2718            a number; line 6 of the PCs' Config###.cfg\n"
                     "  TerminalNumber=5         line 1 of the PCs' Config###.cfg\n"
                     "  Transport=serial         serial (SerialPort=1 for COM1, BitRate=9600) or tcp\n"
                     "                           (TerminalAddress=, TerminalPort=, TerminalPassword=)\n"
                     "  ListenAddress=0.0.0.0    optional, as are ProgID=, LicenceKey=,\n"
                     "                           CallTimeoutMs=9000 and ListEndCodes=0,6\n"
                     "A PC's Config###.cfg then holds, line by line: the section's TerminalNumber,\n"
                     "1 (TCP/IP), this PC's address, any bit-rate index (4), the section's port\n"
                     "and its Password. Keep the settings file readable only by the account that\n"
                     "runs the bridge: it holds passwords.\n"
                     "\n"
                     "Prints \"listening tcp ADDRESS:PORT\" for each section once it serves; ends\n"
                     "cleanly on Ctrl+C, Ctrl+Break or a closed console, enabling again a\n"
                     "terminal a PC left disabled. Exit status 0 after a clean stop, 1 when a\n"
                     "port cannot be served, 2 for bad settings, 3 when it stopped while a\n"
                     "control had not returned (the log says which terminal stays disabled).\n"
                     "Starting it with Windows (a scheduled task) or under wine on Linux (a\n"
                     "systemd unit): orvbridge.txt, shipped beside it.\n";

void PrintHelp(FILE* to) { std::fprintf(to, kHelp, kBits, kBits); }

// A length of -1 makes n count the terminator, so the string is made one shorter: "ab" gives n = 3
// and two characters, and the third byte written falls on the string's own terminator. A failed
// conversion gives an empty string.
std::string Narrow(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    return s;
}

// Keeps the separator with the folder, so C:\orv\bridge.exe and orvbridge.ini give
// C:\orv\orvbridge.ini. A path without a separator gives the bare file name, which the system
// looks up in the current directory.
std::wstring Beside(const std::wstring& file, const wchar_t* name) {
    const size_t slash = file.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : file.substr(0, slash + 1)) + name;
}

// One line a message, each written through at once, so the log survives a
// bridge that is killed.
class RunLog {
public:
    explicit RunLog(std::wstring path) : path_(std::move(path)) {}
    ~RunLog() {
        if (file_) std::fclose(file_);
    }
    // The servers share this log from their own threads, so the mutex covers opening and writing
    // and keeps each line whole.
    void write(const std::string& where, const std::string& text) {
        SYSTEMTIME t;
        GetLocalTime(&t);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth, t.wDay, t.wHour,
                      t.wMinute, t.wSecond, t.wMilliseconds);
        std::string line = stamp + (where.empty() ? "" : "[" + where + "] ") + text + "\r\n";
        std::lock_guard<std::mutex> lock(mutex_);
        // Opened on the first message and tried again on each later one while that fails; messages
        // are dropped meanwhile and the bridge goes on. Sharing is not denied, so others can read
        // the log while it grows. Binary mode is why the line carries its own CR and LF.
        if (!file_) file_ = _wfsopen(path_.c_str(), L"ab", _SH_DENYNO);
        if (!file_) return;
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fflush(file_);
    }

private:
    std::wstring path_;
    std::mutex mutex_;
    FILE* file_ = nullptr;
};

// Guards the two lists of raw pointers below. wmain fills them once every port listens and empties
// them before it destroys the objects, so a stop arriving early or late finds live objects or
// none.
std::mutex g_serversMutex;
std::vector<orv::link::LinkServer*> g_servers;
std::vector<orv::bridge::ControlBackend*> g_backends;
std::atomic<bool> g_stopping{false};
HANDLE g_finished = nullptr;

// Runs on the console handler's thread or on the thread watching standard input. Backends go
// first, so that a server thread waiting on a control gives up that wait and can then follow its
// server's stop. After wmain has emptied the lists it reaches nothing.
void StopServing() {
    g_stopping = true;
    std::lock_guard<std::mutex> lock(g_serversMutex);
    for (auto* b : g_backends) b->stop();
    for (auto* s : g_servers) s->stop();
}

// Windows calls this on a thread of its own. Returning TRUE keeps the default handler from ending
// the process, so after Ctrl+C wmain gets past its joins and cleans up by itself.
BOOL WINAPI OnConsole(DWORD event) {
    StopServing();
    // A closing console or a shutdown ends the process as soon as this
    // returns: let the sessions end first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_finished, 4000);
    return TRUE;
}

// Settings on standard input end at a line "[end]". A byte at a time, so
// nothing after it is taken from the pipe.
bool ReadSettingsFromInput(std::string& text) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    char c;
    DWORD got = 0;
    // Ends with false when the input closes or fails before the end line, or once the finished
    // lines reach 65536 bytes. The [end] line needs its own line break, because a line is compared
    // only when '\n' arrives.
    while (text.size() < 65536 && ReadFile(in, &c, 1, &got, nullptr) && got == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        // CR LF input would otherwise leave "[end]\r", which does not match.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "[end]") return true;
        text += line + "\n";
        line.clear();
    }
    return false;
}

// The program that started the bridge holds its standard input open for as
// long as it needs it: a closed input, or that program's end, stops the bridge.
void StopWhenInputCloses() {
    // The thread is detached because it may sit in ReadFile for as long as the bridge lives, and a
    // join would then block. Whatever arrives after the settings is read and thrown away; only the
    // end of the input counts.
    std::thread([] {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        char buf[64];
        DWORD got = 0;
        while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {}
        StopServing();
    }).detach();
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring settingsPath = Beside(self, L"orvbridge.ini");
    std::wstring logPath;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--help" || a == L"-h" || a == L"/?") {
            PrintHelp(stdout);
            return 0;
        }
        if (a == L"--version") {
            std::printf("orvbridge %s %s (%s)\n", ORV_VERSION, kBits, ORV_PRODUCT_NAME);
            return 0;
        }
        // An option given last without its value falls through to the unknown-argument exit.
        if ((a == L"--settings" || a == L"--log") && i + 1 < argc) {
            (a == L"--settings" ? settingsPath : logPath) = argv[++i];
            continue;
        }
        std::fprintf(stderr, "orvbridge: unknown argument %s\n", Narrow(a).c_str());
        PrintHelp(stderr);
        return 2;
    }
    const bool fromInput = settingsPath == L"-";
    // Worked out after the loop, so the order of the options does not matter. Settings from
    // standard input have no folder, so the log then goes beside the program.
    if (logPath.empty()) logPath = Beside(fromInput ? std::wstring(self) : settingsPath, L"orvbridge.log");
    RunLog log(logPath);

    std::vector<orv::bridge::Section> sections;
    std::string why;
    const std::string source = fromInput ? "standard input" : Narrow(settingsPath);
    bool read = false;
    if (fromInput) {
        std::string text;
        if (ReadSettingsFromInput(text))
            read = orv::bridge::ReadSettingsText(text, sections, why);
        else
            why = "no line [end] after the settings";
    } else {
        read = orv::bridge::ReadSettings(settingsPath, sections, why);
    }
    if (!read) {
        std::fprintf(stderr, "orvbridge: %s: %s\n", source.c_str(), why.c_str());
        log.write("", "bad settings in " + source + ": " + why);
        return 2;
    }
    if (!orv::link::net::Startup()) {
        std::fprintf(stderr, "orvbridge: the network cannot be used\n");
        return 1;
    }
    // Made before the handler is installed, since the handler waits on it. Manual reset keeps it
    // set once signalled.
    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // The server holds a reference to the backend, so it has to go first; members are destroyed in
    // reverse order, which gives that when a listen failure returns early. Both sit behind
    // pointers, so moving a Served into the vector leaves their addresses unchanged.
    struct Served {
        std::string name;
        std::unique_ptr<orv::bridge::ControlBackend> backend;
        std::unique_ptr<orv::link::LinkServer> server;
    };
    std::vector<Served> served;
    for (const auto& s : sections) {
        Served one;
        one.name = std::to_string(s.listenPort);
        RunLog* logp = &log;
        // A copy for the callbacks: `one` is moved away at the end of the round, while the log
        // lives until wmain returns.
        const std::string name = one.name;
        one.backend = std::make_unique<orv::bridge::ControlBackend>(
            s, [logp, name](const std::string& text) { logp->write(name, text); });
        orv::link::ServerOptions opt;
        opt.terminalNumber = uint32_t(s.terminalNumber);
        opt.password = s.password;
        opt.keepAliveMs = s.keepAliveMs;
        one.server = std::make_unique<orv::link::LinkServer>(*one.backend, opt);
        one.server->note = [logp, name](const std::string& text) { logp->write(name, text); };
        if (!one.server->listenTcp(s.listenAddress, s.listenPort, &why)) {
            std::fprintf(stderr, "orvbridge: cannot listen on %s:%u: %s\n", s.listenAddress.c_str(),
                         unsigned(s.listenPort), why.c_str());
            log.write(one.name, "cannot listen: " + why);
            // One port that cannot be served ends the whole start; servers already listening are
            // destroyed with the vector.
            return 1;
        }
        served.push_back(std::move(one));
    }
    {
        std::lock_guard<std::mutex> lock(g_serversMutex);
        for (auto& s : served) {
            g_servers.push_back(s.server.get());
            g_backends.push_back(s.backend.get());
        }
    }
    SetConsoleCtrlHandler(OnConsole, TRUE);
    if (fromInput) StopWhenInputCloses();

    log.write("", "started with " + source);
    for (auto& s : served) {
        // Asked of the server because a section with port 0 learns its port only by listening.
        const std::string where = s.server->tcpAddress() + ":" + std::to_string(s.server->tcpPort());
        log.write(s.name, "listening tcp " + where);
        std::printf("listening tcp %s\n", where.c_str());
    }
    // Output to a pipe is buffered, and a program that started the bridge may be waiting for these
    // lines.
    std::fflush(stdout);

    std::vector<std::thread> threads;
    for (auto& s : served) {
        auto* server = s.server.get();
        threads.emplace_back([server] { server->run(); });
    }
    for (auto& t : threads) t.join();
    {
        // From here a late Ctrl+C or closed input finds no pointers, so the objects can be
        // destroyed.
        std::lock_guard<std::mutex> lock(g_serversMutex);
        g_servers.clear();
        g_backends.clear();
    }
    // Sessions still open end now: their terminals are enabled again and
    // their connections closed.
    for (auto& s : served) s.server.reset();
    // A control still inside a call is waited for, up to that call's limit,
    // so that it can enable its terminal again: by the program that started
    // the bridge and has gone, as long as it takes; at a console, briefly.
    bool returned = true;
    // finish stands left of && so that it runs for each backend even after one has failed; the
    // other way round, the first false would skip the rest.
    for (auto& s : served) returned = s.backend->finish(fromInput ? UINT_MAX : 5000) && returned;
    if (!returned) {
        log.write("", "stopped with a control that has not returned");
        SetEvent(g_finished);
        // Its thread holds the control: the usual exit would wait on it, or
        // on the control's own clean-up, for good.
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    // Backends go before the last log line, since they hold the log callback and may still use it.
    for (auto& s : served) s.backend.reset();
    log.write("", "stopped");
    // Last of all: a waiting console handler returns on this, and Windows may then end the process
    // at once.
    SetEvent(g_finished);
    return 0;
}
