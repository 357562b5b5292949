#include "frmColeta.h"

#include "Application.h"
#include "Messages.h"
#include "Program.h"
#include "PunchWriter.h"
#include "TerminalFailure.h"
#include "TerminalSettings.h"
#include "Translation.h"
#include "WaitDialog.h"

#include <cstring>

namespace orv {

namespace {

constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                          "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                          "8081828384858687888990919293949596979899";

inline void pair(char* out, uint32_t v) { std::memcpy(out, kPairs + 2 * v, 2); }

// Exactly ten digits of v (below 10^10), in 32-bit steps.
inline void tenDigits(char* out, uint32_t v) {
    const uint32_t low = v % 100000000u, a = low / 10000, b = low % 10000;
    pair(out, v / 100000000u);
    pair(out + 2, a / 100);
    pair(out + 4, a % 100);
    pair(out + 6, b / 100);
    pair(out + 8, b % 100);
}

// Appends `value` zero-padded to `width` (2 or 4) digits, or `overflow` when
// it does not fit (negative or too wide).
inline void field(char*& out, int32_t value, int width, const char* overflow) {
    if (width == 2 && uint32_t(value) < 100) {
        pair(out, uint32_t(value));
    } else if (width == 4 && uint32_t(value) < 10000) {
        pair(out, uint32_t(value) / 100);
        pair(out + 2, uint32_t(value) % 100);
    } else {
        std::memcpy(out, overflow, size_t(width));
    }
    out += width;
}

// Appends a mask-style number: at least `width` digits, the sign in front.
inline void padded(char*& out, int32_t value, int width) {
    if (width == 2 && uint32_t(value) < 100) {
        pair(out, uint32_t(value));
        out += 2;
        return;
    }
    if (width >= 10) {
        // Every 32-bit number fits: no leading zeros to look for.
        if (value < 0) *out++ = '-';
        std::memset(out, '0', size_t(width - 10));
        tenDigits(out + width - 10, value < 0 ? 0u - uint32_t(value) : uint32_t(value));
        out += width;
        return;
    }
    if (value < 0) *out++ = '-';
    const uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    char ten[10];
    tenDigits(ten, magnitude);
    int first = 0;
    while (first < 9 && ten[first] == '0') ++first;
    const int n = 10 - first;
    if (n < width) {
        std::memset(out, '0', size_t(width - n));
        out += width - n;
    }
    std::memcpy(out, ten + first, size_t(n));
    out += n;
}

struct WaitDialogGuard {
    ~WaitDialogGuard() { UnloadWaitDialog(); }
};

} // namespace

int FormatPunchLine(char* line, int32_t terminal, int32_t user, int32_t year, int32_t month, int32_t day, int32_t hour,
                    int32_t minute) {
    char* out = line;
    padded(out, terminal, 2);
    *out++ = ' ';
    padded(out, user, 20);
    *out++ = ' ';
    field(out, day, 2, "99");
    *out++ = '/';
    field(out, month, 2, "99");
    *out++ = '/';
    field(out, year, 4, "0000");
    *out++ = ' ';
    field(out, hour, 2, "99");
    *out++ = ':';
    field(out, minute, 2, "99");
    return int(out - line);
}

QString PunchLine(int32_t terminal, int32_t user, int32_t year, int32_t month, int32_t day, int32_t hour,
                  int32_t minute) {
    char line[kPunchLineMax];
    return QString::fromLatin1(line, FormatPunchLine(line, terminal, user, year, month, day, hour, minute));
}

static_assert(PunchWriter::kLineRoom >= kPunchLineMax + 2, "a line and its end fit the room a writer gives");

QString PunchFilePath() { return ProgramFolder() + "/registros.txt"; }

QString PunchJournalPath() {
    // One per settings file, which is how the host knows its terminals.
    const QString stem = SettingsFileName(TerminalNumberFromCommandLine(CommandLine()));
    return ProgramFolder() + "/registros-" + stem.mid(6).chopped(4) + ".jnl";
}

Messages CollectionMessages(const QString& commandLine) {
    return Messages(commandLine.contains("/coleta"), Translator::Load());
}

frmColeta::frmColeta(Messages messages, std::unique_ptr<TerminalControl> control)
    : SB100PC1(std::move(control)), messages_(std::move(messages)) {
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
    settings_ = ReadTerminalSettings(CommandLine(), messages_);
    ConnectTerminal(*SB100PC1, settings_, messages_, ConnectReport::ThroughShowMessage);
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

    PunchWriter writer(PunchFilePath(), PunchJournalPath(), messages_.translator());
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
