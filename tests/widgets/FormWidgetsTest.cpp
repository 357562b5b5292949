// The window pieces every program shares: design units, the text link and the
// pacing of long loops.
#include "FormWidgets.h"
#include "Program.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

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
