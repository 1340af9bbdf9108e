// The main window bound to a real session (an idle one, with no points): its close box, its
// Exit button and its displays go where the session's lifecycle says.
#include <gmock/gmock.h>

#include <QSignalSpy>
#include <QTest>
#include <sstream>

#include "desktop/MForm.h"
#include "desktop/MainWindowActions.h"
#include "session/Session.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using testing::HasSubstr;
using testing::Not;

// Runs the real TMForm against a real Session whose ini file configures zero points, so no polling
// traffic is involved. The constructor writes that ini file, connects the window to the session
// through SessionActions, and then starts the session with FormCreate; the tests then close the
// window, click Exit or trigger the tray menu. Results are read from the window, the session, the
// log file and the spy on SplashCloseRequested. Member order matters: session is initialized from
// loop, MForm, dir and errors, so it is declared after them and destroyed before them.
class AMainWindowOnASession : public testing::Test {
  protected:
    AMainWindowOnASession() {
        dir.Write("readdata.ini", "[common]\r\ncount=0\r\nLogFile=" + LogPath().string() + "\r\n");
        MForm.SetActions(SessionActions(session));
        session.FormCreate();
    }

    std::filesystem::path LogPath() const { return dir / "modbus.log"; }
    std::string Log() const { return test::TempDir::ReadAll(LogPath()); }

    test::TempDir dir;
    TaskLoop loop;
    std::ostringstream errors;
    TMForm MForm;
    Session session{
        loop, MForm,
        SessionSettings{.configDir = dir.path(), .VersionText = "2.0.0.1", .errors = &errors}};
    QSignalSpy closeSplash{&MForm, &TMForm::SplashCloseRequested};
};

// PointLab reads "0" because the start reported a count of zero; a window without a started
// session leaves it empty.
TEST_F(AMainWindowOnASession, ShowsWhatTheStartSet) {
    EXPECT_EQ(MForm.windowTitle().toStdString(), "ModBus Velkaro - Build 2.0.0.1");
    EXPECT_EQ(MForm.TrIcon.toolTip().toStdString(), "ModBus Velkaro v2.0.0.1");
    EXPECT_EQ(MForm.PointLab.text().toStdString(), "0");
    EXPECT_EQ(MForm.TimeLab.text().toStdString(), "0 Days 0 Hours 0 Min");
}

TEST_F(AMainWindowOnASession, StopsPollingAtTheFirstCloseAndEndsTheSessionAtTheSecond) {
    MForm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&MForm));
    EXPECT_FALSE(MForm.close());
    EXPECT_TRUE(session.Stopped());
    EXPECT_TRUE(MForm.isVisible());
    EXPECT_EQ(closeSplash.count(), 0);
    // The closing entry must still be absent here, otherwise finding it after the second close
    // would prove nothing about which close wrote it.
    EXPECT_THAT(Log(), Not(HasSubstr("Closing Velkaro Session")));

    EXPECT_TRUE(MForm.close());
    EXPECT_FALSE(MForm.isVisible());
    EXPECT_EQ(closeSplash.count(), 1);
    EXPECT_EQ(session.Database(), nullptr);
    EXPECT_THAT(Log(), HasSubstr(" - Closing Velkaro Session ...\r\n  Working Time : 0 Days, "));
}

// A single click is enough: unlike the close box, Exit needs no earlier request that stops the
// polling.
TEST_F(AMainWindowOnASession, EndsTheSessionAtOnceOnExit) {
    MForm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&MForm));
    QTest::mouseClick(&MForm.BitBtn2, Qt::LeftButton);
    EXPECT_FALSE(MForm.isVisible());
    EXPECT_EQ(closeSplash.count(), 1);
    EXPECT_THAT(Log(), HasSubstr(" - Closing Velkaro Session ..."));
}

TEST_F(AMainWindowOnASession, TakesTheTrayMenusExitAsACloseRequest) {
    MForm.TrIcon.Exit1.trigger();
    EXPECT_TRUE(session.Stopped());
    EXPECT_EQ(closeSplash.count(), 0);
    MForm.TrIcon.Exit1.trigger();
    EXPECT_EQ(closeSplash.count(), 1);
}

TEST_F(AMainWindowOnASession, ShowsNoWorkingTimeOnceTheSessionIsGone) {
    // The placeholder text makes sure that RefreshTimeLab really writes the label, since the
    // expected text is also what the label shows from the start.
    MForm.TimeLab.setText("stale");
    MForm.RefreshTimeLab();
    EXPECT_EQ(MForm.TimeLab.text().toStdString(), "0 Days 0 Hours 0 Min");
    MForm.TrIcon.Exit1.trigger();
    MForm.TrIcon.Exit1.trigger();
    MForm.TimeLab.setText("stale");
    MForm.RefreshTimeLab();
    EXPECT_EQ(MForm.TimeLab.text().toStdString(), "0 Days 0 Hours 0 Min");
}

}  // namespace
}  // namespace velkaro
