/*
 * Drives a COM automation control from a thread of its own, so that a call which does not come
 * back can be given up. The public methods turn their parameters into Arg lists for Impl::Make,
 * which checks them against the operations table, queues a shared Call, wakes the control's thread
 * and waits in Await. That thread, in Serve, runs the Call through Invoke or ReadAll and signals
 * it done. Create has to succeed first. Once a call is abandoned the object takes no more calls,
 * and the control's thread undoes the session when the control returns.
 */
#include "DispatchTerminal.h"

#include <windows.h>
#include <ocidl.h>
#include <ole2.h>
#include <oleauto.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace orv::dispatch {
namespace {

// With len -1 the conversion counts the terminator, which is popped again; with a real length
// there is none to remove. Null, empty and unconvertible text give an empty string.
std::string Utf8(const wchar_t* s, int len = -1) {
    if (!s) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s, len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, len, out.data(), n, nullptr, nullptr);
    if (len < 0 && !out.empty()) out.pop_back();
    return out;
}

std::string Utf8(const std::u16string& s) { return Utf8(reinterpret_cast<const wchar_t*>(s.c_str()), int(s.size())); }

std::string Hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

// One positional argument of a call, as the control expects it.
struct Arg {
    // RefI4 is passed as a pointer to a 32-bit integer and may come back changed, ValI4 as a plain
    // integer; RefText and RefArray go as a pointer to a Variant holding a string or an integer
    // array.
    enum Kind { RefI4, ValI4, RefText, RefArray };
    Kind kind = RefI4;
    const char* name = "";
    int32_t value = 0;   // RefI4 in and out, ValI4
    std::u16string text; // RefText
    RecordData data;     // RefArray in and out
    bool secret = false; // never logged
};

Arg Ref(const char* name, int32_t v) {
    Arg a;
    a.kind = Arg::RefI4;
    a.name = name;
    a.value = v;
    return a;
}
Arg Val(const char* name, int32_t v) {
    Arg a;
    a.kind = Arg::ValI4;
    a.name = name;
    a.value = v;
    return a;
}
Arg Text(const char* name, const std::u16string& t) {
    Arg a;
    a.kind = Arg::RefText;
    a.name = name;
    a.text = t;
    return a;
}
Arg Array(const char* name, RecordData d) {
    Arg a;
    a.kind = Arg::RefArray;
    a.name = name;
    a.data = std::move(d);
    return a;
}

enum class Result { None, Boolean };

// Whether the arguments are passed as the operations table has them.
bool ArgsFit(const ops::Operation& op, const std::vector<Arg>& args) {
    // Compares each argument with the table's letter for its place, so a wrong count, or a value
    // where the control wants a reference, is refused before it reaches the control. The letter E
    // takes an integer either way.
    if (args.size() != op.arity()) return false;
    for (size_t i = 0; i < args.size(); ++i) {
        const char want = op.args[i];
        bool fits = false;
        switch (args[i].kind) {
        case Arg::RefI4: fits = want == 'R' || want == 'r' || want == 'E' || want == 'c'; break;
        case Arg::ValI4: fits = want == 'V' || want == 'E'; break;
        case Arg::RefText: fits = want == 'T'; break;
        case Arg::RefArray: fits = want == 'A' || want == 'a'; break;
        }
        if (!fits) return false;
    }
    return true;
}

// One call, owned jointly by the caller and the control's thread, so that a
// caller that gives up on a hung control leaves nothing dangling.
struct Call {
    DISPID id = 0;
    const char* op = "";
    WORD flags = DISPATCH_METHOD;
    Result result = Result::None;
    std::vector<Arg> args;

    HRESULT hr = S_OK;
    // Also turned to false when the call succeeded but its array could not be read back.
    bool made = false;  // Invoke went through
    bool empty = true;  // the result Variant held nothing
    bool truth = false; // the result was exactly -1
    int32_t code = 0;   // the control's error code after a failure
    std::string detail; // what went wrong below the control
    // A list read in one go: the Read is repeated while it gives True, each
    // record's outputs (every argument after n) appended to `values`.
    bool list = false;
    // Flat, record after record: two records of five outputs make ten values.
    std::vector<int32_t> values;
    size_t records = 0;
    // Counts the Reads that returned. The caller polls it while the control's thread raises it,
    // hence the atomic.
    std::atomic<uint64_t> progress{0};
    HANDLE done = nullptr;
    // Under Impl::mutex: the control returned from it; the caller stopped
    // waiting for it.
    bool finished = false;
    // Both flags change under one mutex, so one side wins: either the caller sees the call
    // finished, or the control's thread sees it abandoned and puts the session right.
    bool abandoned = false;
    ULONGLONG started = 0;
    ~Call() {
        if (done) CloseHandle(done);
    }
};

