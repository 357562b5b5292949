#include "WaitDialog.h"

#include "AniView.h"
#include "FormWidgets.h"
#include "Application.h"
#include "Program.h"
#include "TerminalFailure.h"
#include "Translation.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QWindow>

namespace orv {

namespace {
frmAGUARDE* g_dialog = nullptr;

// How long Mensagem waits, at most, for the window manager to put the dialog
// on screen before the caller's blocking work starts.
constexpr int kExposeWaitMs = 1000;
// The tool-window caption the dialog draws itself.
constexpr int kCaptionHeight = 18;
constexpr int kBorder = 1;
// Below the count line, when the dialog must grow for it.
constexpr int kCountMargin = 4;

// Windows draws a tool window's caption without any button when asked to; X11
// window managers add close, minimise and maximise buttons to any title bar
// they draw. There the dialog goes without the manager's frame and draws a
// caption of its own.
bool drawsOwnCaption() {
#ifdef Q_OS_WIN
    return false;
#else
    return true;
#endif
}

// A tool window stays out of the task bar. Without a display there is no task
// bar, and the offscreen platform warns on every tool window it shows.
Qt::WindowFlags dialogFlags() {
    const Qt::WindowFlags type = HasDisplay() ? Qt::Tool : Qt::Dialog;
    if (drawsOwnCaption()) return type | Qt::FramelessWindowHint;
    return type | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
}
} // namespace

// The caption: the window's title on the brand's border colour; dragging it
// moves the dialog.
class CaptionBar : public QWidget {
public:
    explicit CaptionBar(QWidget* parent) : QWidget(parent) {
        setObjectName("captionBar");
        setFont(FormFont(8.25, true));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), kPanelBorder);
        p.setPen(Qt::white);
        const QRect text = rect().adjusted(6, 0, -6, 0);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(window()->windowTitle(), Qt::ElideRight, text.width()));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && window()->windowHandle()) window()->windowHandle()->startSystemMove();
    }
};

frmAGUARDE::frmAGUARDE(Translator translator, QWidget* parent)
    : QDialog(parent, dialogFlags()), translator_(std::move(translator)) {
    setObjectName("frmAGUARDE");
    setWindowTitle("Processando...");
    setModal(false);
    // A wait dialog has nothing to type into: it must not take the focus.
    setAttribute(Qt::WA_ShowWithoutActivating);
    SetBackgroundColour(*this, kFormBackground);

    client_ = new QWidget(this);
    client_->setObjectName("client");
    if (drawsOwnCaption()) caption_ = new CaptionBar(this);
    setClientSize(QSize(TwipsToPixels(3540), TwipsToPixels(870)));

    lblTITULO = new QLabel("Aguarde, processando...", client_);
    lblTITULO->setObjectName("lblTITULO");
    lblTITULO->setFont(FormFont(8.25, true));
    SetTextColour(*lblTITULO, kFormText);
    lblTITULO->move(TwipsToPixels(840), TwipsToPixels(360));
    lblTITULO->adjustSize();

    lblCount = new QLabel(client_);
    lblCount->setObjectName("lblCount");
    lblCount->setFont(FormFont(8.25));
    SetTextColour(*lblCount, kFormText);
    lblCount->hide();

    // Form_Load: the globe comes from the current folder; without it the
    // dialog shows its text alone and says nothing.
    if (!aniView) aniView = new CAniView;
    aniView->Create("globe.ani", client_, 10, 10);
}

frmAGUARDE::~frmAGUARDE() {
    delete aniView;
    aniView = nullptr;
    if (g_dialog == this) g_dialog = nullptr;
}

void frmAGUARDE::setClientSize(QSize clientSize) {
    if (caption_) {
        caption_->setGeometry(kBorder, kBorder, clientSize.width(), kCaptionHeight);
        client_->setGeometry(kBorder, kBorder + kCaptionHeight, clientSize.width(), clientSize.height());
        setFixedSize(clientSize + QSize(2 * kBorder, 2 * kBorder + kCaptionHeight));
    } else {
        client_->setGeometry(QRect(QPoint(0, 0), clientSize));
        setFixedSize(clientSize);
    }
}

void frmAGUARDE::ShowRecordCount(uint64_t records) {
    lblCount->setText(RecordCountText(records, translator_));
    lblCount->adjustSize();
    lblCount->move(lblTITULO->x(), lblTITULO->geometry().bottom() + 2);
    lblCount->show();
    const QSize needed(lblCount->geometry().right() + 1 + 2 * kCountMargin,
                       lblCount->geometry().bottom() + 1 + kCountMargin);
    const QSize now = client_->size();
    if (needed.width() > now.width() || needed.height() > now.height()) setClientSize(now.expandedTo(needed));
}

void frmAGUARDE::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowTitleChange && caption_) caption_->update();
    QDialog::changeEvent(event);
}

void frmAGUARDE::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (!caption_) return;
    QPainter p(this);
    p.setPen(kPanelBorder.darker(130));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void frmAGUARDE::Mensagem(const QString& xTEXTO) {
    setWindowTitle(translator_.Translate(windowTitle()));
    lblTITULO->setText(xTEXTO);
    lblTITULO->adjustSize();
    if (!isVisible()) {
        if (!centred_) {
            CentreOnScreen(*this);
            centred_ = true;
        }
        show();
    }
    // The caller is about to block the window thread: the dialog must be on
    // screen and painted before it does. Under a window manager the window is
    // mapped only after a round trip through the manager.
    const auto flags = QEventLoop::ExcludeUserInputEvents;
    QElapsedTimer waited;
    waited.start();
    QCoreApplication::processEvents(flags);
    while (windowHandle() && !windowHandle()->isExposed() && !waited.hasExpired(kExposeWaitMs)) {
        QThread::msleep(2);
        QCoreApplication::processEvents(flags);
    }
    repaint();
    // Sends the painted pixels to the display.
    QCoreApplication::processEvents(flags);
}

frmAGUARDE& WaitDialog(const Translator& translator) {
    if (!g_dialog) g_dialog = new frmAGUARDE(translator);
    return *g_dialog;
}

frmAGUARDE& WaitDialog() { return WaitDialog(Translator()); }

void UnloadWaitDialog() {
    delete g_dialog;
    g_dialog = nullptr;
}

bool WaitDialogLoaded() { return g_dialog != nullptr; }

WaitDialogProgress::WaitDialogProgress(TerminalControl& terminal) : terminal_(terminal) {
    terminal_.SetProgressListener([](int32_t op, uint64_t records) {
        // A count is known only once a list's records come.
        if (!IsListOperation(op) || records == 0) return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        auto show = [records] {
            if (WaitDialogLoaded()) WaitDialog().ShowRecordCount(records);
        };
        if (QThread::currentThread() == app->thread())
            show();
        else
            QMetaObject::invokeMethod(app, show, Qt::QueuedConnection);
    });
}

WaitDialogProgress::~WaitDialogProgress() {
    // Also on the way out of an ending program: nothing may escape here.
    try {
        terminal_.SetProgressListener({});
    } catch (...) {}
}

} // namespace orv
