// Unattended runs as cron or a service starts them: nothing on standard error
// when all goes well, whatever the display, and real problems still said.
#include "DesktopFixture.h"
#include "Emulator.h"
#include "HostFolder.h"

#include <QDir>
#include <QFileInfo>

namespace orv::test {
namespace {

// Chooses the DISPLAY a run gets from environmentFor: None leaves it unset, Dead names a number
// without a server, Desktop points at the shared X server.
enum class Display { None, Dead, Desktop };

struct QuietRun {
    const char* name;
    const char* program;
    QStringList args;
    Display display;
    const char* logged; // the closing line of the run log
};

// A display number nobody serves.
QString deadDisplay() {
    // A socket or a lock file alone marks a number as taken: with /tmp/.X900-lock present and
    // nothing for 901, the result is ":901".
    for (int n = 900; n < 1000; ++n)
        if (!QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFileInfo::exists(QString("/tmp/.X%1-lock").arg(n)))
            return QString(":%1").arg(n);
    return ":999";
}

QProcessEnvironment environmentFor(Display display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The test's own main sets QT_QPA_PLATFORM and DISPLAY in this process, and
    // systemEnvironment() copies them. Left in, they would give the None case a display or force a
    // platform on the program.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR"})
        env.remove(name);
    if (display == Display::Dead) env.insert("DISPLAY", deadDisplay());
    // TheDesktop() is null when no desktop runs, so a caller passing Desktop must have gone
    // through ORV_REQUIRE_DESKTOP first.
    if (display == Display::Desktop) env.insert("DISPLAY", TheDesktop()->display());
    return env;
}

const char* const kDone = "Processo concluído";
const char* const kClockSent = "Data e hora enviada com sucesso";

class QuietRuns : public testing::TestWithParam<QuietRun> {};

TEST_P(QuietRuns, WriteNothingOnStandardError) {
    const QuietRun& run = GetParam();
    // Only the desktop cases skip or fail without an X server; the None and Dead cases run
    // anywhere.
    if (run.display == Display::Desktop) ORV_REQUIRE_DESKTOP();
    HostFolder host;
    host.install(run.program);
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "3", "--users", "2"}).exitCode, 0);
    ASSERT_TRUE(emu.start());
    // Written after start(), because the settings carry the port of the running emulator.
    host.writeTcpSettings(1, 1, emu.port());
    host.writeParentFile("conexao_db.ini", "");
    host.writeProgramFile("fun_sai.txt", "00000000000000000007\r\n");

    DesktopProgram program(host.programs() + "/" + run.program, run.args, host.programs(), environmentFor(run.display));
    // An assertion, so that the exit code and the log are not judged while the program still runs.
    ASSERT_TRUE(program.finish(60000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(program.err().toStdString(), "");
    // The run log is in the host's code page.
    const QString log = QString::fromLatin1(host.readProgramFile("Log-orvel.txt")).trimmed();
    // Both sides are decoded to QString first: the "í" of kDone is one byte in the Latin-1 log and
    // two in this UTF-8 literal. The trimming lets endsWith ignore the final line break.
    EXPECT_TRUE(log.endsWith(QString::fromUtf8(run.logged))) << log.toStdString();
}

// ClockAndListOnADeadDisplay passes the number and both switches as a single argument, where the
// other cases pass separate ones.
INSTANTIATE_TEST_SUITE_P(
    Unattended, QuietRuns,
    testing::Values(QuietRun{"CollectionWithoutDisplay", "OrvRegistros", {"01", "/coleta"}, Display::None, kDone},
                    QuietRun{"CollectionOnADeadDisplay", "OrvRegistros", {"01", "/coleta"}, Display::Dead, kDone},
                    QuietRun{"CollectionOnTheDesktop", "OrvRegistros", {"01", "/coleta"}, Display::Desktop, kDone},
                    QuietRun{"ClockWithoutDisplay", "OrvEnvio", {"01", "/datahora"}, Display::None, kClockSent},
                    QuietRun{"ClockAndListOnADeadDisplay", "OrvEnvio", {"01 /datahora /lista"}, Display::Dead, kDone},
                    QuietRun{"ListOnTheDesktop", "OrvEnvio", {"01", "/lista"}, Display::Desktop, kDone}),
    [](const testing::TestParamInfo<QuietRun>& info) { return std::string(info.param.name); });

// Quiet is not deaf: a run log that cannot be written is still said on
// standard error, on the offscreen fallback too.
TEST(QuietRuns, ARealProblemStillReachesStandardError) {
    for (Display display : {Display::None, Display::Dead}) {
        HostFolder host;
        host.install("OrvRegistros");
        Emulator emu;
        ASSERT_TRUE(emu.start());
        host.writeTcpSettings(1, 1, emu.port());
        // A folder under the log's name makes opening it as a file fail, whatever the user's
        // rights.
        ASSERT_TRUE(QDir().mkpath(host.programs() + "/Log-orvel.txt"));
        DesktopProgram program(host.programs() + "/OrvRegistros", {"01", "/coleta"}, host.programs(),
                               environmentFor(display));
        ASSERT_TRUE(program.finish(60000));
        EXPECT_NE(program.exitCode(), 0);
        const QByteArray err = program.err();
        EXPECT_TRUE(err.contains("run log not written")) << err.toStdString();
        // Qt's platform messages carry the "qt.qpa" category, so the log problem must arrive
        // without display noise around it.
        EXPECT_FALSE(err.contains("qt.qpa")) << err.toStdString();
    }
}

} // namespace
} // namespace orv::test