// Takes a one-dimensional array of 32-bit integers or of Variants, held directly or by reference,
// since a control may swap the array it was given for one of its own. Other types, a missing array
// and an element that does not convert give false.
bool ReadArray(const VARIANT& v, RecordData& out) {
    SAFEARRAY* sa = nullptr;
    VARTYPE vt = v.vt;
    if (vt == (VT_ARRAY | VT_I4) || vt == (VT_ARRAY | VT_VARIANT))
        sa = v.parray;
    else if (vt == (VT_BYREF | VT_ARRAY | VT_I4) || vt == (VT_BYREF | VT_ARRAY | VT_VARIANT))
        sa = v.pparray ? *v.pparray : nullptr;
    else
        return false;
    if (!sa || SafeArrayGetDim(sa) != 1) return false;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(sa, 1, &lo);
    SafeArrayGetUBound(sa, 1, &hi);
    out.clear();
    if (hi < lo) return true;
    out.reserve(size_t(hi - lo + 1));
    void* raw = nullptr;
    if (FAILED(SafeArrayAccessData(sa, &raw))) return false;
    bool ok = true;
    // The raw pointer starts at the first element whatever the lower bound: bounds 1 to 3 are read
    // as raw[0] to raw[2].
    for (LONG i = 0; i <= hi - lo && ok; ++i) {
        if ((vt & VT_TYPEMASK) == VT_I4) {
            out.push_back(static_cast<const LONG*>(raw)[i]);
        } else {
            VARIANT e;
            VariantInit(&e);
            ok = SUCCEEDED(VariantChangeType(&e, &static_cast<VARIANT*>(raw)[i], 0, VT_I4));
            out.push_back(ok ? e.lVal : 0);
        }
    }
    // Has to match the access above even after a failed conversion, or the array stays locked and
    // cannot be destroyed.
    SafeArrayUnaccessData(sa);
    return ok;
}

// The container's side, for a control that will not work without one.
class ClientSite final : public IOleClientSite {
public:
    // Offers just the site itself; a control asking its container for another interface is told
    // there is none and has to do without.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
            *out = static_cast<IOleClientSite*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG r = --refs_;
        if (r == 0) delete this;
        return r;
    }
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** m) override {
        *m = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** c) override {
        *c = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

private:
    std::atomic<ULONG> refs_{1};
};

} // namespace

struct DispatchTerminal::Impl {
    ControlOptions opt;
    std::thread thread;
    HANDLE wake = nullptr; // a call is queued, or it is time to stop
    // Guards the queue, the stop and detach flags, the stuck-call fields and each Call's finished
    // and abandoned flags.
    std::mutex mutex;
    std::deque<std::shared_ptr<Call>> queue;
    bool stopping = false;
    std::atomic<bool> isCreated{false};
    // Set once and not cleared, even after the control returns: by then PutRight has released it,
    // so later calls have to be refused.
    std::atomic<bool> isHung{false};
    // What the control's thread needs to put a session right after a call
    // it was left in: whether the terminal may be disabled (and its number),
    // whether the control's connection may be open.
    std::atomic<bool> disabled{false};
    std::atomic<int32_t> disabledN{0};
    std::atomic<bool> connected{false};
    // The stuck call, and when its own limit runs out (0: none).
    StuckCall stuckCall;
    ULONGLONG stuckSince = 0;
    ULONGLONG stuckDeadline = 0;
    HANDLE returned = nullptr; // set once the stuck call returned and the session was put right
    bool detached = false;     // under mutex: nobody owns this any more
    // When the last Load started: its list's limit runs from there.
    ULONGLONG listStart = 0;
    // A failure that never reached the control, given by ReadErrorCode.
    int32_t ownError = 0;
    // Tells ReadErrorCode whether to give ownError or to ask the control.
    bool lastFailureOwn = false;
    // What the last list read gave.
    std::vector<int32_t> listValues;
    int32_t listEnd = 0;

    // Owned by the control's thread.
    IDispatch* disp = nullptr;
    IOleObject* ole = nullptr;
    ClientSite* site = nullptr;

    void Log(const std::string& line) {
        if (opt.log) opt.log(line);
    }

    // ---- on the control's thread ----

