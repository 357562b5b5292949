#pragma once
// What the suite's windows share: their palette and font, the design unit
// (twips), the fixed-size window, the clickable text link, the framed panel
// and the small drawn pictures.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QWidget>
#include <functional>

class QPainter;

namespace orv {

// The host brand's palette.
inline constexpr QColor kFormBackground{0xEB, 0xF0, 0xF6};
inline constexpr QColor kFormText{0x55, 0x54, 0x66};
inline constexpr QColor kPanelFill{0xFF, 0xFF, 0xFF};
inline constexpr QColor kPanelBorder{0x8B, 0xA4, 0xC2};
inline constexpr QColor kLinkText{0x00, 0x00, 0xC0};
// A link that takes no clicks for now.
inline constexpr QColor kLinkDisabledText{0x8C, 0x8C, 0x96};

// The windows were drawn in twips, 15 to a pixel at the usual 96 dots per
// inch; a length that falls between two pixels goes to the nearer one.
constexpr int kTwipsPerPixel = 15;
constexpr int TwipsToPixels(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }
constexpr QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height));
}

// Verdana where the machine has it, else the closest sans-serif installed.
QFont FormFont(qreal pointSize, bool bold = false, bool underline = false);

// A top-level window with a fixed border: title and close box only.
Qt::WindowFlags FixedWindowFlags();

// Moves a top-level window to the centre of its screen's free area.
void CentreOnScreen(QWidget& window);

// A widget's own background and text colours; the background is filled.
void SetBackgroundColour(QWidget& widget, const QColor& colour);
void SetTextColour(QWidget& widget, const QColor& colour);

// A square picture of `side` pixels on a transparent ground, drawn by `draw`
// with antialiasing on: the windows' pictures need no image files.
QPixmap DrawnPicture(int side, const std::function<void(QPainter&)>& draw);

// An underlined text that acts like a button: the pointing hand over it, and
// `clicked` when the left button is released on it. Disabled it looks so:
// grey, not underlined, no hand.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);
    LinkLabel(const QString& text, QWidget* parent);
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showEnabledState();
};

// A filled rectangle with a one-pixel border, drawn behind a group of
// controls.
class ShapeBox : public QWidget {
public:
    ShapeBox(QColor fill, QColor border, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor fill_, border_;
};

} // namespace orv
