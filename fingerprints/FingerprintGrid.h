#pragma once
// The list control of the fingerprint window: a table view over a
// FingerprintList that keeps a current row and the far end of a selected
// range (a drag or a Shift-click extends it), and reports mouse-ups and the
// Enter and space keys to the window, which does the marking.
#include <QTableView>

namespace orv {

class FingerprintList;

class FingerprintGrid : public QTableView {
    Q_OBJECT
public:
    explicit FingerprintGrid(QWidget* parent = nullptr);
    void setList(FingerprintList* list);
    FingerprintList* list() const { return list_; }

    // 0 is the header row, data rows are 1 to n.
    int currentRow() const { return current_; }
    int farEndRow() const { return farEnd_; }
    // Moves the current row (the range collapses onto it).
    void setCurrentRow(int row);

    // The modifier mask of an event: 1 Shift, 2 Ctrl, 4 Alt.
    static int ShiftMask(Qt::KeyboardModifiers modifiers);

signals:
    // Any mouse button released over the list, with its modifier mask.
    void MouseUp(int shift);
    // Enter (13) and space (32); other keys are not reported.
    void KeyPress(int keyAscii);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    int rowAt(const QPoint& pos) const;
    void setRange(int current, int farEnd);

    FingerprintList* list_ = nullptr;
    int current_ = 0;
    int farEnd_ = 0;
    bool dragging_ = false;
};

} // namespace orv