    void Run(std::string& error, HANDLE ready) {
        // The control lives in this thread's single-threaded apartment, so creating, calling and
        // releasing it all happen here.
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(hr)) {
            error = "COM could not be started on the control's thread (" + Hex(hr) + ")";
        } else if (CreateControl(error)) {
            isCreated = true;
        }
        SetEvent(ready);
        if (isCreated) Serve();
        // Also clears up a creation that failed halfway, and finds nothing left when PutRight has
        // already let the control go.
        Destroy();
        if (SUCCEEDED(hr)) CoUninitialize();
    }

    bool CreateControl(std::string& error) {
        const std::string prog = Utf8(opt.progId.c_str());
        CLSID clsid;
        HRESULT hr = CLSIDFromProgID(opt.progId.c_str(), &clsid);
        if (FAILED(hr)) {
            error = "the control \"" + prog + "\" is not registered on this PC (" + Hex(hr) + ")";
            return false;
        }
        IUnknown* unk = nullptr;
        // CoCreateInstance cannot carry a licence key, so a key takes the longer way through the
        // class factory.
        if (opt.licenceKey.empty()) {
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&unk));
        } else {
            IClassFactory2* factory = nullptr;
            hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory2,
                                  reinterpret_cast<void**>(&factory));
            if (SUCCEEDED(hr)) {
                BSTR key = SysAllocStringLen(opt.licenceKey.data(), UINT(opt.licenceKey.size()));
                hr = factory->CreateInstanceLic(nullptr, nullptr, IID_IUnknown, key, reinterpret_cast<void**>(&unk));
                // Wipes the copy of the key before its memory is freed; the length is in bytes,
                // two for each UTF-16 unit.
                SecureZeroMemory(key, SysStringByteLen(key));
                SysFreeString(key);
                factory->Release();
            }
        }
        if (hr == CLASS_E_NOTLICENSED) {
            error = "the control \"" + prog + "\" needs a licence key (" + Hex(hr) + ")";
            return false;
        }
        if (FAILED(hr) || !unk) {
            error = "the control \"" + prog + "\" could not be created (" + Hex(hr) + ")";
            return false;
        }
        // Not every control is an OLE object; without this interface creation goes on with no
        // site. The site is set before InitNew so that a control can ask for it while it
        // initialises.
        if (SUCCEEDED(unk->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)))) {
            site = new ClientSite;
            hr = ole->SetClientSite(site);
            if (FAILED(hr)) Log("the control refused its client site (" + Hex(hr) + ")");
        }
        IPersistStreamInit* persist = nullptr;
        if (SUCCEEDED(unk->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
            persist->InitNew();
            persist->Release();
        }
        hr = unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
        unk->Release();
        if (FAILED(hr) || !disp) {
            error = "the control \"" + prog + "\" cannot be called by dispatch id (" + Hex(hr) + ")";
            return false;
        }
        Log("control \"" + prog + "\" created" + (site ? " with a client site" : "") +
            (opt.licenceKey.empty() ? "" : " with its licence key"));
        return true;
    }

    // Nulls each pointer as it goes, so a second run does nothing. The site goes last, after the
    // control was told to forget it.
    void Destroy() {
        if (disp) {
            disp->Release();
            disp = nullptr;
        }
        if (ole) {
            ole->Close(OLECLOSE_NOSAVE);
            ole->SetClientSite(nullptr);
            ole->Release();
            ole = nullptr;
        }
        if (site) {
            site->Release();
            site = nullptr;
        }
    }

    void Serve() {
        for (;;) {
            std::shared_ptr<Call> call;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Stopping comes before the queue: calls still waiting are dropped.
                if (stopping) return;
                if (!queue.empty()) {
                    call = queue.front();
                    queue.pop_front();
                }
            }
            if (call) {
                if (call->list)
                    ReadAll(*call);
                else
                    Invoke(*call);
                bool abandoned;
                {
                    // One lock for both steps: between marking the call finished and reading
                    // abandoned, the caller must not be able to give up unseen.
                    std::lock_guard<std::mutex> lock(mutex);
                    call->finished = true;
                    abandoned = call->abandoned;
                }
                SetEvent(call->done);
                if (abandoned) PutRight(*call);
                continue;
            }
            // Window messages keep flowing while nothing is asked of the control.
            MsgWaitForMultipleObjectsEx(1, &wake, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            MSG msg;
            // A single-threaded apartment gets its cross-thread COM calls and the control's window
            // messages through this queue, so leaving it unread would stall them.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }

    // The call the caller gave up on has returned: what the session left
    // behind is undone, since no one else can reach this control.
    void PutRight(const Call& stuck) {
        char took[32];
        std::snprintf(took, sizeof took, "%.1f s", double(GetTickCount64() - stuck.started) / 1000.0);
        std::string line = std::string("the control returned from ") + stuck.op + " after " + took;
        // The mark is set before a disabling call is queued, so it also covers the case in which
        // that very call hung. The enabling call leaves its result kind at None, so Invoke does
        // not ask for an error code.
        if (disabled) {
            Call enable;
            enable.id = ops::SetTerminalEnabled;
            enable.op = OperationName(ops::SetTerminalEnabled);
            enable.args = {Ref("n", disabledN), Val("flag", -1)};
            Invoke(enable);
            const std::string n = std::to_string(disabledN);
            if (enable.made && (enable.empty || enable.truth)) {
                disabled = false;
                line += "; terminal " + n + " enabled again";
            } else {
                line +=
                    "; terminal " + n + " could not be enabled again (" + (enable.made ? "False" : enable.detail) + ")";
            }
        }
        if (connected) {
            Call close;
            close.id = ops::CloseConnection;
            close.op = OperationName(ops::CloseConnection);
            Invoke(close);
            connected = false;
            line += "; its connection closed";
        }
        // Nothing more is asked of it: let it go now, so that a control of a
        // later session can have the terminal's line.
        Destroy();
        Log(line);
        // Comes last, after the log line: whoever waits on this event finds the clean-up done and
        // logged.
        SetEvent(returned);
    }

    static void Clear(std::vector<VARIANT>& v) {
        for (auto& x : v) VariantClear(&x);
    }

    void Invoke(Call& c) {
        const size_t n = c.args.size();
        // outer is what the control receives; inner holds the Variants, and slots the integers,
        // that outer points to. All are sized once, since growing them would leave those pointers
        // dangling.
        std::vector<VARIANT> outer(n), inner(n);
        std::vector<LONG> slots(n, 0);
        for (size_t i = 0; i < n; ++i) {
            VariantInit(&outer[i]);
            VariantInit(&inner[i]);
        }
        // Positional arguments go last first.
        for (size_t i = 0; i < n; ++i) {
            Arg& a = c.args[i];
            // With three arguments, argument 0 lands in outer[2] and argument 2 in outer[0].
            VARIANT& v = outer[n - 1 - i];
            switch (a.kind) {
            case Arg::RefI4:
                slots[i] = a.value;
                v.vt = VT_BYREF | VT_I4;
                v.plVal = &slots[i];
                break;
            case Arg::ValI4:
                v.vt = VT_I4;
                v.lVal = a.value;
                break;
            case Arg::RefText:
                inner[i].vt = VT_BSTR;
                inner[i].bstrVal =
                    SysAllocStringLen(reinterpret_cast<const OLECHAR*>(a.text.data()), UINT(a.text.size()));
                v.vt = VT_BYREF | VT_VARIANT;
                v.pvarVal = &inner[i];
                break;
            case Arg::RefArray: {
                // Offered at its full size, so a control may fill it in place.
                size_t size = a.data.size() < kRecordValues ? kRecordValues : a.data.size();
                SAFEARRAY* sa = SafeArrayCreateVector(VT_I4, 0, ULONG(size));
                void* raw = nullptr;
                if (sa && SUCCEEDED(SafeArrayAccessData(sa, &raw))) {
                    auto* p = static_cast<LONG*>(raw);
                    for (size_t k = 0; k < size; ++k) p[k] = k < a.data.size() ? a.data[k] : 0;
                    SafeArrayUnaccessData(sa);
                }
                inner[i].vt = VT_ARRAY | VT_I4;
                inner[i].parray = sa;
                v.vt = VT_BYREF | VT_VARIANT;
                v.pvarVal = &inner[i];
                break;
            }
            }
        }
        DISPPARAMS params{};
        params.rgvarg = n ? outer.data() : nullptr;
        params.cArgs = UINT(n);
        DISPID put = DISPID_PROPERTYPUT;
        // Automation wants the new value of a property marked with this special id. A property put
        // gives no result, so the result Variant stays empty, which counts as success.
        if (c.flags == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &put;
            params.cNamedArgs = 1;
        }
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO ex{};
        UINT argErr = 0;
        c.hr = disp->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, &params,
                            c.flags == DISPATCH_PROPERTYPUT ? nullptr : &result, &ex, &argErr);
        c.made = SUCCEEDED(c.hr);
        if (c.made) {
            for (size_t i = 0; i < n; ++i) {
                Arg& a = c.args[i];
                if (a.kind == Arg::RefI4) a.value = slots[i];
                // An array that cannot be read makes the whole call count as not made, so
                // half-read data does not pass for an answer.
                if (a.kind == Arg::RefArray && !ReadArray(inner[i], a.data)) {
                    c.detail = "the record data came back as Variant type " + std::to_string(inner[i].vt);
                    c.made = false;
                    c.hr = DISP_E_TYPEMISMATCH;
                }
            }
            c.empty = result.vt == VT_EMPTY || result.vt == VT_NULL;
            if (!c.empty) {
                VARIANT as;
                VariantInit(&as);
                // A Boolean True and an integer -1 both convert to -1 and count as true; a control
                // answering 1 counts as not true.
                c.truth = SUCCEEDED(VariantChangeType(&as, &result, 0, VT_I4)) && as.lVal == -1;
            }
        } else {
            c.detail = "Invoke failed with " + Hex(c.hr);
            if (c.hr == DISP_E_EXCEPTION) {
                c.detail += ", exception " + Hex(ex.scode ? ex.scode : ex.wCode);
                if (ex.bstrDescription) c.detail += ": " + Utf8(ex.bstrDescription);
            }
            // argErr indexes the reversed array: with three arguments, index 0 is the third.
            if (c.hr == DISP_E_TYPEMISMATCH || c.hr == DISP_E_PARAMNOTFOUND)
                c.detail += ", argument " + std::to_string(n - 1 - argErr + 1);
        }
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrHelpFile);
        VariantClear(&result);
        // Frees whatever the control left in these Variants, including a string or array it put in
        // place of the one sent. outer holds only plain integers and pointers into inner and
        // slots, so it needs no clearing.
        Clear(inner);
        // The failure's own code, while it is still the last one.
        if (c.made && c.result == Result::Boolean && !c.truth) {
            // Asked at once on this thread, before another call can replace the code. An operation
            // answering nothing where a Boolean was due is asked about as well. If the question
            // fails, the code stays 0.
            LONG code = 0;
            VARIANT arg;
            arg.vt = VT_BYREF | VT_I4;
            arg.plVal = &code;
            DISPPARAMS p{&arg, nullptr, 1, 0};
            VARIANT r;
            VariantInit(&r);
            if (SUCCEEDED(disp->Invoke(ops::ReadErrorCode, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p, &r,
                                       nullptr, nullptr)))
                c.code = code;
            VariantClear(&r);
        }
    }

    // Repeats one Read on the control's thread until it answers something other than True, sparing
    // a trip between threads for each record. The last answer's status and code are copied to c,
    // so the caller can tell a list that ended from one that broke off.
    void ReadAll(Call& c) {
        for (;;) {
            {
                // A list nobody waits for any more is not read to its end.
                std::lock_guard<std::mutex> lock(mutex);
                if (c.abandoned) return;
            }
            // A fresh Call each round, so each Read starts from the original arguments instead of
            // the last record's outputs.
            Call one;
            one.id = c.id;
            one.op = c.op;
            one.result = Result::Boolean;
            one.args = c.args;
            Invoke(one);
            // Counts the closing Read too: three records leave progress at 4 and records at 3.
            ++c.progress;
            if (!one.made || !one.truth) {
                c.hr = one.hr;
                c.made = one.made;
                c.truth = false;
                c.empty = one.empty;
                c.code = one.code;
                c.detail = one.detail;
                return;
            }
            for (size_t i = 1; i < one.args.size(); ++i) c.values.push_back(one.args[i].value);
            ++c.records;
        }
    }

    // ---- on the caller's thread ----

    // Waits for the control to answer `c` within its limits, telling the
    // progress hook how it goes. On giving up, the control counts as hung and
    // the reason is returned; empty once it answered.
    std::string Await(Call& c, bool load) {
        // A list's Reads share the limit of the Load before them: with a limit of 14400000 ms,
        // Reads that begin 3600000 ms after the Load began have 10800000 left. 0 means no
        // deadline.
        ULONGLONG deadline = 0;
        if ((load || c.list) && opt.listTimeoutMs)
            deadline = (c.list && listStart ? listStart : c.started) + opt.listTimeoutMs;
        // A Load falls under its list's limit; one call, and each Read of a
        // list, under the call's.
        const bool perCall = opt.callTimeoutMs && !load;
        const bool polling = deadline || perCall || opt.progress;
        uint64_t seen = 0;
        ULONGLONG since = c.started, lastHook = c.started;
        for (;;) {
            if (WaitForSingleObject(c.done, polling ? 20 : INFINITE) == WAIT_OBJECT_0) return {};
            const ULONGLONG now = GetTickCount64();
            const uint64_t got = c.progress;
            // A Read that came back restarts the per-call limit, so a list may run long while its
            // single Reads are quick.
            if (got != seen) {
                seen = got;
                since = now;
            }
            unsigned outlived = 0;
            if (perCall && now - since >= opt.callTimeoutMs)
                outlived = opt.callTimeoutMs;
            else if (deadline && now >= deadline)
                outlived = opt.listTimeoutMs;
            bool giveUp = outlived != 0;
            if (!giveUp && opt.progress && now - lastHook >= opt.progressIntervalMs) {
                lastHook = now;
                giveUp = !opt.progress(int32_t(c.id), got, unsigned(now - c.started));
            }
            if (!giveUp) continue;
            std::lock_guard<std::mutex> lock(mutex);
            // The answer may have come between the last wait and this lock, and then it counts.
            if (c.finished) return {};
            c.abandoned = true;
            isHung = true;
            stuckCall = {int32_t(c.id), c.op, got, outlived};
            stuckSince = c.started;
            // Past its limit, or when that limit would have run out.
            ULONGLONG limit = deadline;
            // Takes the earlier of the two limits: with since at 1000000, a call limit of 300000
            // and a deadline of 2000000, the result is 1300000. Without limits it stays 0, which
            // MsBeforeLimit reports as UINT_MAX.
            if (perCall && (!limit || since + opt.callTimeoutMs < limit)) limit = since + opt.callTimeoutMs;
            stuckDeadline = outlived ? now : limit;
            return outlived ? "the control gave no answer within " + std::to_string(outlived) + " ms"
                            : std::string("no longer waited for");
        }
    }

    // Name, kind of call and result come from the operations table.
    bool Make(ops::Id id, std::vector<Arg> args, std::vector<Arg>* out = nullptr, bool list = false) {
        // The caller's side of each operation: checks, queues, waits, then updates the session
        // marks and the log. Gives true when the call was made and its result counts as success.
        const ops::Operation& op = ops::Get(id);
        auto c = std::make_shared<Call>();
        c->list = list;
        c->id = id;
        c->op = op.name.data();
        c->flags = op.call == ops::Call::Property ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD;
        c->result = op.result == ops::Result::Boolean ? Result::Boolean : Result::None;
        c->args = std::move(args);
        const auto start = std::chrono::steady_clock::now();
        c->started = GetTickCount64();
        std::string why;
        const bool load = op.list != ops::NoList;
        if (load) listStart = c->started;
        bool ok = false;
        // A call refused here does not reach the queue, so `done` stays null and it ends as a
        // failure of this side.
        if (!isCreated) {
            why = "no control";
        } else if (!ArgsFit(op, c->args)) {
            why = "the arguments do not fit the operation's signature";
        } else if (isHung) {
            why = "the control has not returned from an earlier call";
        } else {
            // What the session will need undone if this call is left unfinished.
            if (id == ops::SetTerminalEnabled && c->args.size() == 2 && c->args[1].value == 0) {
                // Marked before the call goes out, because a disabling call that hangs may already
                // have worked on the terminal. The marks are corrected below once an answer is in.
                disabledN = c->args[0].value;
                disabled = true;
            }
            if (id == ops::OpenConnection) connected = true;
            c->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            {
                std::lock_guard<std::mutex> lock(mutex);
                queue.push_back(c);
            }
            SetEvent(wake);
            why = Await(*c, load);
        }
        bool answered = false;
        if (c->done) {
            std::lock_guard<std::mutex> lock(mutex);
            answered = c->finished;
        }
        if (answered && c->made) {
            // An answer of False leaves the mark as it is, so after a refused disable the terminal
            // is still treated as possibly disabled.
            if (id == ops::SetTerminalEnabled && c->args.size() == 2 && (c->empty || c->truth))
                disabled = c->args[1].value == 0;
            if (id == ops::CloseConnection) connected = false;
            // A list succeeds once it was read to some end; the code it ended with is in listEnd.
            // A Boolean operation needs -1, while the others also pass with an empty result.
            ok = c->list ? true : c->result == Result::Boolean ? c->truth : (c->empty || c->truth);
            lastFailureOwn = false;
            // Outputs are given even after False, which is why callers test `out` for being empty
            // and not the result.
            if (out) *out = c->args;
            if (c->list) {
                listValues = std::move(c->values);
                listEnd = c->code;
            }
        } else {
            // Answered but not made: the mark set before queueing is taken back. An abandoned call
            // keeps it, for PutRight to act on.
            if (answered && id == ops::SetTerminalEnabled && c->args.size() == 2 && c->args[1].value == 0)
                disabled = false;
            if (answered && id == ops::OpenConnection) connected = false;
            lastFailureOwn = true;
            ownError = isHung ? kErrReadFail : kErrNonCarryout;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        LogCall(*c, answered, ok, ms, answered ? c->detail : why);
        if (!answered && c->abandoned) {
            const std::string n = std::to_string(disabledN);
            Log(std::string("the control counts as hung until it returns from ") + c->op +
                (disabled ? "; terminal " + n + " stays disabled until then" : ""));
        }
        return ok;
    }

    void LogCall(const Call& c, bool answered, bool ok, double ms, const std::string& why) {
        if (!opt.log) return;
        std::string line = std::string(c.op) + "(";
        for (size_t i = 0; i < c.args.size(); ++i) {
            const Arg& a = c.args[i];
            if (i) line += ", ";
            line += a.name;
            line += "=";
            if (a.secret) {
                line += "***";
                continue;
            }
            switch (a.kind) {
            case Arg::RefI4:
            case Arg::ValI4: line += std::to_string(a.value); break;
            case Arg::RefText: line += "\"" + Utf8(a.text) + "\""; break;
            case Arg::RefArray: line += "[" + std::to_string(a.data.size()) + " values]"; break;
            }
        }
        line += ") -> ";
        // A list replaces the argument text with its record count. An abandoned one shows
        // progress, the atomic counter, since records still belongs to the control's thread.
        if (c.list)
            line = std::string(c.op) +
                   " until the list ended: " + std::to_string(answered ? uint64_t(c.records) : uint64_t(c.progress)) +
                   " records, then ";
        if (!answered || !c.made)
            line += "failed: " + why;
        else if (c.result == Result::Boolean)
            line += c.truth ? "True" : "False";
        else
            line += ok ? "done" : "False";
        const int32_t code = (!answered || !c.made) ? (isHung ? kErrReadFail : kErrNonCarryout) : c.code;
        char tail[64];
        std::snprintf(tail, sizeof tail, ", code %d, %.3f ms", int(code), ms);
        Log(line + tail);
    }
};

