#pragma once
// The terminal's operations and status codes, described once. The contract
// (TerminalControl), the link's opcodes and statuses (Wire.h), the server's
// dispatch, the dispatch core and the test control take their ids, names and
// argument shapes from here, and check their own declarations against it at
// compile time. The contract, the dispatch core and the controls that only
// pass calls on (TerminalControlProxy, ResponsiveTerminal, the Windows
// in-process control's forwarding) are generated from the signatures.
// Plain C++20, no Qt: the wire, the server core and the Windows parts build
// without it.
//
// Adding an operation: a row below, then the code that does the work; the
// compiler names every place still missing it (an abstract class, a switch
// without the case, a check below).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>

// X(P, id, Name, call, result, wire, list, args...)
//   P       passed through unchanged (ORV_TERMINAL_OPERATIONS needs it)
//   id      the maker's dispatch id, also the link's opcode
//   call    Method, or Property (set by a property put)
//   result  Boolean: true only on success, what callers test;
//           Done: callers rely on nothing, but our side says whether the
//           call worked (a bool), so that a caller that must not lose data
//           can tell;
//           None: nothing at all (void)
//   wire    Link: a request of its own on the link; Local: answered on the
//           PC's side (transport settings, the error code, a list's Reads)
//   list    for a Load, the Read its list is read with; else NoList
//   args    the arguments in call order, each a letter and its name; a
//           capital is a value the caller gives, a small letter an output
//           the control fills:
//             R r  32-bit integer by reference
//             V    integer by value
//             E    integer by value or by reference
//             c    the error code: a 32- or 16-bit integer by reference
//             T    text: a Variant by reference (TerminalText in C++)
//             A a  record data: a Variant by reference, 32-bit integers
//                  (RecordData in C++)
//
// Each vocabulary declares TerminalText and RecordData where it expands the
// signatures (ORV_OP_PARAMS): QString in the contract, UTF-16 in the
// dispatch core.
#define ORV_TERMINAL_SIGNATURES(X, P)                                                                                  \
    X(P, 1, SerialPortNumber, Property, None, Local, NoList, V(port))                                                  \
    X(P, 3, SerialBaudRate, Property, None, Local, NoList, V(bitsPerSecond))                                           \
    X(P, 43, SetNetworkTarget, Method, None, Local, NoList, T(address), E(tcpPort), E(password))                       \
    X(P, 44, OpenConnection, Method, Boolean, Link, NoList, R(n))                                                      \
    X(P, 45, CloseConnection, Method, None, Link, NoList)                                                              \
    /* flag 0 before a batch of work, -1 after it */                                                                   \
    X(P, 18, SetTerminalEnabled, Method, Done, Link, NoList, R(n), V(flag))                                            \
    X(P, 29, ReadErrorCode, Method, None, Local, NoList, c(code))                                                      \
    X(P, 13, LoadPunchRecords, Method, Boolean, Link, ReadPunchRecord, R(n))                                           \
    X(P, 14, ReadPunchRecord, Method, Boolean, Local, NoList, R(n), r(ignored2), r(user), r(ignored4), r(ignored5),    \
      r(year), r(month), r(day), r(hour), r(minute))                                                                   \
    X(P, 33, FinishPunchCollection, Method, Done, Link, NoList, R(n))                                                  \
    X(P, 25, LoadUserList, Method, Boolean, Link, ReadUserListEntry, R(n))                                             \
    X(P, 26, ReadUserListEntry, Method, Boolean, Local, NoList, R(n), r(user), r(aux), r(kind), r(ignored1),           \
      r(ignored2))                                                                                                     \
    X(P, 4, ReadEnrolledRecord, Method, Done, Link, NoList, R(n), R(user), R(aux), R(kind), r(finger), a(data),        \
      r(value))                                                                                                        \
    X(P, 5, WriteEnrolledRecord, Method, Done, Link, NoList, R(n), R(user), R(aux), R(kind), R(finger), A(data),       \
      R(value))                                                                                                        \
    X(P, 6, DeleteEnrolledRecord, Method, Done, Link, NoList, R(n), R(user), R(aux), R(kind))                          \
    X(P, 19, SetUserEnabled, Method, Done, Link, NoList, R(n), R(user), R(aux), R(kind), V(flag))                      \
    /* flag 1 sets the user's message, 0 clears it */                                                                  \
    X(P, 36, SetUserMessage, Method, Done, Link, NoList, V(flag), R(n), R(user), R(aux), T(text))                      \
    /* flag 1 sets the standard message, 0 clears it */                                                                \
    X(P, 38, SetStandardMessage, Method, Boolean, Link, NoList, V(n), V(flag), T(text))                                \
    X(P, 28, FormatTerminal, Method, Boolean, Link, NoList, V(n))                                                      \
    X(P, 11, LoadOperationLog, Method, Boolean, Link, ReadOperationLogEntry, V(n))                                     \
    /* the entry's twelve outputs (2)..(13); (2, 4, 6, 8) ignored */                                                   \
    X(P, 12, ReadOperationLogEntry, Method, Boolean, Local, NoList, V(n), r(ignored2), r(actor), r(ignored4),          \
      r(subject), r(ignored6), r(action), r(ignored8), r(year), r(month), r(day), r(hour), r(minute))                  \
    X(P, 34, ClearOperationLog, Method, Boolean, Link, NoList, V(n))                                                   \
    X(P, 106, SetClock, Method, Boolean, Link, NoList, R(n), V(year), V(month), V(day), V(hour), V(minute), V(second))

