// The running server: the session on the Qt event loop, with the hand-over of the port threads
// bound to that loop, the single-instance guard, the signals, and what the user asked to see.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/Desktop.h"
#include "gateway/Gateway.h"
#include "server/InstanceGuard.h"
#include "server/Journal.h"
#include "server/QtMainThread.h"
#include "server/SignalWatcher.h"
#include "server/SystemdNotify.h"
#include "session/Session.h"

namespace velkaro {

struct ServerOptions {
    std::filesystem::path configDir;
    bool windows = false;  // a display is there and the executable has windows: splash,
                           // status window and tray icon
    std::optional<int> printValuesSeconds;  // print the value table this often
    std::optional<uint16_t> onDemandPoint;  // read this point on demand now and then (demo)
    bool journal = false;                   // every log entry also goes to the journal
};

class ServerApp : public QObject, public SessionObserver {
    Q_OBJECT
  public:
    explicit ServerApp(ServerOptions options);
    ~ServerApp() override;

    // The main window's creation with the first session start: the ports poll from here on,
    // while the rest of the start (the bus) is made. False when the session did not start (it
    // is reported and logged).
    bool Start();
    // Then the guard, the splash and the event loop; returns the exit code.
    int Run();

    Session& session() { return *session_; }

    // How many bus objects and locks clients hold; asked before the application ends.
    void SetObjectCount(std::function<int64_t()> count) { objectCount_ = std::move(count); }

    // The status of a server that ended because it lost its bus (EX_UNAVAILABLE): a service
    // manager takes it for a failure and starts the server again.
    static constexpr int kBusLostStatus = 69;
    // The status of a server without windows whose first start found a configuration that
    // cannot load (EX_CONFIG): nobody would see the error, and nothing would be polled.
    static constexpr int kConfigErrorStatus = 78;
    // The bus connection is gone: one log entry. Retrying, the status bar says so until BusBack;
    // otherwise the server shuts down as on Exit and Run returns kBusLostStatus.
    void BusLost(const std::string& why, bool retrying);
    void BusBack();

    // SessionObserver: what the windows show, when there are windows.
    void SetStatusText(const std::string& text) override;
    void SetTrayAnimation(bool on) override;
    void SetPointCount(int32_t count) override;
    void SetCaption(const std::string& caption) override;
    void SetTrayHint(const std::string& hint) override;
    bool CloseSplash() override;

  private:
    // A stop or restart request from a signal; none reaches a session that is gone.
    void Terminate();
    void HangUp();
    void PrintValues();
    void MakeWindows();
    // Ends the main loop, once it runs.
    void QuitMainLoop();
    // The application's main form has closed: it ends, unless the user keeps it for clients.
    void MainFormClosed();
    void QueueOnDemandRead();
    // The service manager hears READY=1 once the session's ports poll.
    void AwaitPolling();
    std::string StatusText() const;

    ServerOptions options_;
    JournalSink journal_;
    SystemdNotify notify_;
    QtMainThread mainThread_;
    // Before the session, which tells it of its ports until the session is gone.
    Gateway gateway_;
    std::unique_ptr<Session> session_;
    SignalWatcher signals_;
    InstanceGuard guard_;
    std::unique_ptr<QSocketNotifier> guardNotifier_;
    std::unique_ptr<Desktop> desktop_;  // the windows, when there are windows
    std::function<int64_t()> objectCount_ = [] { return int64_t{0}; };
    bool closingSplash_ = false;  // the shutdown closes the splash
    bool ending_ = false;         // ... and the application ends
    int exitStatus_ = 0;          // what Run returns once the loop has ended
    QTimer valuesTimer_;
    QTimer onDemandTimer_;
    QTimer repeatsTimer_;  // the summaries of repeated errors and the ports' watch, in time
    QTimer pollingTimer_;  // until the session's ports poll
    QTimer aliveTimer_;    // the watchdog's pings
};

// The version compiled into the executable, "%d.%d.%d.%d".
std::string CompiledVersionText();

}  // namespace velkaro
