// A strict stand-in for the maker's terminal control: an in-process COM
// server answering all 23 dispatch ids over the terminal kept in the file
// named by ORV_TESTCONTROL_STATE. A call with the wrong count, a by-value
// argument where a reference belongs (or the reverse) or a wrong Variant type
// is refused with the DISP_E_* code a type-library-driven control would give,
// and written down, so a test sees whatever a real control might reject.
#include "ControlState.h"
#include "TerminalOperations.h"

#include <windows.h>
#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace orv::testcontrol;

namespace {

// {6F1C3A52-8E0B-4C2D-9A41-3B7E5D20C913}
const CLSID kClsid = {0x6f1c3a52, 0x8e0b, 0x4c2d, {0x9a, 0x41, 0x3b, 0x7e, 0x5d, 0x20, 0xc9, 0x13}};
// Both names are registered for the same class; the first is also the one entered under the class
// id as its ProgID.
const wchar_t* const kProgIds[] = {L"SB100PCLib.SB100PC", L"OrvTest.StrictControl"};

// Set when the DLL is attached; DllRegisterServer needs it to find the path of this DLL rather
// than that of the host program.
HMODULE g_module = nullptr;
// Reset while a stalled call runs; with exit_waits the DLL's unloading waits
// for it to be set again (a lock would not do: at exit Windows lets one whose
// owner is gone be taken).
HANDLE g_stallOver = nullptr;
// Turned on by the first stalled call under exit_waits and left on. DllMain reads it at detach,
// when the Control that held the option may be gone.
std::atomic<bool> g_exitWaits{false};
// Live Controls. Together with g_locks it decides whether DllCanUnloadNow lets COM drop the DLL.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// On success the call returns the length without the final NUL; when the buffer is too small it
// returns the size needed, which is not below sizeof buf. Both that and an unset variable give an
// empty path, which makes Control::Load fail.
std::string StatePath() {
    char buf[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableA("ORV_TESTCONTROL_STATE", buf, sizeof buf);
    return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

// The length comes from the BSTR itself, so a NUL inside the text is kept. The first conversion
// only measures and the second fills; a null or empty BSTR gives an empty string.
std::string Utf8(const BSTR s) {
    if (!s) return {};
    int len = int(SysStringLen(s));
    int n = WideCharToMultiByte(CP_UTF8, 0, s, len, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s, len, out.data(), n, nullptr, nullptr);
    return out;
}

// How each argument must arrive.
enum Want : char {
    // The values are the very letters of the operation table, so a table character converts
    // straight to a Want and a Want prints as its letter in a violation text.
    R = 'R', // 32-bit integer by reference
    V = 'V', // integer by value
    E = 'E', // integer either way
    C = 'C', // by-reference 32- or 16-bit integer (the error code)
    T = 'T', // Variant by reference holding a text
    A = 'A', // Variant by reference holding an array of 32-bit integers
};

// Every operation of the table, answered in its shape; the table's small
// letters (outputs) arrive as the capitals do.
using Signature = orv::ops::Operation;

const Signature* Find(DISPID id) { return orv::ops::Find(int32_t(id)); }

// Folds small letters onto capitals by their distance: 'r' is 114, less 97 plus 65 gives 82, which
// is 'R'.
Want WantOf(char arg) { return Want(arg >= 'a' && arg <= 'z' ? arg - 'a' + 'A' : arg); }

// Compares the whole vt, so a by-value integer never passes for a reference. Null pointers fail
// too. Do relies on this check: it follows pvarVal, bstrVal and parray without testing the outer
// pointers again.
bool Fits(Want w, const VARIANT& v) {
    switch (w) {
    case R: return v.vt == (VT_BYREF | VT_I4) && v.plVal;
    case V: return v.vt == VT_I4 || v.vt == VT_I2;
    case E: return v.vt == VT_I4 || v.vt == VT_I2 || (v.vt == (VT_BYREF | VT_I4) && v.plVal);
    case C: return (v.vt == (VT_BYREF | VT_I4) && v.plVal) || (v.vt == (VT_BYREF | VT_I2) && v.piVal);
    case T: return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal && v.pvarVal->vt == VT_BSTR;
    case A:
        return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal && v.pvarVal->vt == (VT_ARRAY | VT_I4) &&
               v.pvarVal->parray && SafeArrayGetDim(v.pvarVal->parray) == 1;
    }
    return false;
}

// Reads all four integer forms that Fits lets through, so callers need not know whether the
// argument came by value or by reference.
int32_t Int(const VARIANT& v) {
    if (v.vt == VT_I4) return v.lVal;
    if (v.vt == VT_I2) return v.iVal;
    if (v.vt == (VT_BYREF | VT_I4)) return *v.plVal;
    if (v.vt == (VT_BYREF | VT_I2)) return *v.piVal;
    return 0;
}

// Writes only through a reference. An argument passed by value, which E allows, is left alone, and
// a 16-bit target gets the value cut to a SHORT.
void Put(VARIANT& v, int32_t x) {
    if (v.vt == (VT_BYREF | VT_I4))
        *v.plVal = x;
    else if (v.vt == (VT_BYREF | VT_I2))
        *v.piVal = SHORT(x);
}

// Walks from the array's own lower bound, so an array of 1 to 4 gives four values just as one of 0
// to 3 does. An empty array has its upper bound one below the lower, and the loop does not run.
std::vector<int32_t> ArrayOf(const VARIANT& v) {
    std::vector<int32_t> out;
    SAFEARRAY* sa = v.pvarVal->parray;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(sa, 1, &lo);
    SafeArrayGetUBound(sa, 1, &hi);
    for (LONG i = lo; i <= hi; ++i) {
        LONG x = 0;
        SafeArrayGetElement(sa, &i, &x);
        out.push_back(x);
    }
    return out;
}

// The month is checked before it indexes the table. February gains a day in leap years by the
// Gregorian rule: 29 days in 2000 and 2024, 28 in 1900.
bool ValidDate(int y, int m, int d, int h, int mi, int s) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || y > 4095 || m < 1 || m > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return false;
    int dm = days[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0));
    return d <= dm;
}

// One terminal session. s_ is what goes to the file; the error code, the connection and the read
// positions live only as long as the object. Invoke checks a call and does the bookkeeping around
// it, and Do carries it out on s_.
class Control final : public IDispatch, public IOleObject {
public:
    Control() { ++g_objects; }
    // The last chance to write the call counts: Invoke does not save after a call that merely
    // reads.
    ~Control() {
        Save();
        if (site_) site_->Release();
        --g_objects;
    }

