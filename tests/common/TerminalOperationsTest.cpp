// The operations table against the terminal's documented operations: every
// vocabulary takes its ids and shapes from the table, so an edit of the table
// itself is what these known answers catch. Disagreements between the table
// and a vocabulary stop the build (static_asserts beside each vocabulary).
#include "TerminalControl.h"
#include "TerminalSettings.h"
#include "Wire.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace orv;

namespace {

struct Known {
    int32_t id;
    const char* name;
    const char* args;
    bool boolean;
    bool property;
    int32_t linkOp; // 0: no request of its own on the link
};

// Ids, order and kind of the arguments (capital: given, small: filled by the
// control), whether callers get a Boolean, and the link's opcode.
const Known kKnown[] = {
    {1, "SerialPortNumber", "V", false, true, 0},
    {3, "SerialBaudRate", "V", false, true, 0},
    {43, "SetNetworkTarget", "TEE", false, false, 0},
    {44, "OpenConnection", "R", true, false, link::LinkOpenConnection},
    {45, "CloseConnection", "", false, false, link::LinkCloseConnection},
    {18, "SetTerminalEnabled", "RV", false, false, link::LinkSetTerminalEnabled},
    {29, "ReadErrorCode", "c", false, false, 0},
    {13, "LoadPunchRecords", "R", true, false, link::LinkLoadPunchRecords},
    {14, "ReadPunchRecord", "Rrrrrrrrrr", true, false, 0},
    {33, "FinishPunchCollection", "R", false, false, link::LinkFinishPunchCollection},
    {25, "LoadUserList", "R", true, false, link::LinkLoadUserList},
    {26, "ReadUserListEntry", "Rrrrrr", true, false, 0},
    {4, "ReadEnrolledRecord", "RRRRrar", false, false, link::LinkReadEnrolledRecord},
    {5, "WriteEnrolledRecord", "RRRRRAR", false, false, link::LinkWriteEnrolledRecord},
    {6, "DeleteEnrolledRecord", "RRRR", false, false, link::LinkDeleteEnrolledRecord},
    {19, "SetUserEnabled", "RRRRV", false, false, link::LinkSetUserEnabled},
    {36, "SetUserMessage", "VRRRT", false, false, link::LinkSetUserMessage},
    {38, "SetStandardMessage", "VVT", true, false, link::LinkSetStandardMessage},
    {28, "FormatTerminal", "V", true, false, link::LinkFormatTerminal},
    {11, "LoadOperationLog", "V", true, false, link::LinkLoadOperationLog},
    {12, "ReadOperationLogEntry", "Vrrrrrrrrrrrr", true, false, 0},
    {34, "ClearOperationLog", "V", true, false, link::LinkClearOperationLog},
    {106, "SetClock", "RVVVVVV", true, false, link::LinkSetClock},
};

TEST(TerminalOperationsTest, TableHoldsTheDocumentedOperationsAndNoOthers) {
    ASSERT_EQ(std::size(ops::kOperations), std::size(kKnown));
    for (const Known& k : kKnown) {
        SCOPED_TRACE(k.name);
        const ops::Operation* op = ops::Find(k.id);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->name, k.name);
        EXPECT_EQ(op->args, k.args);
        EXPECT_EQ(op->result == ops::Result::Boolean, k.boolean);
        EXPECT_EQ(op->call == ops::Call::Property, k.property);
        EXPECT_EQ(op->wire == ops::Wire::Link, k.linkOp != 0);
        if (k.linkOp) {
            EXPECT_EQ(k.linkOp, k.id);
        }
    }
    EXPECT_EQ(ops::Find(0), nullptr);
    EXPECT_EQ(ops::Find(2), nullptr);
}

TEST(TerminalOperationsTest, EachLoadIsReadWithItsListsRead) {
    EXPECT_EQ(ops::Get(ops::LoadPunchRecords).list, ops::ReadPunchRecord);
    EXPECT_EQ(ops::Get(ops::LoadUserList).list, ops::ReadUserListEntry);
    EXPECT_EQ(ops::Get(ops::LoadOperationLog).list, ops::ReadOperationLogEntry);
    std::set<int32_t> loads;
    for (const ops::Operation& op : ops::kOperations)
        if (op.list != ops::NoList) loads.insert(op.id);
    EXPECT_EQ(loads, (std::set<int32_t>{ops::LoadPunchRecords, ops::LoadUserList, ops::LoadOperationLog}));
    // The wire's records are those outputs, in their order.
    EXPECT_EQ(link::kPunchFields, 9);
    EXPECT_EQ(link::kUserFields, 5);
    EXPECT_EQ(link::kLogFields, 12);
}

TEST(TerminalOperationsTest, StatusNamesAreTheTerminalsOwn) {
    const char* names[] = {"SUCCESS",       "ERR_COMPORT_ERROR", "ERR_WRITE_FAIL",
                           "ERR_READ_FAIL", "ERR_INVALID_PARAM", "ERR_NON_CARRYOUT",
                           "ERR_LOG_END",   "ERR_MEMORY",        "ERR_MULTIUSER"};
    ASSERT_EQ(std::size(status::kStatuses), std::size(names));
    for (int32_t code = 0; code < int32_t(std::size(names)); ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(status::Name(code), names[code]);
        // What the programs show for a code is the table's name.
        EXPECT_EQ(TerminalErrorName(code).toStdString(), names[code]);
    }
    EXPECT_TRUE(status::Name(9).empty());
    EXPECT_TRUE(status::Name(-1).empty());
    EXPECT_EQ(int32_t(link::StatusMultiuser), int32_t(ERR_MULTIUSER));
    EXPECT_EQ(int32_t(link::StatusLogEnd), 6);
}

} // namespace
