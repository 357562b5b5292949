// Every value a terminal holds reaches the program exactly: any 32-bit
// value in every output of every Read, the ignored ones included, over TCP
// and over a serial line; and OrvRegistros writes what it got.
#include "Emulator.h"
#include "HostFolder.h"
#include "LinkServer.h"
#include "TerminalLink.h"
#include "TestApplication.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace orv;
using namespace orv::link;
using namespace orv::test;

namespace {

// The comma expression lets a namespace-scope constant make the call during static initialisation,
// before any test starts; the constant itself is just true.
const bool kQt = (AddCoreApplicationEnvironment("terminal_exact_values_tests"), true);

enum class Line { Tcp, Serial };

// A terminal whose lists and record are whatever the test puts in them.
class FixedBackend : public TerminalBackend {
public:
    // Records lie flat, one after another with nothing between them. list() passes on how many
    // values make one record.
    std::vector<int32_t> punches, users, log;
    int32_t finger = 0, value = 0;
    std::vector<int32_t> data;
    // Starts at a value no collection here can report, so reading 4 later proves that
    // FinishPunchCollection really reached the backend.
    uint32_t finished = UINT32_MAX;

    int32_t SetTerminalEnabled(int32_t) override { return StatusOk; }
    int32_t LoadPunchRecords(std::unique_ptr<RecordSource>& l) override { return list(l, punches, kPunchFields); }
    int32_t FinishPunchCollection(uint32_t k) override {
        finished = k;
        return StatusOk;
    }
    int32_t LoadUserList(std::unique_ptr<RecordSource>& l) override { return list(l, users, kUserFields); }
    int32_t ReadEnrolledRecord(int32_t, int32_t, int32_t, int32_t& f, std::vector<int32_t>& d, int32_t& v) override {
        f = finger;
        d = data;
        v = value;
        return StatusOk;
    }
    int32_t WriteEnrolledRecord(int32_t, int32_t, int32_t, int32_t, const std::vector<int32_t>&, int32_t) override {
        return StatusOk;
    }
    int32_t DeleteEnrolledRecord(int32_t, int32_t, int32_t) override { return StatusOk; }
    int32_t SetUserEnabled(int32_t, int32_t, int32_t, int32_t) override { return StatusOk; }
    int32_t SetUserMessage(int32_t, int32_t, int32_t, const std::string&) override { return StatusOk; }
    int32_t SetStandardMessage(int32_t, const std::string&) override { return StatusOk; }
    int32_t FormatTerminal() override { return StatusOk; }
    int32_t LoadOperationLog(std::unique_ptr<RecordSource>& l) override { return list(l, log, kLogFields); }
    int32_t ClearOperationLog() override { return StatusOk; }
    int32_t SetClock(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override { return StatusOk; }

private:
    // Gives the caller a fresh source over the whole vector, so each load starts again at the
    // first record. An empty vector is still StatusOk.
    static int32_t list(std::unique_ptr<RecordSource>& l, const std::vector<int32_t>& v, int fields) {
        l = std::make_unique<VectorRecordSource>(v, fields);
        return StatusOk;
    }
};

// The server core on a thread of its own, over loopback or a pseudo-terminal.
class CoreTerminal {
public:
    // The thread starts last, when the endpoint, ok_ and slave_ are already set. It starts even if
    // the setup failed, so the destructor can always join; the test has to ask ok() before using
    // the terminal.
    CoreTerminal(FixedBackend& backend, Line line) {
        ServerOptions o;
        server_ = std::make_unique<LinkServer>(backend, o);
        if (line == Line::Tcp) {
            std::string why;
            ok_ = server_->listenTcp("127.0.0.1", 0, &why);
        } else {
            // The server works on the master end and the client opens the slave by its path.
            // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
            ::grantpt(master);
            ::unlockpt(master);
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
            const std::string slave = ::ptsname(master);
            // Held open until the destructor. On Linux, reading a master whose slave has no open
            // descriptor fails with EIO, so the server would see an error whenever no client had
            // the line open.
            slave_ = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            // Raw mode, because the default line discipline echoes, translates line ends and acts
            // on control bytes, which would damage binary frames.
            termios t{};
            ::tcgetattr(slave_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(slave_, TCSANOW, &t);
            // The link is named tty1 to fit the tty%d pattern below with port number 1, the one
            // aim() selects. If the link can't be made, the serial line is not added and ok_ stays
            // false.
            ok_ = ::symlink(slave.c_str(), (dir_.path() + "/tty1").toLocal8Bit().constData()) == 0 &&
                  server_->addSerialLine(master, 115200);
            // The variable belongs to the whole process, so each serial CoreTerminal overwrites it
            // with its own temporary folder.
            qputenv("ORV_SERIAL_DEVICE", (dir_.path() + "/tty%d").toLocal8Bit());
        }
        thread_ = std::thread([this] { server_->run(); });
    }
    // stop() has to come before join(), which would otherwise wait for a run() that never returns.
    // The server is destroyed only when no thread is inside it.
    ~CoreTerminal() {
        server_->stop();
        thread_.join();
        server_.reset();
        if (slave_ >= 0) ::close(slave_);
    }
    bool ok() const { return ok_; }
    void aim(TerminalControl& t, Line line) const {
        if (line == Line::Tcp) {
            // The constructor listened on port 0, which lets the system pick a free one, so the
            // real number must be asked from the server.
            t.SetNetworkTarget("127.0.0.1", server_->tcpPort(), 0);
        } else {
            t.SerialBaudRate(115200);
            t.SerialPortNumber(1);
        }
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<LinkServer> server_;
    std::thread thread_;
    int slave_ = -1;
    bool ok_ = false;
};

// The parameter selects the line, so the two tests below run as four: each over TCP and over
// serial.
class ExactValues : public ::testing::TestWithParam<Line> {};

TEST_P(ExactValues, EveryOutputOfEveryReadArrivesAsTheTerminalHeldIt) {
    FixedBackend b;
    // Punches: (2) ignored, (3) user, (4, 5) ignored, year, month, day, hour, minute.
    b.punches = {0,         7,         0,         0,  2016,      3,         5,   14,  75, // minute 75
                 -5,        8,         -6,        -7, 2016,      3,         5,   123, 7,  // hour 123, negative ignored
                 0,         INT32_MAX, 0,         0,  -1,        13,        0,   0,   0,  // year -1, month 13, day 0
                 INT32_MIN, -1,        INT32_MAX, 1,  INT32_MAX, INT32_MIN, -31, -1,  INT32_MIN};
    b.users = {65536, -3, 10, INT32_MIN, INT32_MAX, 0, 0, 0, 0, 0};
    // Neighbouring values sit at opposite ends of the range and none repeats: INT32_MAX, INT32_MIN
    // + 1, INT32_MAX - 2 and so on. Two swapped outputs would therefore show.
    for (int i = 0; i < kLogFields; ++i) b.log.push_back(i % 2 ? INT32_MIN + i : INT32_MAX - i);
    b.finger = INT32_MIN;
    b.value = -1;
    b.data = {INT32_MIN, -1, 0, 1, INT32_MAX};
    CoreTerminal terminal(b, GetParam());
    ASSERT_TRUE(terminal.ok());
    auto t = CreateTerminalLink();
    terminal.aim(*t, GetParam());
    ASSERT_TRUE(t->OpenConnection(1));

    ASSERT_TRUE(t->LoadPunchRecords(1));
    std::vector<int32_t> got;
    // Sized for the log entry, the widest of the three records, and reused by the shorter reads.
    int32_t v[kLogFields];
    while (t->ReadPunchRecord(1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8])) got.insert(got.end(), v, v + 9);
    EXPECT_EQ(got, b.punches);
    ASSERT_TRUE(t->FinishPunchCollection(1));
    // The 36 punch values at nine to a record make four records, and that is the count the
    // terminal must be told.
    EXPECT_EQ(b.finished, 4u);

    ASSERT_TRUE(t->LoadUserList(1));
    got.clear();
    while (t->ReadUserListEntry(1, v[0], v[1], v[2], v[3], v[4])) got.insert(got.end(), v, v + 5);
    EXPECT_EQ(got, b.users);

    ASSERT_TRUE(t->LoadOperationLog(1));
    got.clear();
    // The loop ends at the first false, whether the list is over or a read failed. An early
    // failure leaves got short, and the comparison below catches it.
    while (t->ReadOperationLogEntry(1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]))
        got.insert(got.end(), v, v + 12);
    EXPECT_EQ(got, b.log);

