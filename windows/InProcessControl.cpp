#include "InProcessControl.h"

#include "ControlBridge.h"
#include "DispatchTerminal.h"
#include "LinkSettings.h"
#include "TerminalLink.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <windows.h>

namespace orv {

namespace {

// Texts as the dispatch core takes them; everything else as it is.
std::u16string Native(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}
template <class T>
T& Native(T& value) {
    return value;
}

// What a call gives back: a bool where the operation has a result.
template <class R>
R Gives(bool ok) {
    if constexpr (!std::is_void_v<R>) return ok;
}

// Whether a call of the dispatch core went through: its Boolean, or true
// for an operation without one.
template <class F>
bool WentThrough(F call) {
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        return true;
    } else {
        return call();
    }
}

// Every call refused, no output filled.
class RefusingControl : public TerminalControl {
public:
#define ORV_REFUSE(P, id, Name, kind, result, wire, list, ...)                                                         \
    ORV_OP_RESULT(result) Name(ORV_OP_TYPES(__VA_ARGS__)) override { return Gives<ORV_OP_RESULT(result)>(false); }
    ORV_TERMINAL_SIGNATURES(ORV_REFUSE, ~)
#undef ORV_REFUSE
};

// A control that could not be created: every call fails, so the program
// reports "no connection" the way it does for an unreachable terminal.
class MissingControl final : public RefusingControl {
public:
    void ReadErrorCode(int32_t& code) override { code = dispatch::kErrNonCarryout; }
};

// A control that did not return from a call is left inside it on its own
// thread, and the program is to end anyway: the usual exit would wait on
// that thread, or on the control's own clean-up when its DLL is let go, for
// good. Once such a call is given up, the process ends at exit without
// either, after the program's files are closed as usual.
void EndProcessWithoutControlAtExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit([] {
            std::fflush(nullptr);
            // Only a failed run leaves a control behind.
            TerminateProcess(GetCurrentProcess(), 1);
        });
    });
}

// Every call handed to the dispatch core as it is, inside Self's Run;
// DispatchControl overrides what it does beyond that.
template <class Self>
class DispatchCalls : public TerminalControl {
public:
#define ORV_DISPATCH_CALL(P, id, Name, kind, result, wire, list, ...)                                                  \
    ORV_OP_RESULT(result) Name(ORV_OP_PARAMS(__VA_ARGS__)) override {                                                  \
        Self& self = static_cast<Self&>(*this);                                                                        \
        return Gives<ORV_OP_RESULT(result)>(self.Run(                                                                  \
            [&] { return WentThrough([&] { return self.t_->Name(ORV_PP_LIST(ORV_DISPATCH_ARG, __VA_ARGS__)); }); }));  \
    }
#define ORV_DISPATCH_ARG(arg) Native(ORV_OP_NAME(arg))
    ORV_TERMINAL_SIGNATURES(ORV_DISPATCH_CALL, ~)
#undef ORV_DISPATCH_ARG
#undef ORV_DISPATCH_CALL
};

class DispatchControl final : public DispatchCalls<DispatchControl> {
    friend class DispatchCalls<DispatchControl>;
    using Calls = DispatchCalls<DispatchControl>;

public:
    explicit DispatchControl(std::unique_ptr<dispatch::DispatchTerminal> t) : t_(std::move(t)) {}

