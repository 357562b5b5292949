/*
 * Runs orvbridge.exe as a child process and gives the program a TerminalControl that works through
 * it. The transport setters only store values; OpenConnection turns them and the program's limits
 * into a settings text, starts the child, writes the text to its input pipe and waits until it
 * prints its loopback port. The inner link then connects to that port with a password drawn for
 * this opening. The child serves as long as its input pipe is open, so closing ends the link first
 * and the pipe after it. A refusal made here is kept and reported ahead of the link's own codes.
 */
#include "ControlBridge.h"

#include "LinkSettings.h"
#include "TerminalControlProxy.h"
#include "TerminalLink.h"

#include <QString>

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace orv {

namespace {

std::string Utf8(const std::wstring& w) { return QString::fromStdWString(w).toStdString(); }

// The longest limit orvbridge takes (a week).
constexpr int64_t kMaxBridgeTimeoutMs = 604800000;

// A setting's value goes into the bridge's settings as one line.
bool OneLine(const std::string& value) {
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// Any int32_t can come out, 0 and negative numbers included. OpenConnection draws one each time
// and gives it to both sides, the bridge's settings and the inner link.
int32_t RandomPassword() {
    int32_t value = 0;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        LARGE_INTEGER t;
        QueryPerformanceCounter(&t);
        value = int32_t(t.LowPart ^ GetCurrentProcessId() ^ GetTickCount());
    }
    return value;
}

// Owns one Windows handle and closes it when it goes. Copying is ruled out because two owners
// would close the same handle twice.
class Handle {
public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    // For calls that store a new handle through a pointer: what was held is closed first, so it
    // does not leak when it is overwritten.
    HANDLE* out() {
        reset();
        return &h_;
    }
    HANDLE get() const { return h_; }
    // Windows calls report failure with either of these two values, so both count as empty and
    // neither is closed.
    explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = nullptr) {
        if (*this) CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

// One orvbridge.exe: started with its settings on a pipe whose other end the
// program keeps until the connection ends.
class BridgeProcess {
public:
    ~BridgeProcess() { stop(); }

    // Returns true only once the bridge serves, with port set. Otherwise why holds the reason and
    // no child is left running.
    bool start(const BridgeOptions& o, const std::string& settings, uint16_t& port, std::string& why) {
        stop();
        if (GetFileAttributesW(o.bridgePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
            why = Utf8(o.bridgePath) + " is missing";
            return false;
        }
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        Handle childIn, childOut, out;
        // The bridge reads from childIn what is written to input_, and what it prints to childOut
        // is read from out.
        if (!CreatePipe(childIn.out(), input_.out(), &inherit, 0) ||
            !CreatePipe(out.out(), childOut.out(), &inherit, 0)) {
            why = "no pipe for the bridge";
            return false;
        }
        // Only the child's ends are inherited, and by it alone.
        SetHandleInformation(input_.get(), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(out.get(), HANDLE_FLAG_INHERIT, 0);
        HANDLE inherited[2] = {childIn.get(), childOut.get()};
        SIZE_T size = 0;
        // This first call only asks for the size the list needs, and the buffer is made to fit.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<char> attributes(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        // Without the list the bridge is still started, with plain inheritance. The list and the
        // flag that announces it are left out together.
        const bool haveList = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                              UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                        sizeof inherited, nullptr, nullptr);
        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = childIn.get();
        si.StartupInfo.hStdOutput = childOut.get();
        si.StartupInfo.hStdError = childOut.get();
        si.lpAttributeList = haveList ? list : nullptr;
        // CreateProcessW may write into the command line, so it gets a buffer of its own. The
        // quotes keep paths with spaces in one piece.
        std::wstring command = L"\"" + o.bridgePath + L"\" --settings - --log \"" + o.logPath + L"\"";
        PROCESS_INFORMATION pi{};
        const BOOL started = CreateProcessW(o.bridgePath.c_str(), command.data(), nullptr, nullptr, TRUE,
                                            CREATE_NO_WINDOW | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                                            nullptr, &si.StartupInfo, &pi);
        // Taken at once, because deleting the attribute list may change the last error.
        const DWORD startError = GetLastError();
        if (haveList) DeleteProcThreadAttributeList(list);
        if (!started) {
            why = "cannot start " + Utf8(o.bridgePath) + " (Windows error " + std::to_string(startError) + ")";
            input_.reset();
            return false;
        }
        CloseHandle(pi.hThread);
        process_.reset(pi.hProcess);
        // The child has its own copies by now. If these stayed open, writing to a bridge that has
        // already ended would not fail.
        childIn.reset();
        childOut.reset();

        // The pipe stays open after the settings, so no end of file follows them and this line has
        // to mark where they stop.
        const std::string text = settings + "[end]\r\n";
        DWORD written = 0;
        if (!WriteFile(input_.get(), text.data(), DWORD(text.size()), &written, nullptr) || written != text.size()) {
            why = "the bridge took no settings: " + readAvailable(out);
            kill();
            return false;
        }
        if (!awaitPort(out, o.startTimeoutMs, port, why)) {
            kill();
            return false;
        }
        return true;
    }

    // The bridge ends its sessions (the terminal enabled again) and stops once
    // its input closes. One whose control is still inside a call waits for it,
    // up to that call's limit, to enable the terminal again: it is left to
    // end by itself rather than ended with the terminal disabled.
    void stop() {
        input_.reset();
        if (!process_) return;
        // The input is closed before this wait, or the bridge would have no reason to end. After
        // five seconds only the handle is given up, and the process may outlive this object.
        WaitForSingleObject(process_.get(), 5000);
        process_.reset();
    }

    // Before the bridge took its settings: nothing of it is worth waiting for.
    void kill() {
        input_.reset();
        if (process_) {
            TerminateProcess(process_.get(), 1);
            WaitForSingleObject(process_.get(), 2000);
        }
        process_.reset();
    }

private:
    // The bridge prints "listening tcp ADDRESS:PORT" once it serves.
    bool awaitPort(Handle& out, unsigned timeoutMs, uint16_t& port, std::string& why) {
        static const std::string kMark = "listening tcp 127.0.0.1:";
        std::string seen;
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        for (;;) {
            seen += readAvailable(out);
            const size_t at = seen.find(kMark);
            if (at != std::string::npos) {
                const size_t end = seen.find_first_of("\r\n", at);
                // The line can arrive in pieces. Without waiting for its end, "...:50" followed by
                // "12" would be taken as port 50 and not 5012.
                if (end != std::string::npos) {
                    const unsigned long value = std::strtoul(seen.c_str() + at + kMark.size(), nullptr, 10);
                    if (value == 0 || value > 65535) {
                        why = "the bridge gave no port: " + seen;
                        return false;
                    }
                    port = uint16_t(value);
                    return true;
                }
            }
            // The 20 ms wait also paces the loop, and it returns early if the bridge ends.
            if (WaitForSingleObject(process_.get(), 20) == WAIT_OBJECT_0) {
                DWORD status = 0;
                GetExitCodeProcess(process_.get(), &status);
                // What the bridge printed just before it ended is still in the pipe and often
                // tells why.
                seen += readAvailable(out);
                why = "the bridge ended with status " + std::to_string(status) + ": " + seen;
                return false;
            }
            if (GetTickCount64() > deadline) {
                why = "the bridge did not serve within " + std::to_string(timeoutMs / 1000) + " s: " + seen;
                return false;
            }
        }
    }

    static std::string readAvailable(Handle& out) {
        std::string got;
        DWORD avail = 0;
        // ReadFile would block on an empty pipe and the deadline would go unnoticed, so it is
        // called only when something is there. The size limit keeps a child that prints without
        // pause from holding the loop here.
        while (PeekNamedPipe(out.get(), nullptr, 0, nullptr, &avail, nullptr) && avail > 0 && got.size() < 65536) {
            char buf[512];
            DWORD n = 0;
            if (!ReadFile(out.get(), buf, avail < sizeof buf ? avail : DWORD(sizeof buf), &n, nullptr) || n == 0) break;
            got.append(buf, n);
        }
        return got;
    }

    Handle process_;
    Handle input_;
};

// Owns the link driver, so that it exists before the proxy is built on it.
struct LinkHolder {
    std::unique_ptr<TerminalControl> link = CreateLinkDriver();
};

class BridgedControl final : private LinkHolder, public TerminalControlProxy {
public:
    explicit BridgedControl(BridgeOptions options) : TerminalControlProxy(*link), options_(std::move(options)) {}
    // Closed here, while the link and the bridge still exist; the members and bases are destroyed
    // afterwards.
    ~BridgedControl() override { CloseConnection(); }

    // The transport is the control's: the bridge is told it at each opening.
    void SerialPortNumber(int32_t port) override {
        // Only stored: a connection that is already open keeps its transport until the next
        // OpenConnection.
        tcp_ = false;
        haveTransport_ = true;
        serialPort_ = port;
    }
    // A rate alone does not count as a transport, so OpenConnection still refuses until a serial
    // port or a network target is set.
    void SerialBaudRate(int32_t bitsPerSecond) override { bitRate_ = bitsPerSecond; }
    void SetNetworkTarget(const QString& address, int32_t tcpPort, int32_t password) override {
        tcp_ = true;
        haveTransport_ = true;
        address_ = address.trimmed().toStdString();
        tcpPort_ = tcpPort;
        password_ = password;
    }

    bool OpenConnection(int32_t n) override {
        CloseConnection();
        // Cleared at the start, or the code of an earlier refusal would go on hiding the link's
        // codes.
        error_ = SUCCESS;
        std::string settings;
        const int32_t linkPassword = RandomPassword();
        if (!haveTransport_) return refuse(ERR_COMPORT_ERROR, "no transport was set");
        // Read anew at each opening, so changed limits apply from the next connection on.
        limits_ = ProgramLinkSettings();
        if (!describe(n, linkPassword, settings)) return refuse(ERR_INVALID_PARAM, "the terminal's settings");
        uint16_t port = 0;
        std::string why;
        if (!bridge_.start(options_, settings, port, why)) return refuse(ERR_COMPORT_ERROR, why);
        // The link gets the bridge's port and the drawn password. The terminal's own address and
        // password went into the settings.
        inner().SetNetworkTarget(QStringLiteral("127.0.0.1"), port, linkPassword);
        if (inner().OpenConnection(n)) return true;
        // error_ is still SUCCESS here, so ReadErrorCode passes on the link's reason for the
        // failure.
        bridge_.stop();
        return false;
    }

    void CloseConnection() override {
        // The link goes first, while the bridge is still there to take its closing. Calling this
        // without a connection does no harm to the bridge part, which returns early when no
        // process is held.
        inner().CloseConnection();
        bridge_.stop();
    }

    void ReadErrorCode(int32_t& code) override {
        if (error_ != SUCCESS)
            code = error_;
        else
            inner().ReadErrorCode(code);
    }

private:
    // Always returns false, so a caller can store the code and leave in one statement.
    bool refuse(int32_t code, const std::string& why) {
        error_ = code;
        std::fprintf(stderr, "the terminal control %s cannot be reached through orvbridge.exe: %s\n",
                     Utf8(options_.progId).c_str(), why.c_str());
        return false;
    }

    // One section for the bridge: loopback only, on a port the system picks.
    bool describe(int32_t n, int32_t linkPassword, std::string& out) const {
        const std::string progId = Utf8(options_.progId);
        if (!OneLine(progId) || !OneLine(address_)) return false;
        out = "[0]\r\nListenAddress=127.0.0.1\r\nPassword=" + std::to_string(linkPassword) +
              "\r\nTerminalNumber=" + std::to_string(n) + "\r\nProgID=" + progId + "\r\n";
        // The program's limits for the control, and how often the bridge
        // tells the program it is still working, within the bridge's bounds.
        auto within = [](int64_t v, int64_t lo, int64_t hi) { return std::to_string(std::clamp(v, lo, hi)); };
        out += "CallTimeoutMs=" + within(limits_.controlCallCapMs, 1, kMaxBridgeTimeoutMs) +
               "\r\nListTimeoutMs=" + within(limits_.controlListCapMs, 1, kMaxBridgeTimeoutMs) +
               "\r\nKeepAliveMs=" + within(limits_.keepAliveMs, 10, 60000) + "\r\n";
        if (tcp_) {
            if (address_.empty() || tcpPort_ <= 0 || tcpPort_ > 65535) return false;
            out += "Transport=tcp\r\nTerminalAddress=" + address_ + "\r\nTerminalPort=" + std::to_string(tcpPort_) +
                   "\r\nTerminalPassword=" + std::to_string(password_) + "\r\n";
        } else {
            out += "Transport=serial\r\nSerialPort=" + std::to_string(serialPort_) +
                   "\r\nBitRate=" + std::to_string(bitRate_) + "\r\n";
        }
        return true;
    }

    BridgeOptions options_;
    BridgeProcess bridge_;
    LinkSettings limits_;
    bool haveTransport_ = false;
    bool tcp_ = false;
    int32_t serialPort_ = 1;
    int32_t bitRate_ = 9600;
    std::string address_;
    int32_t tcpPort_ = 0;
    int32_t password_ = 0;
    // Set by refuse for failures that come before the link is tried. SUCCESS means that the link's
    // own code is the one to report.
    int32_t error_ = SUCCESS;
};

} // namespace

// Starts no process yet: the bridge is first launched by OpenConnection.
std::unique_ptr<TerminalControl> CreateBridgedControl(BridgeOptions options) {
    return std::make_unique<BridgedControl>(std::move(options));
}

} // namespace orv
