/*
 * Checks where a message ends up and what it does to the run's status. Messages shows a box or,
 * when silent, appends a dated line to the run log, while MessageBox and WriteRunLog are also
 * called directly. RecordingMessageBoxes stands in for the user, keeping what was shown and giving
 * scripted answers. The failed mark is shared by the whole process, so the fixture clears it
 * around each test. The last test leaves the fixture and runs two orv_log_writer processes against
 * one log.
 */
#include "Application.h"
#include "CommonFixture.h"
#include "HostFiles.h"
#include "HostFolder.h"
#include "RecordingMessageBoxes.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <cmath>

using namespace orv;
using namespace orv::test;

namespace {
// "dd/mm/yyyy - hh:mm - text"
const QRegularExpression kLogLine(R"(^(\d\d/\d\d/\d{4} - \d\d:\d\d) - (.*)$)");
} // namespace

class MessagesTest : public CommonTest {};

TEST_F(MessagesTest, InteractiveShowsABoxTitledWithTheProgramName) {
    RecordingMessageBoxes boxes;
    for (int icon : {IconCritical, IconExclamation, IconInformation})
        messages().ShowMessage(QString("texto %1").arg(icon), icon);
    ASSERT_EQ(boxes.shown.size(), 3);
    EXPECT_EQ(boxes.shown[0].title, "OrvTeste");
    EXPECT_EQ(boxes.shown[0].text, "texto 16");
    EXPECT_EQ(boxes.shown[0].icon, 16);
    EXPECT_EQ(boxes.shown[1].icon, 48);
    EXPECT_EQ(boxes.shown[2].icon, 64);
    EXPECT_FALSE(QFile::exists(runLog()));
}

// The table crosses the three ways out (box through Messages, silent log, direct MessageBox) with
// the icons. A critical icon marks the run whichever way it takes, and the others leave it alone.
TEST_F(MessagesTest, OnlyACriticalMessageMarksTheRunFailed) {
    RecordingMessageBoxes boxes;
    const struct {
        bool silent;
        bool direct;
        int icon;
        bool failed;
    } cases[] = {
        {false, false, IconInformation, false},  {false, false, IconExclamation, false},
        {false, true, IconQuestionYesNo, false}, {false, false, IconCritical, true},
        {true, false, IconCritical, true},       {false, true, IconCritical, true},
        {true, false, IconInformation, false},
    };
    for (const auto& c : cases) {
        // The mark stays set once made, so without this the cases after the first critical one
        // would start out failed.
        ResetRunFailed();
        if (c.direct)
            MessageBox("texto", c.icon);
        else
            messages(c.silent).ShowMessage("texto", c.icon);
        EXPECT_EQ(RunFailed(), c.failed) << "icon " << c.icon << (c.silent ? " silent" : "")
                                         << (c.direct ? " box" : "");
    }
}

TEST_F(MessagesTest, SilentAppendsLinesToTheRunLogAndShowsNothing) {
    writeFile(runLog(), "01/01/2016 - 10:00 - antes\r\n");
    const Messages silent = messages(true);
    RecordingMessageBoxes boxes;
    const QDateTime before = QDateTime::currentDateTime();
    silent.ShowMessage(QString::fromUtf8("Processo concluído"), IconInformation);
    silent.ShowMessage(QString::fromUtf8("Processo concluído"), IconCritical);
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_TRUE(boxes.shown.isEmpty());

    const QByteArray bytes = readFile(runLog());
    // The literal is split because "d" is a hex digit: written in one piece, the escape would
    // swallow it and no longer mean the single byte ED.
    EXPECT_TRUE(bytes.endsWith("Processo conclu\xED"
                               "do\r\n"))
        << "Windows-1252 with CR LF";
    // Four pieces: the line that was there, the two new ones, and the empty rest after the last CR
    // LF.
    const QStringList lines = DecodeHostText(bytes).split("\r\n");
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "01/01/2016 - 10:00 - antes");
    EXPECT_EQ(lines[3], "");
    for (int i : {1, 2}) {
        const auto m = kLogLine.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(2), QString::fromUtf8("Processo concluído"));
        const QDateTime stamp = QDateTime::fromString(m.captured(1), "dd/MM/yyyy - HH:mm");
        ASSERT_TRUE(stamp.isValid());
        // The log keeps minutes only, so the lower bound must drop below the start of the minute.
        // With before at 10:15:42.300, taking off 43 seconds gives 10:14:59.300, and a stamp of
        // 10:15:00 passes.
        EXPECT_GE(stamp, before.addSecs(-before.time().second() - 1));
        EXPECT_LE(stamp, after);
    }
}

