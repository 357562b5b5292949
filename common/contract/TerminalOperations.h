#pragma once
// The terminal's operations and status codes, described once. The contract
// (TerminalControl), the link's opcodes and statuses (Wire.h), the server's
// dispatch, the dispatch core and the test control take their ids, names and
// argument shapes from here, and check their own declarations against it at
// compile time. Plain C++20, no Qt: the wire, the server core and the Windows
// parts build without it.
//
// Adding an operation: a row below, then the code that does the work; the
// checks name every place still missing it.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>

// X(id, Name, call, args, result, wire, list)
//   id      the maker's dispatch id, also the link's opcode
//   call    Method, or Property (set by a property put)
//   args    one letter an argument, in call order; a capital is a value the
//           caller gives, a small letter an output the control fills:
//             R r  32-bit integer by reference
//             V    integer by value
//             E    integer by value or by reference
//             c    the error code: a 32- or 16-bit integer by reference
//             T    text: a Variant by reference
//             A a  record data: a Variant by reference, 32-bit integers
//   result  Boolean (true only on success) or None (nothing callers rely on)
//   wire    Link: a request of its own on the link; Local: answered on the
//           PC's side (transport settings, the error code, a list's Reads)
//   list    for a Load, the Read its list is read with; else NoList
#define ORV_TERMINAL_OPERATIONS(X)                                                                                     \
    X(1, SerialPortNumber, Property, "V", None, Local, NoList)                                                         \
    X(3, SerialBaudRate, Property, "V", None, Local, NoList)                                                           \
    X(43, SetNetworkTarget, Method, "TEE", None, Local, NoList)                                                        \
    X(44, OpenConnection, Method, "R", Boolean, Link, NoList)                                                          \
    X(45, CloseConnection, Method, "", None, Link, NoList)                                                             \
    X(18, SetTerminalEnabled, Method, "RV", None, Link, NoList)                                                        \
    X(29, ReadErrorCode, Method, "c", None, Local, NoList)                                                             \
    X(13, LoadPunchRecords, Method, "R", Boolean, Link, ReadPunchRecord)                                               \
    X(14, ReadPunchRecord, Method, "Rrrrrrrrrr", Boolean, Local, NoList)                                               \
    X(33, FinishPunchCollection, Method, "R", None, Link, NoList)                                                      \
    X(25, LoadUserList, Method, "R", Boolean, Link, ReadUserListEntry)                                                 \
    X(26, ReadUserListEntry, Method, "Rrrrrr", Boolean, Local, NoList)                                                 \
    X(4, ReadEnrolledRecord, Method, "RRRRrar", None, Link, NoList)                                                    \
    X(5, WriteEnrolledRecord, Method, "RRRRRAR", None, Link, NoList)                                                   \
    X(6, DeleteEnrolledRecord, Method, "RRRR", None, Link, NoList)                                                     \
    X(19, SetUserEnabled, Method, "RRRRV", None, Link, NoList)                                                         \
    X(36, SetUserMessage, Method, "VRRRT", None, Link, NoList)                                                         \
    X(38, SetStandardMessage, Method, "VVT", Boolean, Link, NoList)                                                    \
    X(28, FormatTerminal, Method, "V", Boolean, Link, NoList)                                                          \
    X(11, LoadOperationLog, Method, "V", Boolean, Link, ReadOperationLogEntry)                                         \
    X(12, ReadOperationLogEntry, Method, "Vrrrrrrrrrrrr", Boolean, Local, NoList)                                      \
    X(34, ClearOperationLog, Method, "V", Boolean, Link, NoList)                                                       \
    X(106, SetClock, Method, "RVVVVVV", Boolean, Link, NoList)

// X(code, NAME, Name): the terminal's error codes, their names as the
// programs show them, and the link's name for each status.
#define ORV_TERMINAL_STATUSES(X)                                                                                       \
    X(0, SUCCESS, Ok)                                                                                                  \
    X(1, ERR_COMPORT_ERROR, ComportError)                                                                              \
    X(2, ERR_WRITE_FAIL, WriteFail)                                                                                    \
    X(3, ERR_READ_FAIL, ReadFail)                                                                                      \
    X(4, ERR_INVALID_PARAM, InvalidParam)                                                                              \
    X(5, ERR_NON_CARRYOUT, NonCarryout)                                                                                \
    X(6, ERR_LOG_END, LogEnd)                                                                                          \
    X(7, ERR_MEMORY, Memory)                                                                                           \
    X(8, ERR_MULTIUSER, Multiuser)

