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

#include "Velkaro2/InstanceGuard.h"
#include "Velkaro2/QtMainThread.h"
#include "Velkaro2/SignalWatcher.h"
#include "main/Session.h"

namespace velkaro {

struct ServerOptions {
    std::filesystem::path configDir;
    std::optional<int> printValuesSeconds;  // print the value table this often
    std::optional<uint16_t> onDemandPoint;  // read this point on demand now and then (demo)
};

class ServerApp : public QObject, public SessionObserver {
    Q_OBJECT
  public:
    explicit ServerApp(ServerOptions options);
    ~ServerApp() override;

    // The main window's creation with the first session start, then the guard, then the
    // event loop; returns the exit code.
    int Run();

    Session& session() { return *session_; }

    // SessionObserver
    void CloseSplash() override;

  private:
    void PrintValues();
    void QueueOnDemandRead();

    ServerOptions options_;
    QtMainThread mainThread_;
    std::unique_ptr<Session> session_;
    SignalWatcher signals_;
    InstanceGuard guard_;
    std::unique_ptr<QSocketNotifier> guardNotifier_;
    QTimer valuesTimer_;
    QTimer onDemandTimer_;
};

// The version compiled into the executable, "%d.%d.%d.%d".
std::string CompiledVersionText();

}  // namespace velkaro
