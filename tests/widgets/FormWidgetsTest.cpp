// The window pieces every program shares: design units, the text link and the
// pacing of long loops.
#include "FormWidgets.h"
#include "Program.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <cstdlib>

using namespace orv;

TEST(Twips, RoundToTheNearestPixel) {
    const struct {
        int twips, pixels;
    } cases[] = {{0, 0}, {7, 0}, {8, 1}, {15, 1}, {22, 1}, {23, 2}, {1250, 83}, {4485, 299}, {6970, 465}};
    for (const auto& c : cases) EXPECT_EQ(TwipsToPixels(c.twips), c.pixels) << c.twips << " twips";
    EXPECT_EQ(TwipsRect(840, 360, 1500, 225), QRect(56, 24, 100, 15));
}

TEST(LinkLabelTest, OnlyALeftReleaseOnTheLabelClicks) {
    QWidget window;
    window.resize(200, 100);
    LinkLabel link("Enviar dados", &window);
    link.setGeometry(10, 10, 120, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);

    QSignalSpy clicked(&link, &LinkLabel::clicked);
    QTest::mouseClick(&link, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(clicked.count(), 1);
    QTest::mouseClick(&link, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(clicked.count(), 1);
    // Pressed on the link, released outside it: no click.
    QTest::mousePress(&link, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseRelease(&link, Qt::LeftButton, Qt::NoModifier, QPoint(500, 5));
    EXPECT_EQ(clicked.count(), 1);
}

namespace {
// How many of the widget's pixels, drawn as it is now, are near `colour`.
int pixelsNear(QWidget& widget, QColor colour) {
    const QImage image = widget.grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                60)
                ++n;
        }
    return n;
}
} // namespace

// A link that takes no clicks must not look as if it did: grey, without its
// underline and its hand, whether it or its window was disabled, and back
// when enabled again.
TEST(LinkLabelTest, LooksDisabledWhileItIs) {
    QWidget window;
    window.resize(300, 60);
    LinkLabel link("Enviar cadastro de funcionários", &window);
    SetBackgroundColour(link, kPanelFill);
    link.move(10, 10);
    link.adjustSize();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto looksEnabled = [&] {
        return link.font().underline() && link.cursor().shape() == Qt::PointingHandCursor &&
               pixelsNear(link, kLinkText) > 10 && pixelsNear(link, kLinkDisabledText) == 0;
    };
    const auto looksDisabled = [&] {
        return !link.font().underline() && link.cursor().shape() == Qt::ArrowCursor &&
               pixelsNear(link, kLinkText) == 0 && pixelsNear(link, kLinkDisabledText) > 10;
    };
    EXPECT_TRUE(looksEnabled());
    link.setEnabled(false);
    EXPECT_TRUE(looksDisabled());
    // The window's own font, set while disabled, does not bring the underline back.
    link.setFont(FormFont(8.25, false, true));
    EXPECT_TRUE(looksDisabled());
    link.setEnabled(true);
    EXPECT_TRUE(looksEnabled());
    window.setEnabled(false);
    EXPECT_TRUE(looksDisabled());
    window.setEnabled(true);
    EXPECT_TRUE(looksEnabled());
}

namespace {
// Counts the events of one kind that reach it.
class EventCounter : public QWidget {
public:
    int custom = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) ++custom;
        return QWidget::event(e);
    }
};
} // namespace

TEST(PacedEventsTest, RunsAtOnceThenAtMostOncePerInterval) {
    EventCounter target;
    PacedEvents pace(PacedEvents::AllEvents, 60000);
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    pace();
    EXPECT_EQ(target.custom, 1);
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    pace(); // within the interval: nothing runs
    EXPECT_EQ(target.custom, 1);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(target.custom, 2);
}
