// The splash: its looks, its timer, and its close, which ends the application.
#include <gmock/gmock.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "desktop/SForm.h"
#include "desktop/WindowLook.h"

namespace velkaro {
namespace {

// Exercises TSForm on its own, with a new splash in each test. Its life has two stages: Timer1,
// running from construction, ticks once, hides the window and emits ActivateTrayIcon; later a
// shutdown calls CloseSplash, or the desktop closes the window, and Closed is emitted. The tests
// check the drawing pixel by pixel, then the timer, then both ways to Closed. Closed has to work
// on a splash that has long been hidden, and more than once.
constexpr int kWaitMs = 10000;

TEST(ASplash, IsABorderlessWindowAlwaysOnTopInTheMiddleOfTheScreen) {
    TSForm SForm;
    EXPECT_EQ(SForm.size(), QSize(367, 196));
    const Qt::WindowFlags flags = SForm.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(SForm.isVisible());
    SForm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&SForm));
    const QPoint middle = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Plain geometry is enough here because the window has no frame; the small tolerance covers
    // rounding of the centre.
    EXPECT_LE((SForm.geometry().center() - middle).manhattanLength(), 2);
}

TEST(ASplash, DrawsASilverRectangleWithATwoPixelBorder) {
    TSForm SForm;
    EXPECT_EQ(SForm.Shape1.geometry(), QRect(0, 0, 367, 196));
    EXPECT_EQ(SForm.Shape1.Brush(), kSilver);
    EXPECT_EQ(SForm.Shape1.PenWidth(), 2);
    const QImage image = SForm.grab().toImage();
    // The pixel positions below hold only if the grabbed image has one pixel per window unit; a
    // scaled display would give a larger image, so the test stops here in that case.
    ASSERT_EQ(image.size(), QSize(367, 196));
    const QColor black(Qt::black);
    for (const QPoint border :
         {QPoint(0, 0), QPoint(1, 1), QPoint(366, 195), QPoint(365, 100), QPoint(183, 1)}) {
        EXPECT_EQ(image.pixelColor(border), black) << border.x() << "," << border.y();
    }
    // These points sit just inside the border: in a width of 367 and a height of 196, the last two
    // columns and rows are black, so (364, 193) is the last silver corner. (50, 70) lies within
    // the label's field, left of the centred text, and shows that the label's background matches
    // the rectangle.
    for (const QPoint inside : {QPoint(2, 2), QPoint(364, 193), QPoint(20, 20), QPoint(50, 70)}) {
        EXPECT_EQ(image.pixelColor(inside), kSilver) << inside.x() << "," << inside.y();
    }
}

TEST(ASplash, NamesTheServerInTwoCentredLinesOfArialBold) {
    TSForm SForm;
    const QLabel& label = SForm.RxLabel1;
    EXPECT_EQ(label.geometry(), QRect(43, 67, 281, 44));
    EXPECT_EQ(label.text().toStdString(), "VELKARO II\nModbus COM server");
    EXPECT_EQ(label.alignment(), Qt::AlignCenter);
    const QFontInfo used(label.font());
    EXPECT_EQ(used.family(), ArialFamily());
    EXPECT_EQ(used.pixelSize(), 20);
    EXPECT_TRUE(used.bold());
    EXPECT_EQ(label.palette().color(label.backgroundRole()), kSilver);
    EXPECT_TRUE(label.autoFillBackground());
    const QFontMetrics metrics(label.font());
    // Only the second, longer line is measured against the label's width of 281 pixels.
    EXPECT_LE(metrics.horizontalAdvance("Modbus COM server"), label.width());
}

TEST(ASplash, CountsASecondFromItsCreation) {
    TSForm SForm;
    // The timer is already running although the splash has not been shown, so the second counts
    // from construction.
    EXPECT_TRUE(SForm.Timer1.isActive());
    EXPECT_EQ(SForm.Timer1.intervalAsDuration(), std::chrono::milliseconds(1000));
}

TEST(ASplash, HidesForGoodAndCallsTheTrayIconAtItsTick) {
    TSForm SForm;
    QSignalSpy trayDue(&SForm, &TSForm::ActivateTrayIcon);
    SForm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&SForm));
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayDue.count() > 0; }, kWaitMs));
    EXPECT_FALSE(SForm.isVisible());
    EXPECT_FALSE(SForm.Timer1.isActive());
    // Longer than the interval of one second, so a timer that was still running would have emitted
    // a second signal by now.
    QTest::qWait(1500);  // no second tick
    EXPECT_EQ(trayDue.count(), 1);
}

TEST(ASplash, SaysItHasClosedAtEveryShutdown) {
    // A shutdown that the user declined at the termination question leaves the application
    // running; the next shutdown must reach it again.
    TSForm SForm;
    QSignalSpy closed(&SForm, &TSForm::Closed);
    SForm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&SForm));
    // Calls the tick directly instead of waiting a second. The splash is hidden from here on, so
    // both CloseSplash calls act on an invisible window and must still emit Closed.
    SForm.Timer1Timer();
    SForm.CloseSplash();
    SForm.CloseSplash();
    EXPECT_EQ(closed.count(), 2);
    EXPECT_FALSE(SForm.isVisible());
}

// Takes the path of a close event from outside, without CloseSplash; it has to end in the same
// signal, emitted once.
TEST(ASplash, SaysItHasClosedWhenTheDesktopClosesIt) {
    TSForm SForm;
    QSignalSpy closed(&SForm, &TSForm::Closed);
    SForm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&SForm));
    EXPECT_TRUE(SForm.close());
    EXPECT_EQ(closed.count(), 1);
}

}  // namespace
}  // namespace velkaro
