// The main window on the offscreen platform: its layout, its texts and fonts, and what each of
// its controls asks of the session.
#include <gmock/gmock.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "core/ErrorStatus.h"
#include "desktop/MForm.h"
#include "desktop/WindowLook.h"
#include "tests/support/FakeMainWindowSession.h"

namespace velkaro {
namespace {

using test::FakeMainWindowSession;

// Drives TMForm with a FakeMainWindowSession in place of the real session. The fixture connects
// the two through SetActions; clicks, keys and close requests on the window then show up in the
// fake's counters closeQueries, formCloses and exitClicks. In the other direction the tests steer
// the fake through stopped, start, now and the duringFormClose hook, and check how the window
// reacts. The window starts hidden, so tests that depend on exposure, focus or real clicks call
// ShowAndWait first.
constexpr int kWaitMs = 10000;

class AMainWindow : public testing::Test {
  protected:
    AMainWindow() { MForm.SetActions(session.Actions()); }

    // A failed ASSERT leaves only this helper, not the calling test; the test is still marked as
    // failed.
    void ShowAndWait() {
        MForm.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&MForm));
    }

    // Declared before MForm so that it outlives the window, which holds the actions obtained from
    // it.
    FakeMainWindowSession session;
    TMForm MForm;
};

struct ControlRow {
    const char* name;
    QRect rect;
    const char* text;
};

TEST_F(AMainWindow, PlacesEveryControlWithItsDesignText) {
    const ControlRow rows[] = {
        {"Label1", {10, 10, 115, 19}, "Working Time :"},
        {"TimeLab", {140, 10, 221, 19}, "0 Days 0 Hours 0 Min"},
        {"Label2", {10, 40, 113, 19}, "Total Points    :"},
        {"PointLab", {140, 40, 91, 19}, ""},
        {"BitBtn1", {404, 4, 97, 33}, "OK"},
        {"BitBtn2", {404, 40, 97, 33}, "Exit"},
    };
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The lookup goes by object name, so renaming an object breaks this test even if the
        // layout stays the same. The ASSERT on the result guards the dereferences that follow.
        const QWidget* control = MForm.findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), row.rect);
        QString text;
        // QWidget has no text of its own, so the control is cast to the kind that has one. A
        // control that is neither a label nor a button would leave the text empty and fail, except
        // in the PointLab row, which expects an empty text.
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            text = label->text();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
            text = button->text();
            EXPECT_FALSE(button->icon().isNull()) << "a button with a picture";
        }
        EXPECT_EQ(text.toStdString(), row.text);
    }
}

TEST_F(AMainWindow, WritesLabelsAndButtonsInArialBoldOfSixteenPixels) {
    for (const QWidget* control :
         std::initializer_list<const QWidget*>{&MForm.Label1, &MForm.TimeLab, &MForm.Label2,
                                               &MForm.PointLab, &MForm.BitBtn1, &MForm.BitBtn2}) {
        SCOPED_TRACE(control->objectName().toStdString());
        const QFontInfo used(control->font());
        // The font that is really drawn with, not a fallback of the font machinery.
        EXPECT_EQ(used.family(), ArialFamily());
        EXPECT_EQ(used.pixelSize(), 16);
        EXPECT_TRUE(used.bold());
    }
}

// Uses long values instead of the initial ones: a five-digit point count has to fit the 91 pixels
// of PointLab, and 9999 days, 23 hours and 59 minutes the 221 pixels of TimeLab. A change of font
// or field width shows up here first.
TEST_F(AMainWindow, LabelTextsFitTheirFields) {
    MForm.SetPointCount(30000);
    MForm.TimeLab.setText(TimeLabText({9999, 23, 59}));
    for (const QLabel* label : {&MForm.Label1, &MForm.TimeLab, &MForm.Label2, &MForm.PointLab}) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width());
        EXPECT_LE(metrics.height(), label->height());
    }
}

TEST_F(AMainWindow, IsAHiddenFixedWindowWithOnlyACloseBox) {
    EXPECT_FALSE(MForm.isVisible());
    EXPECT_EQ(MForm.size(), QSize(518, 105));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(MForm.minimumSize(), MForm.maximumSize());
    const Qt::WindowFlags flags = MForm.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(MForm.windowTitle().toStdString(), "ModBus Velkaro");
    EXPECT_FALSE(MForm.windowIcon().isNull());
}

TEST_F(AMainWindow, ComesUpInTheMiddleOfTheScreen) {
    ShowAndWait();
    const QPoint middle = QGuiApplication::primaryScreen()->availableGeometry().center();
    // It is placed before the desktop has framed it, so the frame may shift it a little.
    EXPECT_LE((MForm.frameGeometry().center() - middle).manhattanLength(), 8);
}

