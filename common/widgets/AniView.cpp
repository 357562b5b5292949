/*
 * Plays a decoded animated cursor in a child widget and manages the lifetime of both. Create loads
 * the file, builds the window and then swaps out the previous pair. The window works from its own
 * AniCursor copy: a single-shot timer calls advance, which moves step_, requests a repaint and
 * rearms the timer.
 */
#include "AniView.h"

#include <QPainter>
#include <QTimer>

namespace orv {

AniWindow::AniWindow(const AniCursor& cursor, QWidget* parent) : QWidget(parent), cursor_(cursor) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(cursor_.size);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &AniWindow::advance);
    // A single still frame needs no timer.
    if (cursor_.steps.size() > 1) schedule();
}

// The timer is restarted for each step because durations differ; a direct call to advance also
// replaces the wait still pending.
void AniWindow::schedule() { timer_->start(cursor_.steps[step_].durationMs); }

void AniWindow::advance() {
    if (cursor_.steps.size() <= 1) return;
    // Wraps to the start: with 3 steps, step 2 gives (2 + 1) % 3 = 0.
    step_ = (step_ + 1) % int(cursor_.steps.size());
    update();
    schedule();
}

void AniWindow::paintEvent(QPaintEvent*) {
    if (cursor_.steps.isEmpty()) return;
    QPainter p(this);
    p.drawImage(0, 0, cursor_.frames[cursor_.steps[step_].frame]);
}

CAniView::~CAniView() {
    FreeCursor();
    FreeWindow();
}

bool CAniView::Create(const QString& sAniName, QWidget* parent, int32_t x, int32_t y) {
    auto loaded = LoadAniFile(sAniName);
    if (!loaded) return false;
    auto cursor = std::make_unique<AniCursor>(std::move(*loaded));
    // A child window needs a parent; the cursor just loaded goes with the failure.
    if (!parent) return false;
    auto* window = new AniWindow(*cursor, parent);
    window->move(x, y);
    window->show();

    // Only now that the new pair exists do the old ones go.
    FreeCursor();
    FreeWindow();
    cursor_ = std::move(cursor);
    window_ = window;
    left_ = x;
    top_ = y;
    const QRect r = window->frameGeometry();
    width_ = r.width();
    height_ = r.height();
    return true;
}

bool CAniView::FreeCursor() {
    if (!cursor_) return false;
    cursor_.reset();
    return true;
}

// The parent may already have destroyed the window; QPointer is then null, which prevents a second
// delete.
bool CAniView::FreeWindow() {
    if (!window_) return false;
    delete window_.data();
    window_ = nullptr;
    return true;
}

void CAniView::setLeft(int32_t value) {
    if (!window_) return;
    left_ = value;
    window_->move(left_, top_);
}

void CAniView::setTop(int32_t value) {
    if (!window_) return;
    top_ = value;
    window_->move(left_, top_);
}

} // namespace orv
