/*
 * Shared look and behaviour for forms: fonts, window flags, centring, palette colours, drawn
 * pictures, a clickable label and a bordered box. The colour helpers change one role in a copy of
 * the widget's palette and set it back, leaving the other roles as they were. LinkLabel builds on
 * them and follows its enabled state through change events.
 */
#include "FormWidgets.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace orv {

QFont FormFont(qreal pointSize, bool bold, bool underline) {
    // The family is looked up once, at the first call, so fonts must be registered before then;
    // families added later are not considered.
    static const QString family = [] {
        for (const char* f : {"Verdana", "DejaVu Sans", "Liberation Sans", "Arial"})
            if (QFontDatabase::hasFamily(QString::fromLatin1(f))) return QString::fromLatin1(f);
        return QString();
    }();
    QFont font;
    if (!family.isEmpty()) font.setFamily(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

Qt::WindowFlags FixedWindowFlags() {
    return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
}

void CentreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // Uses the frame, title bar included, since move() positions the frame's corner. A 400x300
    // frame on a 1920x1040 area at the origin lands at (760, 370).
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

void SetBackgroundColour(QWidget& widget, const QColor& colour) {
    QPalette pal = widget.palette();
    pal.setColor(QPalette::Window, colour);
    widget.setPalette(pal);
    // Without this a child widget does not paint its Window colour by itself.
    widget.setAutoFillBackground(true);
}

void SetTextColour(QWidget& widget, const QColor& colour) {
    QPalette pal = widget.palette();
    pal.setColor(QPalette::WindowText, colour);
    widget.setPalette(pal);
}

QPixmap DrawnPicture(int side, const std::function<void(QPainter&)>& draw) {
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    return pm;
}

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    SetTextColour(*this, kLinkText);
    QPalette pal = palette();
    // Must follow SetTextColour, which sets the colour for all palette groups and would overwrite
    // the disabled one.
    pal.setColor(QPalette::Disabled, QPalette::WindowText, kLinkDisabledText);
    setPalette(pal);
    showEnabledState();
}

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : LinkLabel(parent) { setText(text); }

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // The label is done with the event before the handler runs: a handler may
    // end the program or take the window down.
    QLabel::mouseReleaseEvent(event);
    // Releasing the button outside the label cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

void LinkLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A font set later (the window's own) keeps the state's underline.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange) showEnabledState();
}

void LinkLabel::showEnabledState() {
    const bool enabled = isEnabled();
    // setFont raises a FontChange that leads back here through changeEvent; the comparison ends
    // that loop once the underline matches.
    if (font().underline() != enabled) {
        QFont f = font();
        f.setUnderline(enabled);
        setFont(f);
    }
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

ShapeBox::ShapeBox(QColor fill, QColor border, QWidget* parent) : QWidget(parent), fill_(fill), border_(border) {}

void ShapeBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(border_);
    p.setBrush(fill_);
    // A one-pixel outline extends one pixel past the rectangle's width and height: a 100x40 box
    // draws 99x39, keeping the right and bottom edges visible.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace orv