const char* OperationName(int32_t id) {
    // The table's names are literals, so they end in a null.
    const ops::Operation* op = ops::Find(id);
    return op ? op->name.data() : "an operation";
}

DispatchTerminal::DispatchTerminal(ControlOptions options) : d_(std::make_unique<Impl>()) {
    d_->opt = std::move(options);
}

DispatchTerminal::~DispatchTerminal() {
    // No thread to join means Create was not called, or failed and joined it already; just the
    // handles remain.
    if (!d_->thread.joinable()) {
        if (d_->wake) CloseHandle(d_->wake);
        if (d_->returned) CloseHandle(d_->returned);
        return;
    }
    bool stuck;
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        d_->stopping = true;
        // A hung control that has returned since leaves its thread able to end, so it is joined as
        // usual; only one still inside its call or its clean-up is treated as stuck.
        stuck = d_->isHung && WaitForSingleObject(d_->returned, 0) != WAIT_OBJECT_0;
        // Its thread is still inside the control and cannot be joined: it
        // puts the session right when the call returns and then frees this.
        SetEvent(d_->wake);
        if (stuck) {
            // Set under the lock the thread takes for its last look: it either sees the flag and
            // frees Impl, or is joined below.
            d_->detached = true;
            d_->thread.detach();
        }
    }
    if (stuck) {
        (void)d_.release();
        return;
    }
    d_->thread.join();
    CloseHandle(d_->wake);
    CloseHandle(d_->returned);
}

