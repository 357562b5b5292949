#include "InProcessControl.h"

#include "ControlBridge.h"
#include "DispatchTerminal.h"

#include <QString>
#include <cstdio>
#include <windows.h>

namespace orv {

namespace {

std::u16string Text(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

// A control that could not be created: every call fails, so the program
// reports "no connection" the way it does for an unreachable terminal.
class MissingControl : public TerminalControl {
public:
    void SerialPortNumber(int32_t) override {}
    void SerialBaudRate(int32_t) override {}
    void SetNetworkTarget(const QString&, int32_t, int32_t) override {}
    bool OpenConnection(int32_t) override { return false; }
    void CloseConnection() override {}
    bool SetTerminalEnabled(int32_t, int32_t) override { return false; }
    void ReadErrorCode(int32_t& code) override { code = dispatch::kErrNonCarryout; }
    bool LoadPunchRecords(int32_t) override { return false; }
    bool ReadPunchRecord(int32_t, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                         int32_t&) override {
        return false;
    }
    bool FinishPunchCollection(int32_t) override { return false; }
    bool LoadUserList(int32_t) override { return false; }
    bool ReadUserListEntry(int32_t, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&) override { return false; }
    bool ReadEnrolledRecord(int32_t, int32_t, int32_t, int32_t, int32_t&, RecordData&, int32_t&) override {
        return false;
    }
    bool WriteEnrolledRecord(int32_t, int32_t, int32_t, int32_t, int32_t, const RecordData&, int32_t) override {
        return false;
    }
    bool DeleteEnrolledRecord(int32_t, int32_t, int32_t, int32_t) override { return false; }
    bool SetUserEnabled(int32_t, int32_t, int32_t, int32_t, int32_t) override { return false; }
    bool SetUserMessage(int32_t, int32_t, int32_t, int32_t, const QString&) override { return false; }
    bool SetStandardMessage(int32_t, int32_t, const QString&) override { return false; }
    bool FormatTerminal(int32_t) override { return false; }
    bool LoadOperationLog(int32_t) override { return false; }
    bool ReadOperationLogEntry(int32_t, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                               int32_t&, int32_t&, int32_t&, int32_t&) override {
        return false;
    }
    bool ClearOperationLog(int32_t) override { return false; }
    bool SetClock(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override { return false; }
};

class DispatchControl : public TerminalControl {
public:
    explicit DispatchControl(std::unique_ptr<dispatch::DispatchTerminal> t) : t_(std::move(t)) {}

    void SerialPortNumber(int32_t port) override { t_->SerialPortNumber(port); }
    void SerialBaudRate(int32_t bps) override { t_->SerialBaudRate(bps); }
    void SetNetworkTarget(const QString& address, int32_t tcpPort, int32_t password) override {
        t_->SetNetworkTarget(Text(address), tcpPort, password);
    }
    bool OpenConnection(int32_t n) override { return t_->OpenConnection(n); }
    void CloseConnection() override { t_->CloseConnection(); }
    bool SetTerminalEnabled(int32_t n, int32_t flag) override { return t_->SetTerminalEnabled(n, flag); }
    void ReadErrorCode(int32_t& code) override { t_->ReadErrorCode(code); }
    bool LoadPunchRecords(int32_t n) override { return t_->LoadPunchRecords(n); }
    bool ReadPunchRecord(int32_t n, int32_t& i2, int32_t& user, int32_t& i4, int32_t& i5, int32_t& year, int32_t& month,
                         int32_t& day, int32_t& hour, int32_t& minute) override {
        return t_->ReadPunchRecord(n, i2, user, i4, i5, year, month, day, hour, minute);
    }
    // The control reports nothing here; true once the call was made.
    bool FinishPunchCollection(int32_t n) override { return t_->FinishPunchCollection(n); }
    bool LoadUserList(int32_t n) override { return t_->LoadUserList(n); }
    bool ReadUserListEntry(int32_t n, int32_t& user, int32_t& aux, int32_t& kind, int32_t& i1, int32_t& i2) override {
        return t_->ReadUserListEntry(n, user, aux, kind, i1, i2);
    }
    bool ReadEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t& finger, RecordData& data,
                            int32_t& value) override {
        return t_->ReadEnrolledRecord(n, user, aux, kind, finger, data, value);
    }
    bool WriteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t finger, const RecordData& data,
                             int32_t value) override {
        return t_->WriteEnrolledRecord(n, user, aux, kind, finger, data, value);
    }
    bool DeleteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind) override {
        return t_->DeleteEnrolledRecord(n, user, aux, kind);
    }
    bool SetUserEnabled(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t flag) override {
        return t_->SetUserEnabled(n, user, aux, kind, flag);
    }
    bool SetUserMessage(int32_t flag, int32_t n, int32_t user, int32_t aux, const QString& text) override {
        return t_->SetUserMessage(flag, n, user, aux, Text(text));
    }
    bool SetStandardMessage(int32_t n, int32_t flag, const QString& text) override {
        return t_->SetStandardMessage(n, flag, Text(text));
    }
    bool FormatTerminal(int32_t n) override { return t_->FormatTerminal(n); }
    bool LoadOperationLog(int32_t n) override { return t_->LoadOperationLog(n); }
    bool ReadOperationLogEntry(int32_t n, int32_t& i2, int32_t& actor, int32_t& i4, int32_t& subject, int32_t& i6,
                               int32_t& action, int32_t& i8, int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                               int32_t& minute) override {
        return t_->ReadOperationLogEntry(n, i2, actor, i4, subject, i6, action, i8, year, month, day, hour, minute);
    }
    bool ClearOperationLog(int32_t n) override { return t_->ClearOperationLog(n); }
    bool SetClock(int32_t n, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                  int32_t second) override {
        return t_->SetClock(n, year, month, day, hour, minute, second);
    }

private:
    std::unique_ptr<dispatch::DispatchTerminal> t_;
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
    auto t = std::make_unique<dispatch::DispatchTerminal>(options);
    std::string error;
    if (t->Create(error)) return std::make_unique<DispatchControl>(std::move(t));
    // Asked for, or installed but unusable: say why rather than use the link.
    std::fprintf(stderr, "the terminal control %s cannot be created: %s\n",
                 qPrintable(QString::fromStdWString(options.progId)), error.c_str());
    return std::make_unique<MissingControl>();
}

} // namespace orv