    bool Load() {
        path_ = StatePath();
        return !path_.empty() && LoadState(path_, s_);
    }
    const ControlState& state() const { return s_; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // IUnknown is reachable through both bases. Handing out the IDispatch one every time keeps
        // the pointer the same, as COM's identity rule asks.
        if (riid == IID_IUnknown || riid == IID_IDispatch)
            *out = static_cast<IDispatch*>(this);
        else if (riid == IID_IOleObject)
            *out = static_cast<IOleObject*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the member no longer exists after the delete.
        ULONG r = --refs_;
        if (r == 0) delete this;
        return r;
    }

    // IDispatch: by dispatch id only, as the programs call it.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** t) override {
        *t = nullptr;
        return DISP_E_BADINDEX;
    }
    // Fills each id with DISPID_UNKNOWN, so a caller that binds by name fails here instead of
    // reaching Invoke with a stray id.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT n, LCID, DISPID* ids) override {
        for (UINT i = 0; i < n; ++i) ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* ex,
                                     UINT* argErr) override;

    // IOleObject: only what a container touches when it hosts a control.
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
        // The new site is held before the old one is let go: if both are the same object,
        // releasing first could destroy it. A null site just clears the old one.
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override {
        *site = site_;
        // The caller receives a reference of its own and has to release it.
        if (site_) site_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(DWORD) override {
        Save();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** m) override {
        *m = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** d) override {
        *d = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** e) override {
        *e = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* c) override {
        *c = kClsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR* t) override {
        *t = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD* c) override {
        *c = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** e) override {
        *e = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override {
        *status = OLEMISC_INVISIBLEATRUNTIME | (s_.needSite ? OLEMISC_SETCLIENTSITEFIRST : 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

private:
    // For malformed calls. The violation is saved at once, so it is on disk even if the host ends
    // right after. The index is a position in rgvarg, which runs backwards, as IDispatch expects.
    // A call that ends here is not added to counts.
    HRESULT Refuse(DISPID id, HRESULT hr, const std::string& why, UINT* argErr, UINT index) {
        if (argErr) *argErr = index;
        s_.violations.push_back({int32_t(id), uint32_t(hr), why});
        Save();
        return hr;
    }
    void Save() {
        if (!path_.empty()) SaveState(path_, s_);
    }
    // The control's own failure: False, and the code for ReadErrorCode.
    bool Fail(int32_t code) {
        error_ = code;
        return false;
    }
    bool Do(const Signature& sig, DISPPARAMS* p, bool& changed);

    // Starts at one: whoever creates the object owns a reference and must release it.
    std::atomic<ULONG> refs_{1};
    IOleClientSite* site_ = nullptr;
    ControlState s_;
    std::string path_;
    int32_t error_ = 0;
    bool connected_ = false;
    bool transportSet_ = false;
    // The password offered by SetNetworkTarget, kept until OpenConnection compares it with the
    // terminal's.
    int32_t tcpPassword_ = 0;
    // The lists of the last Load and how far the Reads have come.
    std::vector<size_t> punchList_;
    // Positions in s_.records, as punchList_ holds positions in s_.punches.
    std::vector<size_t> userList_;
    size_t cursor_ = 0, userCursor_ = 0, logCursor_ = 0;
    bool logLoaded_ = false;
};

// Works in a fixed order: find the operation, check how it is called, check the arguments, check
// the site, count, stall, then fail on request or run Do. A malformed call gets an error HRESULT.
// An operation that merely fails returns S_OK with False as its result, and its code waits for
// ReadErrorCode.
HRESULT Control::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* ex,
                        UINT* argErr) {
    const Signature* sig = Find(id);
    if (!sig) return Refuse(id, DISP_E_MEMBERNOTFOUND, "no such dispatch id", argErr, 0);
    if (!p) return Refuse(id, E_INVALIDARG, "no parameters", argErr, 0);
    if (sig->call == orv::ops::Call::Property) {
        if (!(flags & DISPATCH_PROPERTYPUT))
            return Refuse(id, DISP_E_MEMBERNOTFOUND, "property not set by a property put", argErr, 0);
        // In a property put the new value must be the single named argument, marked
        // DISPID_PROPERTYPUT; it still counts in cArgs below.
        if (p->cNamedArgs != 1 || !p->rgdispidNamedArgs || p->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return Refuse(id, DISP_E_PARAMNOTFOUND, "property put without its named argument", argErr, 0);
    } else {
        if (!(flags & DISPATCH_METHOD))
            return Refuse(id, DISP_E_MEMBERNOTFOUND, "method not called as a method", argErr, 0);
        if (p->cNamedArgs != 0) return Refuse(id, DISP_E_NONAMEDARGS, "named arguments", argErr, 0);
    }
    const UINT want = UINT(sig->arity());
    if (p->cArgs != want) {
        return Refuse(id, DISP_E_BADPARAMCOUNT,
                      std::string(sig->name) + " got " + std::to_string(p->cArgs) + " arguments, takes " +
                          std::to_string(want),
                      argErr, 0);
    }
    for (UINT i = 0; i < want; ++i) {
        // Arguments lie in rgvarg in reverse: with three of them, the first (i = 0) is at index 2.
        const VARIANT& v = p->rgvarg[want - 1 - i];
        // This is how Automation passes an argument that was left out. Tested before Fits, so that
        // it is reported as missing and not as a type mismatch.
        if (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND)
            return Refuse(id, DISP_E_PARAMNOTOPTIONAL,
                          std::string(sig->name) + " argument " + std::to_string(i + 1) + " missing", argErr,
                          want - 1 - i);
        // An example: a plain VT_I4, type 3, where the table has R is noted as "wants R, got
        // Variant type 3"; the reference would be 16387, which is VT_BYREF plus 3.
        if (!Fits(WantOf(sig->args[i]), v))
            return Refuse(id, DISP_E_TYPEMISMATCH,
                          std::string(sig->name) + " argument " + std::to_string(i + 1) + " wants " +
                              char(WantOf(sig->args[i])) + ", got Variant type " + std::to_string(v.vt),
                          argErr, want - 1 - i);
    }
    if (s_.needSite && !site_) {
        // Noted as a violation like the others, but returned as an exception: the caller gets
        // DISP_E_EXCEPTION, with E_UNEXPECTED and a description in ex if it passed one. The caller
        // frees that description.
        s_.violations.push_back({int32_t(id), uint32_t(E_UNEXPECTED), "called before a client site was set"});
        Save();
        if (ex) {
            *ex = EXCEPINFO{};
            ex->scode = E_UNEXPECTED;
            ex->bstrDescription = SysAllocString(L"The control has no container");
        }
        return DISP_E_EXCEPTION;
    }
    // Counts each call that passed the checks, including those that stall or fail afterwards. The
    // number reaches the file with the next save.
    ++s_.counts[id];
    auto stall = s_.stall.find(id);
    if (stall != s_.stall.end()) {
        const bool hold = s_.exitWaits;
        if (hold) {
            // Flag and event are set before the sleep starts, so an unload that comes during the
            // sleep finds both and waits.
            g_exitWaits = true;
            ResetEvent(g_stallOver);
        }
        // Blocks the calling thread without handling window messages, as a hung control would. A
        // negative time never ends; the lookup is done per call, so a stalled read waits again for
        // each record.
        Sleep(stall->second < 0 ? INFINITE : DWORD(stall->second));
        if (hold) SetEvent(g_stallOver);
    }

    bool changed = false;
    bool ok;
    auto refused = s_.refuse.find(id);
    // ReadErrorCode is exempt, or a test could not read the code that the refused operation left.
    // A refused operation never reaches Do and so leaves the terminal unchanged.
    if (refused != s_.refuse.end() && id != orv::ops::ReadErrorCode)
        ok = Fail(refused->second);
    else
        ok = Do(*sig, p, changed);
    // Reads cause no write, so fetching thousands of punches does not rewrite the file each time;
    // closing the connection then brings the counts up to date.
    if (changed || id == orv::ops::CloseConnection) Save();
    if (result) {
        // The caller's result is taken as uninitialised, so it is set up and not cleared.
        VariantInit(result);
        // Operations without a result give nothing when they worked.
        if (sig->result == orv::ops::Result::Boolean || !ok) {
            result->vt = VT_BOOL;
            result->boolVal = ok ? VARIANT_TRUE : VARIANT_FALSE;
        }
    }
    return S_OK;
}

// Carries out one operation whose arguments Invoke has already checked. It returns the operation's
// own success and sets changed when the state has to be written. A failure stores its code in
// error_; a success leaves the earlier code there.
bool Control::Do(const Signature& sig, DISPPARAMS* p, bool& changed) {
    // Arguments in call order.
    auto arg = [p](UINT i) -> VARIANT& { return p->rgvarg[p->cArgs - 1 - i]; };
    using namespace orv::ops;
    const Id id = Id(sig.id);
    // Answered before the connection checks, because a failed OpenConnection has to be explained
    // while nothing is open. Reading does not clear the code.
    if (id == ReadErrorCode) {
        Put(arg(0), error_);
        return true;
    }
    if (id == SerialPortNumber || id == SerialBaudRate) {
        // The transport operations work without a connection and only prepare one. They do not set
        // changed; the text goes out with a later save.
        transportSet_ = true;
        s_.transport =
            std::string("serial ") + (id == SerialPortNumber ? "port " : "bps ") + std::to_string(Int(arg(0)));
        return true;
    }
    if (id == SetNetworkTarget) {
        transportSet_ = true;
        s_.transport = "tcp " + std::to_string(Int(arg(1))) + " " + Utf8(arg(0).pvarVal->bstrVal);
        // The terminal's password is checked here and kept nowhere else.
        tcpPassword_ = Int(arg(2));
        return true;
    }
    // Succeeds even when nothing is open. The transport settings stay, so OpenConnection can
    // follow without setting them again.
    if (id == CloseConnection) {
        connected_ = false;
        return true;
    }
    // Every other operation names the terminal.
    const int32_t n = Int(arg(id == SetUserMessage ? 1 : 0));
    if (id == OpenConnection) {
        if (!transportSet_) return Fail(orv::status::ComportError);
        if (n != s_.number) return Fail(orv::status::ReadFail);
        // The rfind from position 0 asks whether the text starts with "tcp". Only then is the
        // password compared; over a serial transport it plays no part.
        if (s_.transport.rfind("tcp", 0) == 0 && tcpPassword_ != s_.password) return Fail(orv::status::InvalidParam);
        connected_ = true;
        return true;
    }
    // From here on an operation needs an open connection and has to name the right terminal again.
    // The missing connection is reported first.
    if (!connected_) return Fail(orv::status::ComportError);
    if (n != s_.number) return Fail(orv::status::ReadFail);
        // No default: every operation of the table is answered.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
    switch (id) {
    // Listed to keep the switch complete without a default; the break leads to the failure at the
    // end.
    case NoList:
    case SerialPortNumber:
    case SerialBaudRate:
    case SetNetworkTarget:
    case OpenConnection:
    case CloseConnection:
    case ReadErrorCode: break; // answered above
    case SetTerminalEnabled:
        // Written only when it changes: a state of many punches is dear to write.
        changed = s_.enabled != (Int(arg(1)) != 0);
        // Assigned after the comparison above, which needs the old value. Any nonzero argument
        // enables.
        s_.enabled = Int(arg(1)) != 0;
        return true;
    // Collects the positions of the uncollected punches: with flags 1, 0, 0 the list is 1, 2.
    // Until FinishPunchCollection marks them, another Load delivers the same ones from the start.
    case LoadPunchRecords:
        punchList_.clear();
        for (size_t i = 0; i < s_.punches.size(); ++i)
            if (!s_.punches[i].collected) punchList_.push_back(i);
        cursor_ = 0;
        return true;
    case ReadPunchRecord: {
        // cursor_ is the number of records delivered since the Load. With failAfter 2 two reads
        // succeed, and the third and later ones fail because the cursor stands still. Tested
        // before the end of the list, so a limit equal to its length gives failCode and not
        // LogEnd.
        if (s_.failAfter >= 0 && cursor_ >= size_t(s_.failAfter)) return Fail(s_.failCode);
        if (cursor_ >= punchList_.size()) return Fail(orv::status::LogEnd);
        const Punch& r = s_.punches[punchList_[cursor_++]];
        // Outputs that the state has no field for get the negative of their place in the call,
        // counted from one: -4 is out[2] and goes to arg(3), the fourth argument. The two other
        // lists of this kind follow the same rule.
        const int32_t out[9] = {-2, r.user, -4, -5, r.year, r.month, r.day, r.hour, r.minute};
        for (UINT i = 0; i < 9; ++i) Put(arg(i + 1), out[i]);
        return true;
    }
    case FinishPunchCollection:
        // Marks what the last Load delivered, once.
        for (size_t i : punchList_) s_.punches[i].collected = true;
        // Emptied so that a second Finish without a new Load marks nothing.
        punchList_.clear();
        changed = true;
        return true;
    // Lists records, not users: someone with three records appears three times, in stored order.
    case LoadUserList:
        userList_.clear();
        for (size_t i = 0; i < s_.records.size(); ++i) userList_.push_back(i);
        userCursor_ = 0;
        return true;
    case ReadUserListEntry: {
        if (userCursor_ >= userList_.size()) return Fail(orv::status::LogEnd);
        const Record& r = s_.records[userList_[userCursor_++]];
        const int32_t out[5] = {r.user, r.aux, r.kind, -5, -6};
        for (UINT i = 0; i < 5; ++i) Put(arg(i + 1), out[i]);
        return true;
    }
    case ReadEnrolledRecord:
    case WriteEnrolledRecord:
    case DeleteEnrolledRecord:
    case SetUserEnabled: {
        // The four operations share this search, as their first arguments have the same meaning.
        // The first match wins, and its position is kept for the erase.
        const int32_t user = Int(arg(1)), aux = Int(arg(2)), kind = Int(arg(3));
        Record* found = nullptr;
        size_t at = 0;
        for (size_t i = 0; i < s_.records.size(); ++i) {
            Record& r = s_.records[i];
            // SetUserEnabled does not compare aux; any record of that user and kind will do.
            if (r.user == user && r.kind == kind && (r.aux == aux || id == SetUserEnabled)) {
                found = &r;
                at = i;
                break;
            }
        }
        if (id == WriteEnrolledRecord) {
            // Built afresh and put in place of the old one as a whole, so nothing of a replaced
            // record survives and a written record starts enabled.
            Record r;
            r.user = user;
            r.aux = aux;
            r.kind = kind;
            r.finger = Int(arg(4));
            r.data = ArrayOf(arg(5));
            r.value = Int(arg(6));
            if (found)
                *found = r;
            else
                s_.records.push_back(r);
            // Log entries take their time from the stored clock, without the seconds. That clock
            // does not run; it stands where the file or SetClock put it.
            s_.oplog.push_back({0, user, 3, s_.clock[0], s_.clock[1], s_.clock[2], s_.clock[3], s_.clock[4]});
            changed = true;
            return true;
        }
        // Writing may create a record, but the three operations below need one that exists.
        if (!found) return Fail(orv::status::InvalidParam);
        if (id == DeleteEnrolledRecord) {
            s_.records.erase(s_.records.begin() + std::ptrdiff_t(at));
            // The action code follows the kind: 0 gives 5, 10 gives 6, and any other kind gives 7.
            s_.oplog.push_back({0, user,
                                kind == 0    ? 5
                                : kind == 10 ? 6
                                             : 7,
                                s_.clock[0], s_.clock[1], s_.clock[2], s_.clock[3], s_.clock[4]});
            changed = true;
            return true;
        }
        if (id == SetUserEnabled) {
            // The match only proved that the user exists with that kind; the switch then goes to
            // all of the user's records. With kinds 0 and 10 stored, a call for kind 0 changes
            // both.
            for (auto& r : s_.records)
                if (r.user == user) r.enabled = Int(arg(4)) != 0;
            changed = true;
            return true;
        }
        // Finger and value are handed over before the array is looked at, so they are already set
        // if the array turns out too small.
        Put(arg(4), found->finger);
        Put(arg(6), found->value);
        VARIANT& data = *arg(5).pvarVal;
        if (s_.replaceArrays) {
            // The caller's array is freed and a new one of exactly the stored size, counted from
            // 0, takes its place. The caller owns it from then on and must take parray from the
            // Variant again; a pointer kept from before the call is dead.
            SAFEARRAY* sa = SafeArrayCreateVector(VT_I4, 0, ULONG(found->data.size()));
            for (LONG i = 0; i < LONG(found->data.size()); ++i) SafeArrayPutElement(sa, &i, &found->data[size_t(i)]);
            VariantClear(&data);
            data.vt = VT_ARRAY | VT_I4;
            data.parray = sa;
        } else {
            LONG lo = 0, hi = -1;
            SafeArrayGetLBound(data.parray, 1, &lo);
            SafeArrayGetUBound(data.parray, 1, &hi);
            // Bounds are inclusive: 1 to 4 has room for 4 - 1 + 1 = 4 values, so a record of five
            // fails with Memory and no element is touched. In a larger array the elements past the
            // data keep their old values.
            if (hi - lo + 1 < LONG(found->data.size())) return Fail(orv::status::Memory);
            for (LONG i = 0; i < LONG(found->data.size()); ++i) {
                // Shifted by the lower bound, so the first value lands in the caller's first
                // element whatever its index.
                LONG at2 = lo + i;
                SafeArrayPutElement(data.parray, &at2, &found->data[size_t(i)]);
            }
        }
        return true;
    }
    case SetUserMessage: {
        const int32_t user = Int(arg(2)), aux = Int(arg(3));
        // An existing message for the same user and aux is taken out first, so setting replaces
        // it. With a first argument other than 1 that removal is all that happens, and it succeeds
        // even if there was none.
        for (size_t i = 0; i < s_.messages.size(); ++i)
            if (s_.messages[i].user == user && s_.messages[i].aux == aux) {
                s_.messages.erase(s_.messages.begin() + std::ptrdiff_t(i));
                break;
            }
        if (Int(arg(0)) == 1) s_.messages.push_back({user, aux, Utf8(arg(4).pvarVal->bstrVal)});
        changed = true;
        return true;
    }
    case SetStandardMessage:
        // Any switch other than 1 clears the text, and SaveState then writes no line for it.
        s_.standard = Int(arg(1)) == 1 ? Utf8(arg(2).pvarVal->bstrVal) : std::string();
        s_.oplog.push_back({0, 0, 9, s_.clock[0], s_.clock[1], s_.clock[2], s_.clock[3], s_.clock[4]});
        changed = true;
        return true;
    case FormatTerminal:
        s_.punches.clear();
        s_.records.clear();
        s_.messages.clear();
        s_.standard.clear();
        s_.oplog.clear();
        // Added after the clearing, so the log of a formatted terminal holds just this entry.
        // Number, password, clock, call counts and fault options are kept.
        s_.oplog.push_back({0, 0, 8, s_.clock[0], s_.clock[1], s_.clock[2], s_.clock[3], s_.clock[4]});
        changed = true;
        return true;
    case LoadOperationLog:
        // Only rewinds. Entries are read from the live log, so those that other operations add
        // after the Load are delivered as well.
        logCursor_ = 0;
        logLoaded_ = true;
        return true;
    case ReadOperationLogEntry: {
        if (!logLoaded_ || logCursor_ >= s_.oplog.size()) return Fail(orv::status::LogEnd);
        const LogEntry& e = s_.oplog[logCursor_++];
        const int32_t out[12] = {-2, e.actor, -4,      e.subject, -6,     e.action,
                                 -8, e.year,  e.month, e.day,     e.hour, e.minute};
        for (UINT i = 0; i < 12; ++i) Put(arg(i + 1), out[i]);
        return true;
    }
    case ClearOperationLog:
        s_.oplog.clear();
        // A new LoadOperationLog is needed before entries can be read again, even if some have
        // been added since.
        logLoaded_ = false;
        changed = true;
        return true;
    case SetClock: {
        int32_t c[6];
        for (UINT i = 0; i < 6; ++i) c[i] = Int(arg(i + 1));
        // All six values are checked before the first is stored, so a rejected date leaves the
        // clock whole.
        if (!ValidDate(c[0], c[1], c[2], c[3], c[4], c[5])) return Fail(orv::status::InvalidParam);
        for (int i = 0; i < 6; ++i) s_.clock[i] = c[i];
        // Logged with the new time, not the one it replaced.
        s_.oplog.push_back({0, 0, 10, c[0], c[1], c[2], c[3], c[4]});
        changed = true;
        return true;
    }
    }
#pragma GCC diagnostic pop
    return Fail(orv::status::InvalidParam);
}

class Factory final : public IClassFactory2 {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory || riid == IID_IClassFactory2) {
            *out = static_cast<IClassFactory2*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object and is never deleted, so the counts are constants; Release
    // must not report 0, which would mean that it is gone.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        return Make(outer, riid, nullptr, out);
    }
    // Keeps the DLL loaded while no Control exists; each lock needs its matching unlock.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLicInfo(LICINFO* info) override {
        info->cbLicInfo = sizeof(LICINFO);
        info->fRuntimeKeyAvail = FALSE;
        info->fLicVerified = FALSE;
        return S_OK;
    }
    // Never gives a key away, in line with GetLicInfo: a caller has to bring its own to
    // CreateInstanceLic.
    HRESULT STDMETHODCALLTYPE RequestLicKey(DWORD, BSTR* key) override {
        *key = nullptr;
        return CLASS_E_NOTLICENSED;
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceLic(IUnknown* outer, IUnknown*, REFIID riid, BSTR key,
                                                void** out) override {
        return Make(outer, riid, key, out);
    }

private:
    // Shared by both ways of creating; CreateInstance passes no key and therefore fails when the
    // state file demands one. Without a readable state file no control is made at all.
    static HRESULT Make(IUnknown* outer, REFIID riid, BSTR key, void** out) {
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* c = new Control;
        if (!c->Load()) {
            c->Release();
            return E_FAIL;
        }
        const std::string& want = c->state().licence;
        // An empty licence in the state means that none is needed, and then whatever key was given
        // is ignored.
        if (!want.empty() && (!key || Utf8(key) != want)) {
            c->Release();
            return CLASS_E_NOTLICENSED;
        }
        HRESULT hr = c->QueryInterface(riid, out);
        // Gives up the reference from the constructor. After a successful QueryInterface the
        // caller's remains; after a failed one this was the last, and the object is deleted.
        c->Release();
        return hr;
    }
};

Factory g_factory;

// Opens the key or creates it; a null name sets the key's default value.
bool SetKey(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the final NUL, as REG_SZ requires: "Apartment" has 9
    // characters, so (9 + 1) * 2 = 20.
    LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

std::wstring ClsidText() {
    wchar_t buf[64];
    // The text form with braces takes 38 characters and a NUL, which fits the buffer.
    StringFromGUID2(kClsid, buf, 64);
    return buf;
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
        // Manual reset and set from the start: unloading passes straight through unless a stalled
        // call has reset it, and setting it again releases whoever waits.
        g_stallOver = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    }
    // A thread stopped inside a stalled call never ends it.
    if (reason == DLL_PROCESS_DETACH && g_exitWaits) WaitForSingleObject(g_stallOver, INFINITE);
    return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (clsid != kClsid) {
        *out = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(riid, out);
}

// S_OK invites COM to unload, so it is given only when neither a Control nor a server lock
// remains.
HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

// Writes for the whole machine, so the caller needs the rights for that hive. The chain stops at
// the first key that fails, and those already written stay; DllUnregisterServer removes them.
HRESULT STDAPICALLTYPE DllRegisterServer() {
    wchar_t file[MAX_PATH];
    GetModuleFileNameW(g_module, file, MAX_PATH);
    const std::wstring clsid = ClsidText();
    const std::wstring base = L"Software\\Classes\\";
    bool ok =
        SetKey(HKEY_LOCAL_MACHINE, base + L"CLSID\\" + clsid, nullptr, L"Orv strict test control") &&
        SetKey(HKEY_LOCAL_MACHINE, base + L"CLSID\\" + clsid + L"\\InprocServer32", nullptr, file) &&
        SetKey(HKEY_LOCAL_MACHINE, base + L"CLSID\\" + clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
        SetKey(HKEY_LOCAL_MACHINE, base + L"CLSID\\" + clsid + L"\\ProgID", nullptr, kProgIds[0]);
    for (const wchar_t* prog : kProgIds)
        ok = ok && SetKey(HKEY_LOCAL_MACHINE, base + prog + L"\\CLSID", nullptr, clsid);
    return ok ? S_OK : SELFREG_E_CLASS;
}

// The outcome of the deletions is not looked at, so running it when nothing is registered also
// reports success.
HRESULT STDAPICALLTYPE DllUnregisterServer() {
    const std::wstring base = L"Software\\Classes\\";
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (base + L"CLSID\\" + ClsidText()).c_str());
    for (const wchar_t* prog : kProgIds) RegDeleteTreeW(HKEY_LOCAL_MACHINE, (base + prog).c_str());
    return S_OK;
}

} // extern "C"