// What a signature's arguments become in C++.
//   ORV_OP_PARAMS(args...)   the parameter list: int32_t n, int32_t& user, ...
//   ORV_OP_TYPES(args...)    the same without names, for a body that uses none
//   ORV_OP_NAMES(args...)    the names, to pass them on: n, user, ...
//   ORV_OP_LETTERS(args...)  the letters as a string: "Rr..."
//   ORV_OP_RESULT(result)    the return type: bool, or void for None
#define ORV_OP_PARAMS(...) ORV_PP_LIST(ORV_OP_PARAM, __VA_ARGS__)
#define ORV_OP_TYPES(...) ORV_PP_LIST(ORV_OP_TYPE, __VA_ARGS__)
#define ORV_OP_NAMES(...) ORV_PP_LIST(ORV_OP_NAME, __VA_ARGS__)
#define ORV_OP_LETTERS(...) "" __VA_OPT__(ORV_PP_EXPAND(ORV_PP_SEQ(ORV_OP_LETTER, __VA_ARGS__)))
#define ORV_OP_RESULT(result) ORV_OP_RESULT_##result
#define ORV_OP_RESULT_Boolean bool
#define ORV_OP_RESULT_Done bool
#define ORV_OP_RESULT_None void

#define ORV_OP_PARAM(arg) ORV_OP_PARAM_##arg
#define ORV_OP_TYPE(arg) ORV_OP_TYPE_##arg
#define ORV_OP_NAME(arg) ORV_OP_NAME_##arg
#define ORV_OP_LETTER(arg) ORV_OP_LETTER_##arg
#define ORV_OP_PARAM_R(name) int32_t name
#define ORV_OP_PARAM_V(name) int32_t name
#define ORV_OP_PARAM_E(name) int32_t name
#define ORV_OP_PARAM_r(name) int32_t& name
#define ORV_OP_PARAM_c(name) int32_t& name
#define ORV_OP_PARAM_T(name) const TerminalText& name
#define ORV_OP_PARAM_A(name) const RecordData& name
#define ORV_OP_PARAM_a(name) RecordData& name
#define ORV_OP_TYPE_R(name) int32_t
#define ORV_OP_TYPE_V(name) int32_t
#define ORV_OP_TYPE_E(name) int32_t
#define ORV_OP_TYPE_r(name) int32_t&
#define ORV_OP_TYPE_c(name) int32_t&
#define ORV_OP_TYPE_T(name) const TerminalText&
#define ORV_OP_TYPE_A(name) const RecordData&
#define ORV_OP_TYPE_a(name) RecordData&
#define ORV_OP_NAME_R(name) name
#define ORV_OP_NAME_V(name) name
#define ORV_OP_NAME_E(name) name
#define ORV_OP_NAME_r(name) name
#define ORV_OP_NAME_c(name) name
#define ORV_OP_NAME_T(name) name
#define ORV_OP_NAME_A(name) name
#define ORV_OP_NAME_a(name) name
#define ORV_OP_LETTER_R(name) "R"
#define ORV_OP_LETTER_V(name) "V"
#define ORV_OP_LETTER_E(name) "E"
#define ORV_OP_LETTER_r(name) "r"
#define ORV_OP_LETTER_c(name) "c"
#define ORV_OP_LETTER_T(name) "T"
#define ORV_OP_LETTER_A(name) "A"
#define ORV_OP_LETTER_a(name) "a"

