// Appending to a host file: into the file the name holds, under its lock,
// whole lines only; AppendHostLines, the run log's and the missing texts'
// way, follows the same rules and words its failures the same way.
#include "HostFileAppender.h"
#include "HostFiles.h"
#include "NativeFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orv;

namespace {

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
}

bool put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Another writer (another open file) holding the file's lock.
NativeFile lockedElsewhere(const QString& path) {
    NativeFile other;
    EXPECT_EQ(other.openForAppend(path, nullptr), NativeFile::Opened::Ok);
    EXPECT_EQ(other.lockExclusive(1000), NativeFile::Locked::Yes);
    return other;
}

} // namespace

TEST(HostFileAppender, WritesIntoTheFileTheNameHoldsNow) {
    // The host takes registros.txt away for its import in the middle of a
    // collection: the next lines go into a new file, not the one taken.
    QTemporaryDir dir;
    const QString path = dir.path() + "/registros.txt";
    HostFileAppender file;
    QString why;
    ASSERT_TRUE(file.open(path, &why)) << why.toStdString();
    ASSERT_TRUE(file.append({"a"}, &why));
    ASSERT_TRUE(QFile::rename(path, dir.path() + "/imported.txt"));
    ASSERT_TRUE(file.append({"b"}, &why)) << why.toStdString();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(file.append({"c"}, &why)) << why.toStdString();
    ASSERT_TRUE(file.close(&why));
    EXPECT_EQ(contents(dir.path() + "/imported.txt"), "a\r\n");
    EXPECT_EQ(contents(path), "c\r\n");
}

TEST(HostFileAppender, AFileTheAccountMayOnlyWriteGetsNoBlankLines) {
    // The collector's account may append to registros.txt without reading
    // it: the end of the file cannot be looked at, and nothing may be made up.
    QTemporaryDir dir;
    const QString path = dir.path() + "/registros.txt";
    const QByteArray before = "05 00000000000000000001 01/01/2016 00:00\r\n";
    ASSERT_TRUE(put(path, before));
    const uid_t nobody = 65534;
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0200), 0);
    if (::geteuid() == 0) {
        // Root reads anything: the appends run as another account.
        ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), nobody, nobody), 0);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
        HostFileAppender file;
        QString why;
        const bool ok =
            file.open(path, &why) && file.append({"a"}, &why) && file.append({"b"}, &why) && file.close(&why);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_EQ(contents(path), before + "a\r\nb\r\n");
}

TEST(HostFileAppender, ALockHeldTooLongIsSaidToBeALock) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/registros.txt";
    // Another collector holds the lock and does not let go.
    NativeFile other = lockedElsewhere(path);
    HostFileAppender file;
    file.setLockTimeout(50);
    QString why;
    ASSERT_TRUE(file.open(path, &why)) << why.toStdString();
    EXPECT_FALSE(file.append({"x"}, &why));
    EXPECT_EQ(why, path + QString::fromUtf8(": outro programa mantém o arquivo bloqueado"));
    other.unlock();
    EXPECT_TRUE(file.append({"x"}, &why)) << why.toStdString();
    ASSERT_TRUE(file.close(&why));
    EXPECT_EQ(contents(path), QByteArray("x\r\n"));
}

TEST(AppendHostLines, WaitsForTheLockAndSaysWhenItIsHeldTooLong) {
    // Another program appending to the same run log holds the lock: no line
    // goes in under it, and a lock never let go is named as such.
    QTemporaryDir dir;
    const QString path = dir.path() + "/Log-orvel.txt";
    NativeFile other = lockedElsewhere(path);
    QString why;
    EXPECT_FALSE(AppendHostLines(path, {"x"}, &why, 50));
    EXPECT_EQ(why, path + QString::fromUtf8(": outro programa mantém o arquivo bloqueado"));
    EXPECT_EQ(contents(path), QByteArray());

    // Let go while the next one waits: it goes in after the other's line.
    std::atomic<bool> appended{false};
    std::thread writer([&] {
        QString e;
        appended = AppendHostLines(path, {"second"}, &e, 5000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(contents(path), QByteArray()) << "written under another program's lock";
    int64_t written = 0;
    ASSERT_TRUE(other.append("first\r\n", 7, &written));
    other.unlock();
    writer.join();
    EXPECT_TRUE(appended);
    EXPECT_EQ(contents(path), QByteArray("first\r\nsecond\r\n"));
}

TEST(AppendHostLines, EndsALineLeftUnendedAndRefusesWhatIsNotAFile) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/Log-orvel.txt";
    ASSERT_TRUE(put(path, "cut sho"));
    ASSERT_TRUE(AppendHostLines(path, {"next"}));
    EXPECT_EQ(contents(path), QByteArray("cut sho\r\nnext\r\n"));

    // A FIFO in the run log's place would block an open for writing until a
    // reader came: it is refused at once instead.
    const QString fifo = dir.path() + "/fifo.txt";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString why;
    EXPECT_FALSE(AppendHostLines(fifo, {"x"}, &why, 50));
    EXPECT_EQ(why, fifo + QString::fromUtf8(": não é um arquivo comum"));

    // The system's own words otherwise, after the file's name.
    const QString nowhere = dir.path() + "/no/such/dir/x.txt";
    EXPECT_FALSE(AppendHostLines(nowhere, {"x"}, &why));
    EXPECT_EQ(why, nowhere + ": " + FileErrorText(ENOENT));
}
