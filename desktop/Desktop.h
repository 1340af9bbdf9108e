// What the server's application asks of its windows, so that the server is linked with or
// without them: velkaro_desktop (the splash, the main window and the tray icon, on Qt Widgets)
// makes velkaro-desktop, velkaro_nodesktop (no windows, Qt Core alone) makes the headless
// velkaro that the service runs. Nothing here needs Qt Gui.
#pragma once

#include <QCoreApplication>
#include <cstdint>
#include <functional>
#include <memory>

#include "session/Session.h"

namespace velkaro {

// Whether this executable was linked with windows at all.
bool WindowsLinkedIn();

// The application object of the process: a widget application when the server shows windows,
// a core one (no display needed) when it runs without them.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool windows);

// The windows of a running server. What the session reports (SessionObserver) is shown in the
// main window; CloseSplash is the shutdown's last step, which ends in the main form's close.
class Desktop : public SessionObserver {
  public:
    ~Desktop() override = default;
    // The session whose close requests, Exit and working time the main window handles; it
    // outlives the windows' use of it.
    virtual void BindSession(Session& session) = 0;
    // The splash, then the tray icon (or the main window where no tray can hold it).
    virtual void ShowSplash() = 0;
    // The question whether the application may end while clients hold objects: true when it
    // may (none held, or the user said Yes).
    virtual bool MayEnd(std::int64_t objectCount) = 0;
};

// The windows, hidden until ShowSplash; mainFormClosed is called each time the splash (the
// application's main form) closes. Null in an executable without windows.
std::unique_ptr<Desktop> MakeDesktop(std::function<void()> mainFormClosed);

}  // namespace velkaro
