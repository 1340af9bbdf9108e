// The tray icon: its menu, its clicks, the animation, and its appearance at the splash's end.
#include <gmock/gmock.h>

#include <QTest>

#include "desktop/MForm.h"
#include "tests/support/FakeMainWindowSession.h"

namespace velkaro {
namespace {

using test::FakeMainWindowSession;

// Checks the tray icon as a part of TMForm, with a FakeMainWindowSession behind the window. Menu
// items and activation signals travel from the icon to the window, which shows itself or passes a
// close request to the session. In the other direction the window switches the animation and
// decides, by whether a notification area exists, if the icon or the window itself appears. The
// tests trigger actions and emit signals directly, so they need no real notification area. Waits
// on window activation and animation frames are limited by this constant.
constexpr int kWaitMs = 10000;

class ATrayIcon : public testing::Test {
  protected:
    ATrayIcon() { MForm.SetActions(session.Actions()); }

    FakeMainWindowSession session;
    TMForm MForm;
    // A shorthand for the window's own icon; it is declared after MForm because it binds to a
    // member of it.
    TTrayIcon& TrIcon = MForm.TrIcon;
};

TEST_F(ATrayIcon, IsInactiveAtCreationWithTheProgramsIcon) {
    EXPECT_FALSE(TrIcon.isVisible());
    EXPECT_FALSE(TrIcon.icon().isNull());
    // Equal cache keys mean that both icons share the same contents, so this tells which picture
    // is in use without comparing pixels.
    EXPECT_EQ(TrIcon.icon().cacheKey(), TrIcon.Picture().cacheKey());
    EXPECT_EQ(TrIcon.toolTip().toStdString(), "ModBus Velkaro v2.xx");
}

TEST_F(ATrayIcon, OffersShowASeparatorAndExit) {
    ASSERT_EQ(TrIcon.contextMenu(), &TrIcon.PopupMenu1);
    const QList<QAction*> items = TrIcon.PopupMenu1.actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->objectName().toStdString(), "Show1");
    EXPECT_EQ(items[0]->text().toStdString(), "&Show");
    EXPECT_EQ(items[1]->objectName().toStdString(), "N1");
    // The separator is an action too, which is why the menu counts three items and Exit sits at
    // index 2.
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->objectName().toStdString(), "Exit1");
    EXPECT_EQ(items[2]->text().toStdString(), "E&xit");
}

TEST_F(ATrayIcon, ShowBringsTheMainWindowToTheFront) {
    TrIcon.Show1.trigger();
    EXPECT_TRUE(MForm.isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&MForm, kWaitMs));
}

// The menu item takes the two-step route: the first trigger only asks, the second asks again and
// closes. exitClicks stays 0 because that counter belongs to the Exit button.
TEST_F(ATrayIcon, ExitIsACloseRequestLikeTheCloseBox) {
    TrIcon.Exit1.trigger();
    EXPECT_EQ(session.closeQueries, 1) << "the first request stops the polling";
    EXPECT_EQ(session.formCloses, 0);
    TrIcon.Exit1.trigger();
    EXPECT_EQ(session.closeQueries, 2);
    EXPECT_EQ(session.formCloses, 1);
    EXPECT_EQ(session.exitClicks, 0);
}

TEST_F(ATrayIcon, ShowsTheMainWindowOnALeftClickOrADoubleClick) {
    for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}) {
        SCOPED_TRACE(reason);
        // Hides the window again before each reason, so the double click has to show it by itself
        // and does not profit from the click before it.
        MForm.hide();
        emit TrIcon.activated(reason);
        EXPECT_TRUE(MForm.isVisible());
        EXPECT_TRUE(QTest::qWaitForWindowActive(&MForm, kWaitMs));
    }
}

TEST_F(ATrayIcon, LeavesTheMainWindowAloneOnARightClick) {
    // Context is the reason given for a request for the menu; the window must not pop up behind
    // it.
    emit TrIcon.activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(MForm.isVisible());
}

