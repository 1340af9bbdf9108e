// The desktop part of velkaro-desktop: the splash and the main window with its tray icon
// behind the Desktop interface.
#include <QApplication>

#include "desktop/Desktop.h"
#include "desktop/MForm.h"
#include "desktop/MainWindowActions.h"
#include "desktop/SForm.h"
#include "desktop/TerminationCheck.h"

namespace velkaro {

namespace {

class Windows : public Desktop {
  public:
    explicit Windows(std::function<void()> mainFormClosed) {
        // The splash is the application's main form: windows hide and show, and the
        // application ends when the splash closes, not when no window is visible.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        QObject::connect(&SForm_, &TSForm::ActivateTrayIcon, &MForm_,
                         qOverload<>(&TMForm::ActivateTrayIcon));
        QObject::connect(&MForm_, &TMForm::SplashCloseRequested, &SForm_, &TSForm::CloseSplash);
        QObject::connect(&SForm_, &TSForm::Closed, &SForm_, std::move(mainFormClosed));
    }

    void BindSession(Session& session) override { MForm_.SetActions(SessionActions(session)); }
    void ShowSplash() override { SForm_.show(); }
    bool MayEnd(std::int64_t objectCount) override { return TerminationCheck(objectCount); }

    void SetStatusText(const std::string& text) override { MForm_.SetStatusText(text); }
    void SetTrayAnimation(bool on) override { MForm_.SetTrayAnimation(on); }
    void SetPointCount(int32_t count) override { MForm_.SetPointCount(count); }
    void SetCaption(const std::string& caption) override { MForm_.SetCaption(caption); }
    void SetTrayHint(const std::string& hint) override { MForm_.SetTrayHint(hint); }
    bool CloseSplash() override { return MForm_.CloseSplash(); }

  private:
    // The splash first: it is made before the main window, as the application's main form.
    TSForm SForm_;
    TMForm MForm_;
};

}  // namespace

bool WindowsLinkedIn() {
    return true;
}

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool windows) {
    if (windows) {
        return std::make_unique<QApplication>(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

std::unique_ptr<Desktop> MakeDesktop(std::function<void()> mainFormClosed) {
    return std::make_unique<Windows>(std::move(mainFormClosed));
}

}  // namespace velkaro