// F applied to each argument, comma-separated (ORV_PP_LIST) or not
// (ORV_PP_SEQ). Enough rescans for far more arguments than an operation has.
#define ORV_PP_PARENS ()
#define ORV_PP_EXPAND(...) ORV_PP_EXPAND3(ORV_PP_EXPAND3(ORV_PP_EXPAND3(__VA_ARGS__)))
#define ORV_PP_EXPAND3(...) ORV_PP_EXPAND2(ORV_PP_EXPAND2(ORV_PP_EXPAND2(__VA_ARGS__)))
#define ORV_PP_EXPAND2(...) ORV_PP_EXPAND1(ORV_PP_EXPAND1(ORV_PP_EXPAND1(__VA_ARGS__)))
#define ORV_PP_EXPAND1(...) __VA_ARGS__
#define ORV_PP_LIST(F, ...) __VA_OPT__(ORV_PP_EXPAND(ORV_PP_LIST_FIRST(F, __VA_ARGS__)))
#define ORV_PP_LIST_FIRST(F, arg, ...) F(arg) __VA_OPT__(ORV_PP_LIST_AGAIN ORV_PP_PARENS(F, __VA_ARGS__))
#define ORV_PP_LIST_AGAIN() ORV_PP_LIST_REST
#define ORV_PP_LIST_REST(F, arg, ...) , F(arg) __VA_OPT__(ORV_PP_LIST_AGAIN ORV_PP_PARENS(F, __VA_ARGS__))
#define ORV_PP_SEQ(F, arg, ...) F(arg) __VA_OPT__(ORV_PP_SEQ_AGAIN ORV_PP_PARENS(F, __VA_ARGS__))
#define ORV_PP_SEQ_AGAIN() ORV_PP_SEQ

// X(id, Name, call, args, result, wire, list): the table without the C++
// signatures, args as the letters' string ("RVVVVVV"). Every vocabulary
// without C++ parameters (the wire, the server, the test control) takes this.
#define ORV_TERMINAL_OPERATIONS(X) ORV_TERMINAL_SIGNATURES(ORV_TERMINAL_OPERATION_ROW, X)
#define ORV_TERMINAL_OPERATION_ROW(X, id, Name, call, result, wire, list, ...)                                         \
    X(id, Name, call, ORV_OP_LETTERS(__VA_ARGS__), result, wire, list)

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
enum class Result { None, Done, Boolean };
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
    // Sized: clang will not read an array of unknown bound in a constant expression.
    static constexpr char kinds[sizeof...(A) + 1] = {ParamKind<A>()..., '\0'};
    static constexpr size_t size = sizeof...(A);
    using Return = R;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (C::*)(A...)> {};

// Whether a member function takes the operation's arguments in its order,
// outputs where the table has them, and gives a bool where the table has a
// result (Boolean or Done), nothing where it has None.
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
    return op.result == Result::None ? std::is_void_v<typename S::Return> : std::is_same_v<typename S::Return, bool>;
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
