// OrvEnvio's start-up against real host databases: the schema decides whether
// the message link is offered.
#include "TestPrint.h"
#include "HostDatabase.h"
#include "HostDb.h"
#include "HostFolder.h"
#include "Messages.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "ScriptedTerminal.h"
#include "Translation.h"
#include "frmEnvio.h"

#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// Starts the frmEnvio window in-process against a temporary host folder and checks what Form_Load
// leaves behind: the state of lblMSG, the message boxes shown and the host connection. Each test
// first puts the database or its settings files in place and only then calls load(), because
// Form_Load acts on what it finds there. A DbCase pairs a database kind and schema with the
// expected link. The terminal is scripted, so no emulator runs here.
struct DbCase {
    HostDbKind kind;
    HostSchema schema;
    bool messageLinkShown;
};

std::string Name(const ::testing::TestParamInfo<DbCase>& info) {
    // Indexed by the enum's integer value, so the order must follow HostDbKind. A Postgres case
    // with the older schema is named "PostgresOdbcOlder".
    const char* kinds[] = {"SqliteFile", "SqliteOdbc", "PostgresOdbc"};
    return std::string(kinds[int(info.param.kind)]) + (info.param.schema == HostSchema::Older ? "Older" : "Newer");
}

class SendingDatabase : public ::testing::TestWithParam<DbCase> {
protected:
    HostFolder host;
    RecordingMessageBoxes boxes;
    std::unique_ptr<frmEnvio> form;

    void SetUp() override {
        SetProgramFolder(host.programs());
        SetProgramName("OrvEnvio");
        ResetRunFailed();
        host.writeTcpSettings(1, 1, 5005);
    }
    void TearDown() override {
        // The connection is shared by the whole process, so it is closed after every test, once
        // the form is gone; otherwise the next test would start with it open.
        form.reset();
        CloseHostConnection();
    }
    void load() {
        // The form is stored before Form_Load runs, so TearDown still destroys it when loading
        // throws.
        form = std::make_unique<frmEnvio>(envio::ReadStart("01"), std::make_unique<ScriptedTerminal>());
        form->Form_Load();
    }
};

} // namespace

TEST_P(SendingDatabase, SchemaDecidesTheMessageLink) {
    const DbCase c = GetParam();
    if (c.kind == HostDbKind::PostgresOdbc) ORV_REQUIRE_POSTGRES();
    HostDb db(host, c.kind, c.schema);
    ASSERT_HOSTDB(db);
    db.applyEnvironment();
    ASSERT_NO_THROW(load()) << boxes.texts().join("; ").toStdString();
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join("; ").toStdString();
    // The form is never shown here, so isVisible() would be false in every case; isHidden()
    // reports the widget's own flag.
    EXPECT_EQ(!form->lblMSG->isHidden(), c.messageLinkShown);
    // The connection stays open for the run.
    EXPECT_TRUE(HostConnection().isOpen());
}

INSTANTIATE_TEST_SUITE_P(Schemas, SendingDatabase,
                         ::testing::Values(DbCase{HostDbKind::SqliteFile, HostSchema::Older, true},
                                           DbCase{HostDbKind::SqliteFile, HostSchema::Newer, false},
                                           DbCase{HostDbKind::PostgresOdbc, HostSchema::Older, true},
                                           DbCase{HostDbKind::PostgresOdbc, HostSchema::Newer, false}),
                         Name);

// Plain TEST_F tests on a parameterized fixture have no parameter and must not call GetParam().
TEST_F(SendingDatabase, ConexaoDbIniSkipsTheDatabase) {
    // A database that could not be opened is never tried.
    host.writeParentFile("bc_config.ini", "tipo_banco: sql server\r\nservidor: 127.0.0.1,1\r\n");
    host.writeParentFile("conexao_db.ini", "");
    ASSERT_NO_THROW(load());
    EXPECT_TRUE(form->lblMSG->isHidden());
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_FALSE(HostConnection().isOpen());
}

TEST_F(SendingDatabase, NoDatabaseEndsTheRun) {
    // No bc_config.ini and none of the Access files: the message is always in
    // Portuguese, the language is not read yet.
    host.writeParentFile("cfglan.ini", "1\r\n");
    try {
        load();
        ADD_FAILURE() << "the program did not end";
    } catch (const ProgramExit& e) {
        EXPECT_NE(e.status, 0);
    }
    // Stops here when no box was recorded, since the next lines index the first one.
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("Banco de dados não encontrado")) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(boxes.shown[0].icon, IconCritical);
}