bool DispatchTerminal::Create(std::string& error) {
    if (d_->thread.joinable()) return d_->isCreated;
    // wake resets itself after each wait; returned stays set, so it can be tested repeatedly.
    d_->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    d_->returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto* impl = d_.get();
    d_->thread = std::thread([impl, &error, ready] {
        impl->Run(error, ready);
        bool orphan;
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            orphan = impl->detached;
        }
        if (orphan) {
            CloseHandle(impl->wake);
            CloseHandle(impl->returned);
            delete impl;
        }
    });
    // Keeps `error` and `ready` alive for the thread, which uses them only up to this signal.
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    if (!d_->isCreated) {
        d_->thread.join();
        d_->Log("no control: " + error);
    }
    return d_->isCreated;
}

bool DispatchTerminal::created() const { return d_->isCreated; }
bool DispatchTerminal::hung() const { return d_->isHung; }

StuckCall DispatchTerminal::stuck() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->isHung ? d_->stuckCall : StuckCall{};
}

// True at once when nothing is hung. 0 just tests and UINT_MAX waits without limit. After a hang,
// true means that PutRight has run, not that it managed to enable the terminal.
bool DispatchTerminal::WaitForReturn(unsigned ms) {
    if (!d_->isHung) return true;
    return WaitForSingleObject(d_->returned, ms == UINT_MAX ? INFINITE : DWORD(ms)) == WAIT_OBJECT_0;
}