    // Called by the dispatch core on the calling thread while a call runs.
    bool Progress(int32_t op, uint64_t records) {
        ProgressListener listener;
        {
            std::lock_guard<std::mutex> lock(listenerMutex_);
            listener = listener_;
        }
        if (!listener) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastProgress_ < std::chrono::milliseconds(250)) return true;
        lastProgress_ = now;
        // A list read in one go is, to the program, still its Load.
        int32_t shown = op;
        for (const ops::Operation& load : ops::kOperations)
            if (load.list != ops::NoList && load.list == op) shown = load.id;
        listener(shown, records);
        return true;
    }

    // A new connection or none: the lists read so far are of no terminal.
    bool OpenConnection(int32_t n) override {
        CloseLists();
        return Calls::OpenConnection(n);
    }
    void CloseConnection() override {
        CloseLists();
        Calls::CloseConnection();
    }
    // Past a list's end, the code its last Read failed with.
    void ReadErrorCode(int32_t& code) override {
        if (ended_)
            code = ended_->endCode;
        else
            t_->ReadErrorCode(code);
    }
    bool LoadPunchRecords(int32_t n) override { return Load(OpLoadPunchRecords, n); }
    bool ReadPunchRecord(int32_t n, int32_t& i2, int32_t& user, int32_t& i4, int32_t& i5, int32_t& year, int32_t& month,
                         int32_t& day, int32_t& hour, int32_t& minute) override {
        int32_t* out[] = {&i2, &user, &i4, &i5, &year, &month, &day, &hour, &minute};
        if (lists_[0].open) return Next(lists_[0], out);
        return Calls::ReadPunchRecord(n, i2, user, i4, i5, year, month, day, hour, minute);
    }
    bool LoadUserList(int32_t n) override { return Load(OpLoadUserList, n); }
    bool ReadUserListEntry(int32_t n, int32_t& user, int32_t& aux, int32_t& kind, int32_t& i1, int32_t& i2) override {
        int32_t* out[] = {&user, &aux, &kind, &i1, &i2};
        if (lists_[1].open) return Next(lists_[1], out);
        return Calls::ReadUserListEntry(n, user, aux, kind, i1, i2);
    }
    bool LoadOperationLog(int32_t n) override { return Load(OpLoadOperationLog, n); }
    bool ReadOperationLogEntry(int32_t n, int32_t& i2, int32_t& actor, int32_t& i4, int32_t& subject, int32_t& i6,
                               int32_t& action, int32_t& i8, int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                               int32_t& minute) override {
        int32_t* out[] = {&i2, &actor, &i4, &subject, &i6, &action, &i8, &year, &month, &day, &hour, &minute};
        if (lists_[2].open) return Next(lists_[2], out);
        return Calls::ReadOperationLogEntry(n, i2, actor, i4, subject, i6, action, i8, year, month, day, hour, minute);
    }

    LinkFailure LastFailure() const override { return failure_; }
    void SetProgressListener(ProgressListener listener) override {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        listener_ = std::move(listener);
    }

private:
    // Every call but the Reads served from a list: a call the control did
    // not return from is named in LastFailure.
    template <class F>
    bool Run(F call) {
        ended_ = nullptr;
        failure_ = {};
        const bool ok = call();
        if (!ok && t_->hung()) {
            const dispatch::StuckCall stuck = t_->stuck();
            failure_ = {LinkFailure::ControlHung, stuck.op, stuck.records, int64_t(stuck.limitMs)};
            EndProcessWithoutControlAtExit();
        }
        return ok;
    }

    // The Load, then its whole list in one hand-over to the control's thread
    // rather than one for each record; the Reads are served from memory.
    bool Load(int32_t op, int32_t n) {
        // Each record holds every output of the list's Read.
        const size_t fields = ops::Get(ops::Id(ops::Get(ops::Id(op)).list)).outputs();
        List& list = lists_[op == OpLoadPunchRecords ? 0 : op == OpLoadUserList ? 1 : 2];
        list = {};
        std::vector<int32_t> values;
        int32_t end = 0;
        const bool ok = Run([&] {
            if (op == OpLoadPunchRecords) return t_->LoadPunchRecords(n) && t_->ReadPunchList(n, values, end);
            if (op == OpLoadUserList) return t_->LoadUserList(n) && t_->ReadUserList(n, values, end);
            return t_->LoadOperationLog(n) && t_->ReadOperationLog(n, values, end);
        });
        if (ok) {
            list.open = true;
            list.values = std::move(values);
            list.fields = fields;
            list.endCode = end;
        }
        return ok;
    }

    // The next record of the list, as the control's Read would have given it;
    // at the end False, and ReadErrorCode gives the code the control's last
    // Read failed with.
    struct List {
        bool open = false; // loaded since the connection opened
        std::vector<int32_t> values;
        size_t fields = 0;
        size_t next = 0;
        int32_t endCode = 0;
    };

    template <size_t N>
    bool Next(List& list, int32_t* (&out)[N]) {
        failure_ = {};
        ended_ = nullptr;
        if (list.next + N > list.values.size()) {
            ended_ = &list;
            return false;
        }
        for (size_t i = 0; i < N; ++i) *out[i] = list.values[list.next + i];
        list.next += N;
        return true;
    }

    void CloseLists() {
        for (List& l : lists_) l = {};
        ended_ = nullptr;
    }

    std::unique_ptr<dispatch::DispatchTerminal> t_;
    // Punches, users, the operation log: each kind has a list of its own,
    // and other calls may come between its Reads.
    List lists_[3];
    const List* ended_ = nullptr; // the last call was a Read past this list's end
    LinkFailure failure_;
    std::mutex listenerMutex_;
    ProgressListener listener_;
    std::chrono::steady_clock::time_point lastProgress_;
};