TEST_F(AMainWindow, HasAStatusBarWithOnePanelAndNoSizeGrip) {
    // The bar fills the bottom of the window: 86 + 19 gives the window height of 105, and its
    // width is the full 518.
    EXPECT_EQ(MForm.SBar.geometry(), QRect(0, 86, 518, 19));
    EXPECT_FALSE(MForm.SBar.isSizeGripEnabled());
    EXPECT_EQ(MForm.SBar.currentMessage().toStdString(), "NO_ERROR. Total Errors : 0.");
}

TEST_F(AMainWindow, TabsFromOkToExit) {
    ShowAndWait();
    MForm.activateWindow();
    // A widget reports hasFocus only inside the active window, so the test has to wait for the
    // activation before it moves the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&MForm));
    MForm.BitBtn1.setFocus();
    QTest::keyClick(&MForm, Qt::Key_Tab);
    EXPECT_TRUE(MForm.BitBtn2.hasFocus());
    // The second Tab wraps round to OK, which shows that these two buttons are the whole tab
    // chain.
    QTest::keyClick(&MForm, Qt::Key_Tab);
    EXPECT_TRUE(MForm.BitBtn1.hasFocus());
}

TEST_F(AMainWindow, HidesOnEscapeWhileTheSessionGoesOn) {
    ShowAndWait();
    MForm.BitBtn2.setFocus();  // Esc reaches OK from wherever the focus is
    QTest::keyClick(&MForm.BitBtn2, Qt::Key_Escape);
    EXPECT_FALSE(MForm.isVisible());
    // No close query means that hiding does not pass through the two-step close, so the polling is
    // left alone.
    EXPECT_EQ(session.closeQueries, 0);
    EXPECT_EQ(session.exitClicks, 0);
}

TEST_F(AMainWindow, HidesOnOkWhileTheSessionGoesOn) {
    ShowAndWait();
    QTest::mouseClick(&MForm.BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(MForm.isVisible());
    EXPECT_EQ(session.closeQueries, 0);
}

TEST_F(AMainWindow, StopsPollingAtTheFirstCloseAndEndsAtTheSecond) {
    ShowAndWait();
    // close() returns false when the window refuses the close event. The first request reaches the
    // session as a query and is refused; the second query is accepted, and only then does the
    // session's form close run.
    EXPECT_FALSE(MForm.close());
    EXPECT_TRUE(MForm.isVisible()) << "the first close only stops the polling";
    EXPECT_EQ(session.closeQueries, 1);
    EXPECT_EQ(session.formCloses, 0);

    EXPECT_TRUE(MForm.close());
    EXPECT_FALSE(MForm.isVisible());
    EXPECT_EQ(session.closeQueries, 2);
    EXPECT_EQ(session.formCloses, 1);
}

TEST_F(AMainWindow, IsHiddenBeforeTheSessionEnds) {
    ShowAndWait();
    // With the session already stopped, a single close goes all the way through to the form close.
    session.stopped = true;
    // Starts as true so that the test also fails if the hook never runs.
    bool visibleInFormClose = true;
    session.duringFormClose = [&] { visibleInFormClose = MForm.isVisible(); };
    MForm.close();
    EXPECT_EQ(session.formCloses, 1);
    EXPECT_FALSE(visibleInFormClose);
}

// The hook sends a second close request from inside the form close, as a tray click might while
// the shutdown is still running. The nested request must end in the window without reaching the
// session, so both counters stay at 1. If it were passed on, the form close would run the hook
// again and recurse without end.
TEST_F(AMainWindow, IgnoresACloseRequestWhileTheSessionEnds) {
    session.stopped = true;
    session.duringFormClose = [&] { MForm.Exit1Click(); };
    MForm.Exit1Click();
    EXPECT_EQ(session.closeQueries, 1);
    EXPECT_EQ(session.formCloses, 1);
}

TEST_F(AMainWindow, AsksTheSessionAgainAfterASurvivedShutdown) {
    // The user kept the application at the termination question; a restart polls anew.
    ShowAndWait();
    session.stopped = true;
    EXPECT_TRUE(MForm.close());
    // Puts the fake back into the polling state. The close at the end of the first shutdown must
    // not leave the window deaf to requests: the next close is refused again, the one after it is
    // accepted, and the two accepted closes make formCloses 2.
    session.stopped = false;
    MForm.ShowMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&MForm));
    EXPECT_FALSE(MForm.close());
    EXPECT_TRUE(MForm.close());
    EXPECT_EQ(session.formCloses, 2);
}