// 0 means not hung or already past the limit, UINT_MAX that there is no limit. A real remainder is
// capped at UINT_MAX - 1 so that it cannot be taken for the latter.
unsigned DispatchTerminal::MsBeforeLimit() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (!d_->isHung) return 0;
    if (!d_->stuckDeadline) return UINT_MAX;
    const ULONGLONG now = GetTickCount64();
    return now >= d_->stuckDeadline ? 0u : unsigned(std::min<ULONGLONG>(d_->stuckDeadline - now, UINT_MAX - 1));
}

void DispatchTerminal::LogStillStuck() {
    if (!d_->isHung || WaitForSingleObject(d_->returned, 0) == WAIT_OBJECT_0) return;
    std::string name;
    ULONGLONG since;
    {
        // Copied out so that the log callback runs without the mutex.
        std::lock_guard<std::mutex> lock(d_->mutex);
        name = d_->stuckCall.name;
        since = d_->stuckSince;
    }
    char took[32];
    std::snprintf(took, sizeof took, "%.1f s", double(GetTickCount64() - since) / 1000.0);
    std::string line = "the control has not returned from " + name + " after " + took;
    if (d_->disabled) line += "; terminal " + std::to_string(d_->disabledN) + " stays disabled";
    if (d_->connected) line += "; its connection stays open";
    d_->Log(line);
}