namespace orv::ops {

#define ORV_OPS_ID(id, Name, ...) Name = id,
enum Id : int32_t { NoList = 0, ORV_TERMINAL_OPERATIONS(ORV_OPS_ID) };
#undef ORV_OPS_ID

enum class Call { Method, Property };
enum class Result { None, Boolean };
enum class Wire { Local, Link };

struct Operation {
    int32_t id;
    std::string_view name;
    Call call;
    std::string_view args;
    Result result;
    Wire wire;
    int32_t list;

    constexpr size_t arity() const { return args.size(); }
    constexpr size_t outputs() const {
        size_t k = 0;
        for (char a : args) k += a >= 'a' && a <= 'z';
        return k;
    }
};

#define ORV_OPS_ROW(id, Name, call, args, result, wire, list)                                                          \
    Operation{id, #Name, Call::call, args, Result::result, Wire::wire, list},
inline constexpr Operation kOperations[] = {ORV_TERMINAL_OPERATIONS(ORV_OPS_ROW)};
#undef ORV_OPS_ROW

// The row of an id, -1 for an id the terminal does not have. Compile-time
// checks go by index: GCC's sanitizers keep pointer comparisons out of
// constant expressions.
constexpr int IndexOf(int32_t id) {
    for (size_t i = 0; i < std::size(kOperations); ++i)
        if (kOperations[i].id == id) return int(i);
    return -1;
}

// nullptr for an id the terminal does not have.
constexpr const Operation* Find(int32_t id) {
    const int i = IndexOf(id);
    return i < 0 ? nullptr : &kOperations[i];
}

constexpr const Operation& Get(Id id) { return kOperations[IndexOf(id)]; }

// A member function's parameters as the table writes them: 'o' for a
// non-const reference (an output), 'i' for anything else.
template <class T>
constexpr char ParamKind() {
    return std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>> ? 'o' : 'i';
}

template <class F>
struct Signature;
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> {
    static constexpr char kinds[] = {ParamKind<A>()..., '\0'};
    static constexpr size_t size = sizeof...(A);
    using Return = R;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (C::*)(A...)> {};

// Whether a member function takes the operation's arguments in its order,
// outputs where the table has them, and gives a Boolean where it has one.
template <class F>
constexpr bool Fits(F, Id id) {
    using S = Signature<F>;
    const int at = IndexOf(id);
    if (at < 0) return false;
    const Operation& op = kOperations[at];
    if (op.args.size() != S::size) return false;
    for (size_t i = 0; i < S::size; ++i) {
        const bool output = op.args[i] >= 'a' && op.args[i] <= 'z';
        if (output != (S::kinds[i] == 'o')) return false;
    }
    return op.result != Result::Boolean || std::is_same_v<typename S::Return, bool>;
}

// The table's own rules: ids and names once each, a letter for every
// argument, a Load's Read in the table and local.
constexpr bool TableIsSound() {
    for (size_t i = 0; i < std::size(kOperations); ++i) {
        const Operation& a = kOperations[i];
        if (a.id <= 0 || a.id > 0xFFFF || a.name.empty()) return false;
        for (char c : a.args)
            if (std::string_view("RVETAcra").find(c) == std::string_view::npos) return false;
        for (size_t j = 0; j < std::size(kOperations); ++j)
            if (i != j && (a.id == kOperations[j].id || a.name == kOperations[j].name)) return false;
        if (a.list != NoList) {
            const int at = IndexOf(a.list);
            if (at < 0) return false;
            const Operation& read = kOperations[at];
            if (read.wire != Wire::Local || read.result != Result::Boolean || read.outputs() == 0) return false;
        }
    }
    return true;
}
static_assert(TableIsSound(), "the terminal operations table breaks its own rules");

} // namespace orv::ops

namespace orv::status {

#define ORV_STATUS_CODE(code, NAME, Name) Name = code,
enum Code : int32_t { ORV_TERMINAL_STATUSES(ORV_STATUS_CODE) };
#undef ORV_STATUS_CODE

struct Status {
    int32_t code;
    std::string_view name;
};

#define ORV_STATUS_ROW(code, NAME, Name) Status{code, #NAME},
inline constexpr Status kStatuses[] = {ORV_TERMINAL_STATUSES(ORV_STATUS_ROW)};
#undef ORV_STATUS_ROW

// The code's name ("SUCCESS" .. "ERR_MULTIUSER"); empty for a code the
// terminal does not give.
constexpr std::string_view Name(int32_t code) {
    for (const Status& s : kStatuses)
        if (s.code == code) return s.name;
    return {};
}

} // namespace orv::status
