#pragma once
// CAniView: an animated cursor shown in a small child window of its own.
// The object owns both the cursor and the window; it destroys them when it is
// released and, on a new Create, only after the new ones exist.
#include "AniDecoder.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

class QTimer;

namespace orv {

// The child window that plays a cursor's frames at their natural size.
class AniWindow : public QWidget {
    Q_OBJECT
public:
    AniWindow(const AniCursor& cursor, QWidget* parent);
    // The step now on screen (tests).
    int currentStep() const { return step_; }
    // Shows the next step at once (tests).
    void advance();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void schedule();
    AniCursor cursor_; // frames are implicitly shared with the loaded cursor
    int step_ = 0;
    QTimer* timer_ = nullptr;
};

class CAniView {
public:
    CAniView() = default;
    // Class_Terminate: FreeCursor, then FreeWindow.
    ~CAniView();
    CAniView(const CAniView&) = delete;
    CAniView& operator=(const CAniView&) = delete;

    // Loads the animated cursor `sAniName` (relative names from the current
    // folder) and shows it in a new child window of `parent` at (x, y).
    // False, with nothing changed, when the file cannot be loaded or there is
    // no parent to hold the window.
    bool Create(const QString& sAniName, QWidget* parent, int32_t x, int32_t y);

    // nullptr when none.
    const AniCursor* hCursor() const { return cursor_.get(); }
    // nullptr when none, also once the parent has destroyed the window.
    QWidget* hWnd() const { return window_.data(); }

    int32_t Left() const { return left_; }
    int32_t Top() const { return top_; }
    // Only with a window: store and move it; without one the value is ignored.
    void setLeft(int32_t value);
    void setTop(int32_t value);
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    bool FreeCursor();
    bool FreeWindow();

    std::unique_ptr<AniCursor> cursor_;
    QPointer<QWidget> window_;
    int32_t left_ = 0;
    int32_t top_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

} // namespace orv