// This and the next two give no result; a failure shows in the log and through ReadErrorCode.
void DispatchTerminal::SerialPortNumber(int32_t port) { d_->Make(ops::SerialPortNumber, {Val("port", port)}); }

void DispatchTerminal::SerialBaudRate(int32_t bitsPerSecond) {
    d_->Make(ops::SerialBaudRate, {Val("bps", bitsPerSecond)});
}

void DispatchTerminal::SetNetworkTarget(const std::u16string& address, int32_t tcpPort, int32_t password) {
    Arg secret = Ref("password", password);
    secret.secret = true;
    d_->Make(ops::SetNetworkTarget, {Text("address", address), Ref("port", tcpPort), secret});
}

bool DispatchTerminal::OpenConnection(int32_t n) { return d_->Make(ops::OpenConnection, {Ref("n", n)}); }

void DispatchTerminal::CloseConnection() { d_->Make(ops::CloseConnection, {}); }

bool DispatchTerminal::SetTerminalEnabled(int32_t n, int32_t flag) {
    return d_->Make(ops::SetTerminalEnabled, {Ref("n", n), Val("flag", flag)});
}

// A failure that stayed on this side is answered from ownError, as the control's code would
// describe some other call. Otherwise the control is asked, and if that fails Make has just set
// ownError.
void DispatchTerminal::ReadErrorCode(int32_t& code) {
    if (d_->lastFailureOwn) {
        code = d_->ownError;
        return;
    }
    std::vector<Arg> out;
    if (d_->Make(ops::ReadErrorCode, {Ref("code", 0)}, &out))
        code = out[0].value;
    else
        code = d_->ownError;
}

bool DispatchTerminal::LoadPunchRecords(int32_t n) { return d_->Make(ops::LoadPunchRecords, {Ref("n", n)}); }

bool DispatchTerminal::ReadPunchRecord(int32_t n, int32_t& ignored2, int32_t& user, int32_t& ignored4,
                                       int32_t& ignored5, int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                                       int32_t& minute) {
    std::vector<Arg> out;
    int32_t* refs[] = {&ignored2, &user, &ignored4, &ignored5, &year, &month, &day, &hour, &minute};
    const char* names[] = {"out2", "user", "out4", "out5", "year", "month", "day", "hour", "minute"};
    std::vector<Arg> args{Ref("n", n)};
    for (size_t i = 0; i < 9; ++i) args.push_back(Ref(names[i], *refs[i]));
    const bool ok = d_->Make(ops::ReadPunchRecord, std::move(args), &out);
    // out[0] is n, so output i sits at i + 1. `out` stays empty when the call was not made, and
    // the references then keep their values.
    if (!out.empty())
        for (size_t i = 0; i < 9; ++i) *refs[i] = out[i + 1].value;
    return ok;
}

// Reads a loaded list to its end in one queued call. The table decides how n is passed and how
// many outputs a record has. When it fails, values is empty, even if some records had been read,
// and endCode is this side's own code; otherwise endCode is what the control gave at the end.
bool DispatchTerminal::ReadList(ops::Id id, int32_t n, std::vector<int32_t>& values, int32_t& endCode) {
    const ops::Operation& op = ops::Get(id);
    std::vector<Arg> args{op.args[0] == 'V' ? Val("n", n) : Ref("n", n)};
    for (size_t i = 0; i < op.outputs(); ++i) args.push_back(Ref("out", 0));
    const bool ok = d_->Make(id, std::move(args), nullptr, true);
    // Moved out and cleared, so a later failed list cannot hand over old records.
    values = std::move(d_->listValues);
    d_->listValues.clear();
    endCode = ok ? d_->listEnd : d_->ownError;
    return ok;
}

// Each record takes nine values, in the order of ReadPunchRecord's references.
bool DispatchTerminal::ReadPunchList(int32_t n, std::vector<int32_t>& values, int32_t& endCode) {
    return ReadList(ops::ReadPunchRecord, n, values, endCode);
}

// Five values a record, as in ReadUserListEntry.
bool DispatchTerminal::ReadUserList(int32_t n, std::vector<int32_t>& values, int32_t& endCode) {
    return ReadList(ops::ReadUserListEntry, n, values, endCode);
}

// Twelve values a record, as in ReadOperationLogEntry.
bool DispatchTerminal::ReadOperationLog(int32_t n, std::vector<int32_t>& values, int32_t& endCode) {
    return ReadList(ops::ReadOperationLogEntry, n, values, endCode);
}