    int32_t finger = 0, value = 0;
    RecordData data;
    ASSERT_TRUE(t->ReadEnrolledRecord(1, 1, 0, 0, finger, data, value));
    EXPECT_EQ(finger, INT32_MIN);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(data, b.data);
    t->CloseConnection();
}

// orvterm holding what a faulty clock kept; OrvRegistros writes it as delivered.
TEST_P(ExactValues, OrvRegistrosWritesWhatTheTerminalHeld) {
    Emulator emu;
    // The raw text is year, month, day, hour, minute. The expected line pads the user to 20 digits
    // and puts the day first; hour 123 becomes 99 and year -1 becomes 0000, while minute 75 and
    // month 13 stay as they are.
    const struct {
        const char* user;
        const char* raw;
        const char* line;
    } cases[] = {
        {"7", "2016 3 5 14 75", "01 00000000000000000007 05/03/2016 14:75"},
        {"8", "2016 3 5 123 7", "01 00000000000000000008 05/03/2016 99:07"},
        {"2147483647", "-1 13 5 14 7", "01 00000000002147483647 05/13/0000 14:07"},
        {"9", "16 12 31 0 0", "01 00000000000000000009 31/12/0016 00:00"},
    };
    // The punches are stored before the emulator starts, so they are already there for the first
    // collection.
    for (const auto& c : cases) ASSERT_EQ(emu.cli("punch", {"--user", c.user, "--raw", c.raw}).exitCode, 0) << c.raw;
    Emulator::Options o;
    o.tcp = GetParam() == Line::Tcp;
    o.serial = GetParam() == Line::Serial;
    ASSERT_TRUE(emu.start(o));
    HostFolder host;
    host.install("OrvRegistros");
    if (GetParam() == Line::Tcp)
        host.writeTcpSettings(1, 1, emu.port());
    else
        host.writeSerialSettings(1, 1, 1, 4);
    const RunResult r = host.run("OrvRegistros", {"01", "/coleta"}, 60000, QString(), emu.serialEnvironment());
    ASSERT_EQ(r.exitCode, 0) << host.readProgramFile("Log-orvel.txt").toStdString();
    QStringList want;
    for (const auto& c : cases) want << c.line;
    // Each line ends in CR LF, so the split leaves an empty last piece, which SkipEmptyParts
    // drops. Comparing whole lists also checks the order and that no extra line was written.
    EXPECT_EQ(QString::fromLatin1(host.readProgramFile("registros.txt")).split("\r\n", Qt::SkipEmptyParts), want);
}

INSTANTIATE_TEST_SUITE_P(Lines, ExactValues, ::testing::Values(Line::Tcp, Line::Serial),
                         [](const auto& info) { return info.param == Line::Tcp ? "Tcp" : "Serial"; });

} // namespace
