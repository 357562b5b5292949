#include "frmColeta.h"

#include "Messages.h"
#include "Program.h"
#include "RecordFile.h"
#include "ResponsiveTerminal.h"
#include "TerminalLink.h"
#include "TerminalSettings.h"
#include "Translation.h"
#include "WaitDialog.h"

#include <QStringList>

namespace orv {

namespace {

// Appends `value` zero-padded to `width` digits, or `overflow` when it does
// not fit (negative or too wide).
void field(char*& out, int32_t value, int width, const char* overflow) {
    char digits[16];
    int n = 0;
    if (value >= 0) {
        uint32_t v = uint32_t(value);
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
    }
    if (value < 0 || n > width) {
        for (int i = 0; i < width; ++i) *out++ = overflow[i];
        return;
    }
    for (int i = n; i < width; ++i) *out++ = '0';
    while (n) *out++ = digits[--n];
}

// Appends a mask-style number: at least `width` digits, the sign in front.
void padded(char*& out, int32_t value, int width) {
    int64_t v = value;
    if (v < 0) {
        *out++ = '-';
        v = -v;
    }
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    for (int i = n; i < width; ++i) *out++ = '0';
    while (n) *out++ = digits[--n];
}

int32_t errorCode(TerminalControl& t) {
    int32_t code = -1;
    t.ReadErrorCode(code);
    return code;
}

struct WaitDialogGuard {
    ~WaitDialogGuard() { UnloadWaitDialog(); }
};

} // namespace

QString PunchLine(int32_t terminal, int32_t user, int32_t year, int32_t month, int32_t day, int32_t hour,
                  int32_t minute) {
    char line[64];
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
    return QString::fromLatin1(line, out - line);
}

QString PunchFilePath() { return ProgramFolder() + "/registros.txt"; }

frmColeta::frmColeta(std::unique_ptr<TerminalControl> control) : SB100PC1(std::move(control)) {
    setObjectName("frmColeta");
    setWindowTitle("Coleta de dados");
    if (!SB100PC1) SB100PC1 = KeepWindowsAlive(CreateTerminalLink);
}

frmColeta::~frmColeta() = default;

void frmColeta::Form_Load() {
    if (CommandLine().contains("/coleta")) SilentMode = true;
    LoadLanguage();
    WaitDialogGuard unloadOnExit;
    WaitDialog().Mensagem(Translate("Processando") + "...");
    ReadTerminalSettings();
    ConnectTerminal(*SB100PC1, ConnectReport::ThroughShowMessage);
    const bool collected = Coletar();
    SB100PC1->CloseConnection();
    UnloadWaitDialog();
    EndProgram(collected && !RunFailed() ? 0 : 1);
}

bool frmColeta::Coletar() {
    TerminalControl& t = *SB100PC1;
    int32_t n = Settings.TerminalNumber;

    t.SetTerminalEnabled(n, 0);
    if (!t.LoadPunchRecords(n)) {
        ShowMessage(TerminalErrorText(errorCode(t)), IconCritical);
        t.SetTerminalEnabled(n, -1);
        EndProgram();
    }

    // Whatever goes wrong from here, the terminal keeps every record it has not
    // been told are collected, and the next run picks them up again. It is
    // enabled before the box: nobody may be there to close it, and its users
    // must be able to punch meanwhile.
    auto abandon = [&](const QString& text) {
        t.SetTerminalEnabled(n, -1);
        ShowMessage(text, IconCritical);
        return false;
    };
    auto writeFailed = [&](const QString& why) {
        return abandon(Translate("Não foi possível gravar o arquivo") + " " + why);
    };

    RecordFile file;
    QString why;
    if (!file.open(PunchFilePath(), &why)) return writeFailed(why);

    QStringList batch;
    batch.reserve(kBatchLines);
    int32_t ignored2 = 0, user = 0, ignored4 = 0, ignored5 = 0;
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    PacedEvents letEventsRun;
    while (t.ReadPunchRecord(n, ignored2, user, ignored4, ignored5, year, month, day, hour, minute)) {
        batch.append(PunchLine(n, user, year, month, day, hour, minute));
        if (batch.size() >= kBatchLines) {
            if (!file.append(batch, &why)) return writeFailed(why);
            batch.clear();
        }
        letEventsRun();
    }
    // The records ran out, or the link failed: only the first is a collection.
    const int32_t code = errorCode(t);
    if (code != ERR_LOG_END) return abandon(TerminalErrorText(code));

    if (!file.append(batch, &why)) return writeFailed(why);
    if (!file.close(&why)) return writeFailed(why);

    if (!t.FinishPunchCollection(n)) {
        // The lines are on disk but the terminal still holds them as new: the
        // next run writes them again, and the host must hear of it.
        return abandon(TerminalErrorText(errorCode(t)));
    }
    t.SetTerminalEnabled(n, -1);
    ShowMessage(Translate("Processo concluído"), IconInformation);
    return true;
}

} // namespace orv
