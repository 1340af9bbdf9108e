// What the main window asks of the session: the close handlers, the Exit button and the times
// that its working-time display is made of. The window holds no session logic; it only calls
// these. Any of them may be left empty.
#pragma once

#include <functional>
#include <optional>

namespace velkaro {

class Session;

struct MainWindowActions {
    // The close box or the tray menu's Exit: true when the window may close.
    std::function<bool()> FormCloseQuery;
    // After an allowed close: ends the session.
    std::function<void()> FormClose;
    // The "Exit" button.
    std::function<void()> BitBtn2Click;
    // The running session's start as an OLE date; none while no session exists.
    std::function<std::optional<double>()> StartTime;
    // Now, as an OLE date on the session's clock.
    std::function<double()> Now;
};

// The actions of a session; it must outlive the window that calls them.
MainWindowActions SessionActions(Session& session);

}  // namespace velkaro