TEST_F(MessagesTest, RunLogIsCreatedAndTheTextWrittenExactly) {
    const QString text = QString::fromUtf8("  texto com  espaços; e : sinais ");
    WriteRunLog(text);
    const QString log = DecodeHostText(readFile(runLog()));
    ASSERT_TRUE(log.endsWith("\r\n"));
    // Only the CR LF is cut off, so the blanks at both ends of the text are still compared.
    const auto m = kLogLine.match(log.chopped(2));
    ASSERT_TRUE(m.hasMatch()) << log.toStdString();
    EXPECT_EQ(m.captured(2), text);
}

TEST_F(MessagesTest, DirectBoxIgnoresSilentMode) {
    RecordingMessageBoxes boxes;
    // One answer for two questions: the second finds the list used up and gets AnswerNo.
    boxes.answers = {AnswerYes};
    EXPECT_EQ(MessageBox("Quer desistir?", IconQuestionYesNo), AnswerYes);
    EXPECT_EQ(MessageBox("Quer desistir?", IconQuestionYesNo), AnswerNo);
    EXPECT_EQ(boxes.shown.size(), 2);
    EXPECT_FALSE(QFile::exists(runLog()));
}

TEST_F(MessagesTest, WithoutADisplayNoBoxWaitsForAnAnswer) {
    // No RecordingMessageBoxes here, so the real path runs. It must return at once, with No for a
    // question and Ok for a notice, and leave the texts on standard error.
    ASSERT_FALSE(HasDisplay());
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox("Quer desistir?", IconQuestionYesNo), AnswerNo);
    EXPECT_EQ(MessageBox("Salvo", IconInformation), AnswerOk);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Quer desistir?"), std::string::npos);
    EXPECT_NE(err.find("Salvo"), std::string::npos);
}

TEST_F(MessagesTest, UnwritableRunLogGoesToStandardErrorAndFailsTheRun) {
    QDir().mkpath(runLog()); // a folder where the file should be
    testing::internal::CaptureStderr();
    // An information message does not fail a run by itself, so the mark checked below can only
    // come from the log that could not be written.
    messages(true).ShowMessage("Arquivo salvo", IconInformation);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Arquivo salvo"), std::string::npos) << err;
    EXPECT_TRUE(RunFailed());
}

TEST(RunLogConcurrency, TwoProcessesAppendingAtOnceNeverTearALine) {
    QTemporaryDir dir;
    const int count = 3000;
    const QString padding(300, 'x');
    QProcess a, b;
    for (auto [p, tag] : {std::pair{&a, "A"}, std::pair{&b, "B"}}) {
        // Lets the writers' own error texts appear in the test's output.
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(BinDir() + "/orv_log_writer",
                 {dir.path(), tag, QString::number(count), QString::number(padding.size())});
        ASSERT_TRUE(p->waitForStarted(10000));
    }
    // Both wait for this, so their writes overlap.
    QFile go(dir.path() + "/go");
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    for (QProcess* p : {&a, &b}) {
        ASSERT_TRUE(p->waitForFinished(120000));
        // The writer exits with 1 if any of its log writes marked the run failed, and with 3 if
        // the go file never came.
        EXPECT_EQ(p->exitCode(), 0);
    }
    QFile log(dir.path() + "/Log-orvel.txt");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray all = log.readAll();
    ASSERT_TRUE(all.endsWith("\r\n"));
    QList<QByteArray> lines = all.split('\n');
    // Splitting at the line feed leaves an empty piece after the last line; the CR stays on each
    // line, and the pattern below demands it.
    lines.removeLast();
    ASSERT_EQ(lines.size(), 2 * count);
    const QRegularExpression line(R"(^\d\d/\d\d/\d{4} - \d\d:\d\d - ([AB]) (\d+) (x+)\r$)");
    // The number expected next from A and from B. Both count from 0, so a lost, repeated or
    // reordered line breaks the match at once.
    int next[2] = {0, 0};
    bool interleaved = false;
    QByteArray previousTag;
    for (const QByteArray& l : lines) {
        const auto m = line.match(QString::fromLatin1(l));
        ASSERT_TRUE(m.hasMatch()) << "torn line: " << l.left(120).toStdString();
        ASSERT_EQ(m.captured(3).size(), padding.size());
        const int who = m.captured(1) == "A" ? 0 : 1;
        // Each writer's lines are whole and in its own order.
        ASSERT_EQ(m.captured(2).toInt(), next[who]);
        ++next[who];
        if (!previousTag.isEmpty() && previousTag != m.captured(1).toLatin1()) interleaved = true;
        previousTag = m.captured(1).toLatin1();
    }
    EXPECT_EQ(next[0], count);
    EXPECT_EQ(next[1], count);
    // Overlap depends on how the system schedules the two processes, so its absence is only noted
    // and does not fail the test.
    if (!interleaved) std::fprintf(stderr, "note: the two writers did not overlap this time\n");
}