bool DefaultValue(const std::wstring& key, REGSAM view, std::wstring& value) {
    HKEY k;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE | view, &k) != ERROR_SUCCESS) return false;
    wchar_t buf[256];
    DWORD type = 0, size = sizeof buf - sizeof(wchar_t);
    const bool ok =
        RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
        type == REG_SZ;
    RegCloseKey(k);
    if (!ok) return false;
    buf[size / sizeof(wchar_t)] = L'\0';
    value = buf;
    return !value.empty();
}

// Whether the ProgID's class has an in-process server in one view of the
// registry: a 64-bit program sees only 64-bit controls in its own.
// ProgIDs are shared by both views on Windows, not on every wine: the view
// asked for first, then the program's own.
bool ClassOf(const std::wstring& progId, REGSAM view, std::wstring& clsid) {
    for (REGSAM v : {view, REGSAM(0)}) {
        std::wstring current;
        if (DefaultValue(progId + L"\\CLSID", v, clsid) ||
            (DefaultValue(progId + L"\\CurVer", v, current) && DefaultValue(current + L"\\CLSID", v, clsid)))
            return true;
    }
    return false;
}

bool ServerIn(const std::wstring& progId, REGSAM view) {
    std::wstring clsid;
    if (!ClassOf(progId, view, clsid)) return false;
    HKEY k;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid + L"\\InprocServer32").c_str(), 0, KEY_QUERY_VALUE | view,
                      &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

constexpr bool k64Bit = sizeof(void*) == 8;

std::wstring ProgramFolder() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

} // namespace

std::unique_ptr<TerminalControl> CreateInProcessControl() {
    const QString choice = qEnvironmentVariable("ORV_TERMINAL");
    if (choice == QLatin1String("link")) return nullptr;
    const bool required = choice == QLatin1String("control");
    dispatch::ControlOptions options;
    const QString progId = qEnvironmentVariable("ORV_TERMINAL_PROGID");
    if (!progId.isEmpty()) options.progId = progId.toStdWString();
    const bool here = ServerIn(options.progId, k64Bit ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
    // A 32-bit control cannot be loaded by a 64-bit program: its own
    // orvbridge.exe (32-bit) loads it instead.
    if (!here && k64Bit && ServerIn(options.progId, KEY_WOW64_32KEY)) {
        const std::wstring folder = ProgramFolder();
        return CreateBridgedControl({folder + L"orvbridge.exe", folder + L"orvbridge.log", options.progId});
    }
    if (!required && !here) return nullptr;
    // The control's time is capped as the programs' own link is: one call,
    // and a Load with all its Reads.
    const LinkSettings limits = ProgramLinkSettings();
    auto capped = [](int64_t ms) { return unsigned(std::clamp<int64_t>(ms, 1, UINT_MAX - 1)); };
    options.callTimeoutMs = capped(limits.controlCallCapMs);
    options.listTimeoutMs = capped(limits.controlListCapMs);
    auto control = std::make_shared<std::atomic<DispatchControl*>>(nullptr);
    options.progress = [control](int32_t op, uint64_t records, unsigned) {
        DispatchControl* c = *control;
        return c ? c->Progress(op, records) : true;
    };
    auto t = std::make_unique<dispatch::DispatchTerminal>(options);
    std::string error;
    if (t->Create(error)) {
        auto made = std::make_unique<DispatchControl>(std::move(t));
        *control = made.get();
        return made;
    }
    // Asked for, or installed but unusable: say why rather than use the link.
    std::fprintf(stderr, "the terminal control %s cannot be created: %s\n",
                 qPrintable(QString::fromStdWString(options.progId)), error.c_str());
    return std::make_unique<MissingControl>();
}

// The programs' terminal on Windows: the maker's control when this PC has
// it, else the suite's own link.
std::unique_ptr<TerminalControl> CreateTerminalLink() {
    if (auto control = CreateInProcessControl()) return control;
    return CreateLinkDriver();
}

} // namespace orv
