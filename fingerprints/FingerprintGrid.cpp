/*
 * Translates mouse and keyboard input into a pair of row numbers and signals the moment to act on
 * them. Input handlers pass their new pair to setRange, which clamps it to the list and moves Qt's
 * focus cell along. Rows count from 1 here but from 0 in the model, so rowAt adds one and setRange
 * subtracts one.
 */
#include "FingerprintGrid.h"

#include "FingerprintList.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

namespace orv {

FingerprintGrid::FingerprintGrid(QWidget* parent) : QTableView(parent) {
    // Marks are the only highlight; the range is kept here, not by Qt.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With this off, Tab goes to the next control instead of walking through the cells.
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFocusPolicy(Qt::StrongFocus);
}

// The list must not be null, as its signal is connected here. A reset replaces or reorders rows,
// so old row numbers would point at different entries; the range therefore goes back to 0.
void FingerprintGrid::setList(FingerprintList* list) {
    list_ = list;
    setModel(list);
    connect(list, &QAbstractItemModel::modelReset, this, [this] { setRange(0, 0); });
}

int FingerprintGrid::ShiftMask(Qt::KeyboardModifiers modifiers) {
    int mask = 0;
    if (modifiers & Qt::ShiftModifier) mask |= 1;
    if (modifiers & Qt::ControlModifier) mask |= 2;
    if (modifiers & Qt::AltModifier) mask |= 4;
    return mask;
}

void FingerprintGrid::setCurrentRow(int row) { setRange(row, row); }

// Values outside the list are pulled in: with 5 rows, (2, 9) becomes 2 and 5, and the focus cell
// is model row 4. In an empty list both become 0.
void FingerprintGrid::setRange(int current, int farEnd) {
    const int n = list_ ? list_->dataRowCount() : 0;
    current_ = std::clamp(current, 0, n);
    farEnd_ = std::clamp(farEnd, 0, n);
    // The focus frame follows the far end, where the pointer or the arrow keys are.
    if (selectionModel()) {
        if (farEnd_ > 0) {
            const QModelIndex cell = model()->index(farEnd_ - 1, 0);
            // NoUpdate moves the focus cell without selecting anything.
            selectionModel()->setCurrentIndex(cell, QItemSelectionModel::NoUpdate);
            scrollTo(cell);
        } else {
            selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        }
    }
}

int FingerprintGrid::rowAt(const QPoint& pos) const {
    const QModelIndex cell = indexAt(pos);
    return cell.isValid() ? cell.row() + 1 : 0;
}

void FingerprintGrid::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const int row = rowAt(event->position().toPoint());
    dragging_ = true;
    // Below the last row the current row stays where it was.
    if (row == 0) return;
    // Shift keeps the current row as the anchor: with row 3 current, Shift-clicks on 7 and then 5
    // give 3 to 7 and then 3 to 5.
    if (event->modifiers() & Qt::ShiftModifier)
        setRange(current_ > 0 ? current_ : row, row);
    else
        setRange(row, row);
}

// Without a current row there is no anchor, so the drag is ignored. Moves within the same row are
// skipped to spare needless scrolling.
void FingerprintGrid::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || event->buttons() == Qt::NoButton || current_ == 0) return;
    const int row = rowAt(event->position().toPoint());
    if (row > 0 && row != farEnd_) setRange(current_, row);
}

// Sent even when the press hit no row; the receiver then finds the range unchanged.
void FingerprintGrid::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    emit MouseUp(ShiftMask(event->modifiers()));
}

void FingerprintGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is two clicks here.
    mousePressEvent(event);
}

void FingerprintGrid::focusInEvent(QFocusEvent* event) {
    // Qt would make the first row current on focus; here the header stays
    // current until a row is chosen.
    QWidget::focusInEvent(event);
    viewport()->update();
}

// Movement counts from the far end, not the current row, so repeated Shift-arrows keep stretching
// the range. Without a current row, Shift has no effect.
void FingerprintGrid::keyPressEvent(QKeyEvent* event) {
    const int n = list_ ? list_->dataRowCount() : 0;
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    auto moveTo = [&](int row) {
        // Keys cannot return to row 0 while there are rows; an empty list allows only 0.
        row = std::clamp(row, n > 0 ? 1 : 0, n);
        if (extend && current_ > 0)
            setRange(current_, row);
        else
            setRange(row, row);
    };
    // One row less than fits, so a row of context remains: a height of 320 with rows of 20 gives
    // 16 - 1 = 15. The floor of 1 keeps paging moving in a tiny view, and 16 stands in when there
    // is no row height.
    const int page = std::max(1, viewport()->height() / std::max(1, rowHeight(0) > 0 ? rowHeight(0) : 16) - 1);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: emit KeyPress(13); return;
    case Qt::Key_Space: emit KeyPress(32); return;
    case Qt::Key_Up: moveTo(farEnd_ - 1); return;
    case Qt::Key_Down: moveTo(farEnd_ + 1); return;
    case Qt::Key_PageUp: moveTo(farEnd_ - page); return;
    case Qt::Key_PageDown: moveTo(farEnd_ + page); return;
    case Qt::Key_Home: moveTo(1); return;
    case Qt::Key_End: moveTo(n); return;
    // QWidget's handler is called instead of QTableView's, whose own navigation and keyboard
    // search would move the focus cell without updating the range.
    default:
        // Tab and the other keys leave the rows alone.
        QWidget::keyPressEvent(event);
        return;
    }
}

} // namespace orv