TEST_F(ATrayIcon, HasTwoDifferentFramesOfThirtyTwoPixels) {
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(TrIcon.Frame(i).isNull());
        EXPECT_EQ(TrIcon.Frame(i).availableSizes(), QList<QSize>{QSize(32, 32)});
    }
    // Compares the drawn pixels, because two icons with different cache keys could still look the
    // same and the animation would not be visible.
    EXPECT_NE(TrIcon.Frame(0).pixmap(32).toImage(), TrIcon.Frame(1).pixmap(32).toImage());
    EXPECT_NE(TrIcon.Frame(0).pixmap(32).toImage(), TrIcon.Picture().pixmap(32).toImage());
}

TEST_F(ATrayIcon, AlternatesItsFramesWhileAnimated) {
    MForm.SetTrayAnimation(true);
    EXPECT_TRUE(TrIcon.Animated());
    EXPECT_EQ(TrIcon.AnimationTimer.intervalAsDuration(), std::chrono::milliseconds(1000));
    // The first frame is there at once, without waiting for the first tick of the timer.
    EXPECT_EQ(TrIcon.icon().cacheKey(), TrIcon.Frame(0).cacheKey());

    // Waits for the frame index instead of a fixed time, so a slow machine only makes the test
    // longer. One full round, 0 to 1 and back to 0, shows that the frames wrap.
    EXPECT_TRUE(QTest::qWaitFor([&] { return TrIcon.FrameIndex() == 1; }, kWaitMs));
    EXPECT_EQ(TrIcon.icon().cacheKey(), TrIcon.Frame(1).cacheKey());
    EXPECT_TRUE(QTest::qWaitFor([&] { return TrIcon.FrameIndex() == 0; }, kWaitMs));
    EXPECT_EQ(TrIcon.icon().cacheKey(), TrIcon.Frame(0).cacheKey());

    MForm.SetTrayAnimation(false);
    EXPECT_FALSE(TrIcon.Animated());
    EXPECT_EQ(TrIcon.icon().cacheKey(), TrIcon.Picture().cacheKey());
}

TEST_F(ATrayIcon, KeepsItsTurnWhenReportsRepeatTheAnimation) {
    MForm.SetTrayAnimation(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return TrIcon.FrameIndex() == 1; }, kWaitMs));
    // A repeated request must not start again at frame 0. With failures arriving faster than the
    // one-second interval, a restart would hold the icon on its first frame and it would never
    // seem to blink.
    MForm.SetTrayAnimation(true);  // the next failing request
    EXPECT_EQ(TrIcon.FrameIndex(), 1);
    EXPECT_TRUE(TrIcon.Animated());
    MForm.SetTrayAnimation(false);
    // Switching off twice is harmless too: the icon keeps the program's picture.
    MForm.SetTrayAnimation(false);
    EXPECT_EQ(TrIcon.icon().cacheKey(), TrIcon.Picture().cacheKey());
}

TEST_F(ATrayIcon, AppearsWhenTheSplashGoes) {
    // The argument says whether there is a notification area. Exactly one of icon and window
    // appears: the icon for true, the window for false.
    MForm.ShowTrayIconOrWindow(true);
    EXPECT_TRUE(TrIcon.isVisible());
    EXPECT_FALSE(MForm.isVisible());
}

TEST_F(ATrayIcon, GivesWayToTheMainWindowWithoutANotificationArea) {
    MForm.ShowTrayIconOrWindow(false);
    EXPECT_FALSE(TrIcon.isVisible());
    EXPECT_TRUE(MForm.isVisible());
}

TEST_F(ATrayIcon, LeavesTheMainWindowReachableWithoutANotificationArea) {
    MForm.ShowTrayIconOrWindow(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&MForm));
    // With no tray icon to bring the window back, Esc minimizes it instead of hiding it. A hidden
    // window would leave the user no way to reach the program.
    QTest::keyClick(&MForm, Qt::Key_Escape);
    EXPECT_TRUE(MForm.isMinimized());
    EXPECT_FALSE(MForm.isHidden()) << "still in the task bar";
    // Showing must also undo the minimized state, not just make the window visible.
    MForm.ShowMainWindow();
    EXPECT_FALSE(MForm.isMinimized());
}

}  // namespace
}  // namespace velkaro
