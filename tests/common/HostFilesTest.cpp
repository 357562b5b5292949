/*
 * Checks the host's text format both ways: Windows-1252 bytes, lines read with either ending, and
 * lines appended with CR LF.
 */
#include "HostFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;

TEST(HostFiles, Windows1252RoundTrip) {
    const QString text = QString::fromUtf8("Crachá – Não €");
    const QByteArray bytes = EncodeHostText(text);
    EXPECT_EQ(bytes, QByteArray("Crach\xE1 \x96 N\xE3o \x80"));
    EXPECT_EQ(DecodeHostText(bytes), text);
    // A character outside Windows-1252 becomes one question mark, not one for each of its UTF-8
    // bytes.
    EXPECT_EQ(EncodeHostText(QString::fromUtf8("日")), QByteArray("?"));
}

TEST(HostFiles, ReadsCrLfAndLfAndALastLineWithoutEnd) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/f.txt";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The bare CR LF after "two" must give an empty line, and "four" must count though nothing
    // ends it.
    f.write("one\r\ntwo\n\r\nfour");
    f.close();
    auto lines = ReadHostLines(path);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (QStringList{"one", "two", "", "four"}));
    // A missing file gives no value, which differs from an empty list.
    EXPECT_FALSE(ReadHostLines(dir.path() + "/missing.txt"));
}

TEST(HostFiles, AppendWritesCrLfAndKeepsWhatWasThere) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.txt";
    ASSERT_TRUE(AppendHostLines(path, {"a", QString::fromUtf8("é")}));
    ASSERT_TRUE(AppendHostLines(path, {"b"}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("a\r\n\xE9\r\nb\r\n"));
    QString error;
    EXPECT_FALSE(AppendHostLines(dir.path() + "/no/such/dir/x.txt", {"x"}, &error));
    EXPECT_FALSE(error.isEmpty());
}
