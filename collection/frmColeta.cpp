#include "frmColeta.h"

#include "Application.h"
#include "Messages.h"
#include "Program.h"
#include "PunchFiles.h"
#include "PunchWriter.h"
#include "TerminalFailure.h"
#include "TerminalSettings.h"
#include "Translation.h"
#include "WaitDialog.h"

namespace orv {

namespace {

struct WaitDialogGuard {
    ~WaitDialogGuard() { UnloadWaitDialog(); }
};

} // namespace

static_assert(PunchWriter::kLineRoom >= kPunchLineMax + 2, "a line and its end fit the room a writer gives");

Messages CollectionMessages(const QString& commandLine) {
    return Messages(commandLine.contains("/coleta"), Translator::Load());
}

frmColeta::frmColeta(SettingsFile settingsFile, Messages messages, PunchFiles files,
                     std::unique_ptr<TerminalControl> control)
    : SB100PC1(std::move(control)), settingsFile_(std::move(settingsFile)), messages_(std::move(messages)),
      files_(std::move(files)) {
    setObjectName("frmColeta");
    setWindowTitle("Coleta de dados");
}

frmColeta::~frmColeta() = default;

void frmColeta::Form_Load() {
    WaitDialogGuard unloadOnExit;
    // Nobody would see it: no dialog to build and paint.
    if (HasDisplay()) WaitDialog(messages_.translator()).Mensagem(messages_.Translate("Processando") + "...");
    // The records of a long list show in the dialog as they come.
    WaitDialogProgress progress(*SB100PC1);
    SettingsRead read = ReadTerminalSettings(settingsFile_, messages_.translator());
    if (!read.settings) {
        messages_.ShowMessage(read.failure, IconCritical);
        EndProgram();
    }
    settings_ = std::move(*read.settings);
    if (!ConnectTerminal(*SB100PC1, settings_, messages_, ConnectReport::ThroughShowMessage)) EndProgram();
    const bool collected = Coletar();
    SB100PC1->CloseConnection();
    UnloadWaitDialog();
    EndProgram(collected && !RunFailed() ? 0 : 1);
}

bool frmColeta::Coletar() {
    TerminalControl& t = *SB100PC1;
    int32_t n = settings_.TerminalNumber;

    // Its users may punch meanwhile; the collection still takes every record.
    if (!t.SetTerminalEnabled(n, 0)) {
        const TerminalFailure failure = ReadTerminalFailure(t, messages_.translator());
        ReportTerminalFailure(messages_,
                              messages_.Translate("O equipamento não pôde ser bloqueado") + ": " + failure.error,
                              failure.detail);
    }
    if (!t.LoadPunchRecords(n)) {
        const TerminalFailure failure = ReadTerminalFailure(t, messages_.translator());
        ReportTerminalFailure(messages_, failure.error, failure.detail);
        t.SetTerminalEnabled(n, -1);
        EndProgram();
    }

    // Whatever goes wrong from here, the terminal keeps every record it has not
    // been told are collected, and the journal tells the next run which of
    // them are on disk already. The terminal is enabled before the box: nobody
    // may be there to close it, and its users must be able to punch meanwhile.
    auto abandon = [&](const QString& text, const QString& detail = QString()) {
        t.SetTerminalEnabled(n, -1);
        ReportTerminalFailure(messages_, text, detail);
        return false;
    };
    auto writeFailed = [&](const QString& why) {
        return abandon(messages_.Translate("Não foi possível gravar o arquivo") + " " + why);
    };

    PunchWriter writer(files_.records, files_.journal, messages_.translator());
    QString why;
    if (!writer.start(&why)) return writeFailed(why);

    int32_t ignored2 = 0, user = 0, ignored4 = 0, ignored5 = 0;
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    PacedEvents letEventsRun;
    letEventsRun();
    uint32_t count = 0;
    while (t.ReadPunchRecord(n, ignored2, user, ignored4, ignored5, year, month, day, hour, minute)) {
        // Straight into the block that will be written.
        char* line = writer.nextLine();
        int size = FormatPunchLine(line, n, user, year, month, day, hour, minute);
        line[size++] = '\r';
        line[size++] = '\n';
        if (!writer.add(size, &why)) return writeFailed(why);
        // Reading the clock for every record costs more than the record.
        if ((++count & (kEventCheckRecords - 1)) == 0) letEventsRun();
    }
    // The records ran out, or the link failed: only the first is a collection.
    const QString detail = TerminalFailureDetail(t, messages_.translator());
    const std::optional<int32_t> code = ReadTerminalErrorCode(t);
    if (code != ERR_LOG_END)
        return abandon(code ? TerminalErrorText(*code) : messages_.Translate("sem código de erro"), detail);

    if (!writer.endOfDelivery(&why) || !writer.makeDurable(&why) || !writer.close(&why)) return writeFailed(why);

    if (!t.FinishPunchCollection(n)) {
        // The journal keeps them from being written again next time.
        const TerminalFailure failure = ReadTerminalFailure(t, messages_.translator());
        return abandon(
            messages_.Translate("O equipamento não confirmou a coleta; os registros já estão gravados e não serão "
                                "gravados de novo") +
                ": " + failure.error,
            failure.detail);
    }
    writer.confirmed();
    if (writer.deliveryDiffered())
        messages_.ShowMessage(
            messages_.Translate("O equipamento entregou registros diferentes dos que a última coleta gravou; todos "
                                "os registros recebidos foram gravados"),
            IconExclamation);
    const bool enabled = t.SetTerminalEnabled(n, -1);
    const TerminalFailure enableFailure = enabled ? TerminalFailure{} : ReadTerminalFailure(t, messages_.translator());
    messages_.ShowMessage(messages_.Translate("Processo concluído"), IconInformation);
    // Collected, but its users may be locked out: the last word, and a failure.
    if (!enabled)
        ReportTerminalFailure(messages_,
                              messages_.Translate("O equipamento não pôde ser liberado") + ": " + enableFailure.error,
                              enableFailure.detail);
    return true;
}

} // namespace orv
