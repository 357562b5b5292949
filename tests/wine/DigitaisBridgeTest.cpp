// OrvDigitais' window driven in-process, reaching the strict test control
// through orvbridge.exe under wine: templates saved from the terminal into
// the host database and sent back, all 355 values through the Variant arrays.
#include "TerminalLink.h"
#include "KeepWindowsAlive.h"
#include "Bridge.h"
#include "HostDb.h"
#include "HostFolder.h"
#include "Messages.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "TemplateLayout.h"
#include "Translation.h"
#include "WaitDialog.h"
#include "frmManutDig.h"

#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace orv::test {
namespace {

// The same seed gives the same 355 values. They span the whole 32-bit range, with the smallest
// value forced into the first place and zero into the last, so a value narrowed or losing its sign
// on the way would show up.
RecordData Values(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> any(std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max());
    RecordData v(355);
    for (auto& x : v) x = any(rng);
    v[0] = std::numeric_limits<int32_t>::min();
    v[354] = 0;
    return v;
}

// Drives the window in-process against a real bridge and a database file. Records must be added to
// bridge.terminal before start(), which seeds and starts the bridge and then loads the form.
class Digitais : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<HostDb>(host, HostDbKind::SqliteFile, HostSchema::Older);
        ASSERT_TRUE(db->ok()) << db->error().toStdString();
        db->applyEnvironment();
    }
    void TearDown() override {
        // The form is absent when start() failed early. Otherwise it is unloaded and destroyed
        // here, while the database and the bridge it uses still exist.
        if (form) form->Form_Unload();
        form.reset();
        UnloadWaitDialog();
    }
    void start() {
        ASSERT_TRUE(bridge.start()) << bridge.output().toStdString();
        // Has to come after the bridge's start, which settles the port, and before the form is
        // built from the settings file.
        host.writeTcpSettings(7, 7, bridge.port(), 99);
        SetProgramFolder(host.programs());
        SetCommandLine("07");
        form = std::make_unique<frmManutDig>(SettingsFileFor(CommandLine(), ProgramFolder()),
                                             Messages(false, Translator::Load()), KeepWindowsAlive(CreateTerminalLink));
        ASSERT_NO_THROW(form->Form_Load());
        form->show();
    }
    // Finger and template bytes of each row for one employee, ordered by finger so that callers
    // can index the result.
    std::vector<std::pair<int, QByteArray>> stored(int employee) const {
        QSqlQuery q(db->db());
        q.prepare("SELECT DEDO, TEMPLATE FROM TEMPLATES_USUARIO WHERE COD_USUARIO = ? ORDER BY DEDO");
        q.addBindValue(employee);
        EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
        std::vector<std::pair<int, QByteArray>> rows;
        while (q.next()) rows.emplace_back(q.value(0).toInt(), q.value(1).toByteArray());
        return rows;
    }

    HostFolder host;
    Bridge bridge;
    std::unique_ptr<HostDb> db;
    RecordingMessageBoxes boxes;
    std::unique_ptr<frmManutDig> form;
};

} // namespace

TEST_F(Digitais, SavesTerminalTemplatesAndSendsThemBack) {
    const RecordData carla = Values(3);
    testcontrol::Record r;
    r.user = 3;
    r.finger = 7;
    r.data = carla;
    bridge.terminal.records.push_back(r);
    start();
    form->cmdAtualizar_Click();
    ASSERT_EQ(form->terminalList.dataRowCount(), 1) << boxes.texts().join(" | ").toStdString();
    form->cmdMarca_Click(0);
    // The answer must be queued before the click, because the question is asked and answered
    // inside it.
    boxes.answers = {AnswerYes};
    form->cmdSALVAR_Click();
    EXPECT_EQ(boxes.shown.back().text, QString::fromUtf8("Processo concluído"))
        << boxes.texts().join(" | ").toStdString();
    const auto rows = stored(3);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, 7);
    // Compares the stored bytes with the encoding of the very values seeded, so a single changed
    // value fails the test.
    EXPECT_EQ(rows[0].second, orv::EncodeStoredTemplate(carla));

    // Daniel's stored template (123, finger 2) goes to the terminal.
    boxes.shown.clear();
    form->cmdDesmarca_Click(1);
    // Rows are numbered from 1, so the loop runs up to and including the count. The employee is
    // found by the 20-digit form of 123.
    for (int i = 1; i <= form->hostList.dataRowCount(); ++i)
        if (form->hostList.row(i).identifier == QString("%1").arg(123, 20, 10, QChar('0')))
            form->hostList.setMarked(i, true);
    // Makes sure that exactly one template will be sent; without it, a missing row or a leftover
    // mark would only surface later as a confusing failure.
    ASSERT_EQ(form->hostList.markedCount(), 1);
    boxes.answers = {AnswerYes};
    form->cmdENVIAR_Click();
    EXPECT_EQ(boxes.shown.back().text, "Digitais enviadas com sucesso") << boxes.texts().join(" | ").toStdString();
    const auto values = SampleTemplateValues(4);
    RecordData want(values.begin(), values.end());
    // The record read back from the terminal has one more value, a zero, after the sample's own.
    want.push_back(0);
    // The checks in the loop only run on a matching record, so without this flag a template that
    // never arrived would pass unnoticed.
    bool found = false;
    const auto s = bridge.read();
    for (const auto& rec : s.records)
        if (rec.user == 123 && rec.kind == 0) {
            found = true;
            EXPECT_EQ(rec.finger, 2);
            EXPECT_EQ(rec.data, want);
        }
    EXPECT_TRUE(found);
    EXPECT_TRUE(s.enabled);
    for (const auto& v : s.violations) ADD_FAILURE() << "the control refused a call: " << v.text;
}

} // namespace orv::test