bool DispatchTerminal::FinishPunchCollection(int32_t n) { return d_->Make(ops::FinishPunchCollection, {Ref("n", n)}); }

bool DispatchTerminal::LoadUserList(int32_t n) { return d_->Make(ops::LoadUserList, {Ref("n", n)}); }

bool DispatchTerminal::ReadUserListEntry(int32_t n, int32_t& user, int32_t& aux, int32_t& kind, int32_t& ignored1,
                                         int32_t& ignored2) {
    std::vector<Arg> out;
    const bool ok = d_->Make(ops::ReadUserListEntry,
                             {Ref("n", n), Ref("user", user), Ref("aux", aux), Ref("kind", kind), Ref("out5", ignored1),
                              Ref("out6", ignored2)},
                             &out);
    if (!out.empty()) {
        user = out[1].value;
        aux = out[2].value;
        kind = out[3].value;
        ignored1 = out[4].value;
        ignored2 = out[5].value;
    }
    return ok;
}

bool DispatchTerminal::ReadEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t& finger,
                                          RecordData& data, int32_t& value) {
    // The data goes in as a copy and is replaced by what the control left, which has the offered
    // size unless the control put in an array of its own.
    std::vector<Arg> out;
    // The Variant carries the record data whether or not the control
    // returns a Boolean; a control that replies nothing has filled it.
    const bool ok = d_->Make(ops::ReadEnrolledRecord,
                             {Ref("n", n), Ref("user", user), Ref("aux", aux), Ref("kind", kind), Ref("finger", finger),
                              Array("data", data), Ref("value", value)},
                             &out);
    if (!out.empty()) {
        finger = out[4].value;
        data = std::move(out[5].data);
        value = out[6].value;
    }
    return ok;
}

// The array is read back here as well, though its content is dropped: a control that leaves
// something unreadable in its place makes the write count as failed.
bool DispatchTerminal::WriteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t finger,
                                           const RecordData& data, int32_t value) {
    return d_->Make(ops::WriteEnrolledRecord, {Ref("n", n), Ref("user", user), Ref("aux", aux), Ref("kind", kind),
                                               Ref("finger", finger), Array("data", data), Ref("value", value)});
}

bool DispatchTerminal::DeleteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind) {
    return d_->Make(ops::DeleteEnrolledRecord, {Ref("n", n), Ref("user", user), Ref("aux", aux), Ref("kind", kind)});
}

bool DispatchTerminal::SetUserEnabled(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t flag) {
    return d_->Make(ops::SetUserEnabled,
                    {Ref("n", n), Ref("user", user), Ref("aux", aux), Ref("kind", kind), Val("flag", flag)});
}

// flag comes before n here, unlike in SetStandardMessage. ArgsFit checks only how arguments are
// passed, so swapping two integers passed alike, such as user and aux, would go unnoticed.
bool DispatchTerminal::SetUserMessage(int32_t flag, int32_t n, int32_t user, int32_t aux, const std::u16string& text) {
    return d_->Make(ops::SetUserMessage,
                    {Val("flag", flag), Ref("n", n), Ref("user", user), Ref("aux", aux), Text("text", text)});
}

bool DispatchTerminal::SetStandardMessage(int32_t n, int32_t flag, const std::u16string& text) {
    return d_->Make(ops::SetStandardMessage, {Val("n", n), Val("flag", flag), Text("text", text)});
}

// n goes by value here, in SetStandardMessage and in the operation-log calls; the table's letters
// decide the form, and a mismatch is refused in ArgsFit.
bool DispatchTerminal::FormatTerminal(int32_t n) { return d_->Make(ops::FormatTerminal, {Val("n", n)}); }

bool DispatchTerminal::LoadOperationLog(int32_t n) { return d_->Make(ops::LoadOperationLog, {Val("n", n)}); }

bool DispatchTerminal::ReadOperationLogEntry(int32_t n, int32_t& ignored2, int32_t& actor, int32_t& ignored4,
                                             int32_t& subject, int32_t& ignored6, int32_t& action, int32_t& ignored8,
                                             int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                                             int32_t& minute) {
    int32_t* refs[] = {&ignored2, &actor, &ignored4, &subject, &ignored6, &action,
                       &ignored8, &year,  &month,    &day,     &hour,     &minute};
    const char* names[] = {"out2", "actor", "out4",  "subject", "out6", "action",
                           "out8", "year",  "month", "day",     "hour", "minute"};
    std::vector<Arg> args{Val("n", n)};
    for (size_t i = 0; i < 12; ++i) args.push_back(Ref(names[i], *refs[i]));
    std::vector<Arg> out;
    const bool ok = d_->Make(ops::ReadOperationLogEntry, std::move(args), &out);
    if (!out.empty())
        for (size_t i = 0; i < 12; ++i) *refs[i] = out[i + 1].value;
    return ok;
}

bool DispatchTerminal::ClearOperationLog(int32_t n) { return d_->Make(ops::ClearOperationLog, {Val("n", n)}); }

// Only n goes by reference; the six parts of the time go by value and are not checked here, so
// judging a bad date is left to the control.
bool DispatchTerminal::SetClock(int32_t n, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                int32_t second) {
    return d_->Make(ops::SetClock, {Ref("n", n), Val("year", year), Val("month", month), Val("day", day),
                                    Val("hour", hour), Val("minute", minute), Val("second", second)});
}

} // namespace orv::dispatch
