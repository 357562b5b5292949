/*
 * Turns both records into text one field at a time and gathers the mismatches into a single gtest
 * result, so one failed assertion shows them all. A field that is not passed to the comparison
 * goes unnoticed.
 */
#pragma once
// Two settings records compared field by field; a failure names each field
// that differs.
#include "TerminalSettings.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace orv::test {

inline ::testing::AssertionResult SameSettings(const TerminalSettings& actual, const TerminalSettings& expected) {
    QStringList differences;
    auto compare = [&](const char* field, const QString& a, const QString& e) {
        // The three-argument arg() substitutes in one pass, so a percent sign inside a value is
        // left alone.
        if (a != e) differences << QString("%1 is %2, expected %3").arg(field, a, e);
    };
    compare("TerminalNumber", QString::number(actual.TerminalNumber), QString::number(expected.TerminalNumber));
    compare("LinkType", QString::number(actual.LinkType), QString::number(expected.LinkType));
    // The quotes make empty text and stray blanks visible in the message.
    compare("PortOrAddress", '"' + actual.PortOrAddress + '"', '"' + expected.PortOrAddress + '"');
    compare("BaudRate", QString::number(actual.BaudRate), QString::number(expected.BaudRate));
    compare("TcpPort", QString::number(actual.TcpPort), QString::number(expected.TcpPort));
    compare("Password", QString::number(actual.Password), QString::number(expected.Password));
    if (differences.isEmpty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differences.join("; ").toStdString();
}

} // namespace orv::test