TEST_F(AMainWindow, HandsTheExitButtonToTheSessionAtOnce) {
    ShowAndWait();
    QTest::mouseClick(&MForm.BitBtn2, Qt::LeftButton);
    EXPECT_EQ(session.exitClicks, 1);
    // The button has its own action and skips the close query, so there is no first step that only
    // stops the polling.
    EXPECT_EQ(session.closeQueries, 0);
}

TEST_F(AMainWindow, HidesAndAsksForTheSplashToCloseAtTheShutdownsEnd) {
    ShowAndWait();
    QSignalSpy closeSplash(&MForm, &TMForm::SplashCloseRequested);
    MForm.CloseSplash();
    EXPECT_FALSE(MForm.isVisible());
    EXPECT_EQ(closeSplash.count(), 1);
}

// Before any count is set the label is empty, which differs from a count of zero, shown as "0".
// The caption and the tray hint are set separately: SetCaption changes the title and leaves the
// tool tip as it was.
TEST_F(AMainWindow, ShowsTheTotalPointsAndTheCaptions) {
    EXPECT_EQ(MForm.PointLab.text().toStdString(), "");
    MForm.SetPointCount(12);
    EXPECT_EQ(MForm.PointLab.text().toStdString(), "12");
    MForm.SetPointCount(0);
    EXPECT_EQ(MForm.PointLab.text().toStdString(), "0");
    MForm.SetCaption("ModBus Velkaro - Build 2.0.0.1");
    EXPECT_EQ(MForm.windowTitle().toStdString(), "ModBus Velkaro - Build 2.0.0.1");
    EXPECT_EQ(MForm.TrIcon.toolTip().toStdString(), "ModBus Velkaro v2.xx");
    MForm.SetTrayHint("ModBus Velkaro v2.0.0.1");
    EXPECT_EQ(MForm.TrIcon.toolTip().toStdString(), "ModBus Velkaro v2.0.0.1");
}

TEST_F(AMainWindow, ShowsTheOutcomeOfTheLastErrorReport) {
    EventLog log([] { return std::chrono::system_clock::time_point{}; });  // no file: no entries
    // The reporter gets the window itself as its display, so the texts and the animation below
    // come through the same calls as in a running program.
    ErrorReporter reporter(log, MForm);

    ErrorStatus failure{kCrcError, 1};
    reporter.Report(failure, "COM2");
    EXPECT_EQ(MForm.SBar.currentMessage().toStdString(), "CRC_ERROR. Total Errors : 1");
    EXPECT_TRUE(MForm.TrIcon.Animated());

    ErrorStatus success;
    reporter.Report(success);
    // The error text and the animation follow the latest report, but the total is cumulative: a
    // fresh, successful status still shows the 1 from the failure before it.
    EXPECT_EQ(MForm.SBar.currentMessage().toStdString(), "NO_ERROR. Total Errors : 1");
    EXPECT_FALSE(MForm.TrIcon.Animated());
}

TEST_F(AMainWindow, ShowsTheWorkingTimeOfTheRunningSession) {
    session.start = 45000.0;
    // Times are counted in days, so this is 1 day, 2 hours, 3 minutes and 50 seconds after the
    // start. The label drops the seconds instead of rounding: 3 min 50 s reads "3 Min". The odd
    // seconds also keep the value well away from a minute boundary, where floating-point error
    // could change the result.
    session.now = 45000.0 + 1 + 2.0 / 24 + 3.0 / 1440 + 50.0 / 86400;
    MForm.RefreshTimeLab();
    EXPECT_EQ(MForm.TimeLab.text().toStdString(), "1 Days 2 Hours 3 Min");

    // One more minute makes it 4 min 50 s. No explicit refresh follows, so showing the window has
    // to update the label by itself.
    session.now += 1.0 / 1440;
    ShowAndWait();  // shown, it is up to date at once
    EXPECT_EQ(MForm.TimeLab.text().toStdString(), "1 Days 2 Hours 4 Min");

    session.start.reset();  // the session has been released
    MForm.RefreshTimeLab();
    EXPECT_EQ(MForm.TimeLab.text().toStdString(), "0 Days 0 Hours 0 Min");
}

// Checks the timer's settings, since waiting for a real tick would take a minute.
TEST_F(AMainWindow, RefreshesTheWorkingTimeEveryMinute) {
    EXPECT_TRUE(MForm.TimeTimer.isActive());
    EXPECT_EQ(MForm.TimeTimer.intervalAsDuration(), std::chrono::minutes(1));
}

}  // namespace
}  // namespace velkaro
