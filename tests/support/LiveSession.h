// The real session in the test's process, on the configuration directory given: its port
// threads hand over to this thread's event loop as the application's do, and clients reach it
// through the bus adapter. The test's thread is the main thread; it serves while clients work.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <filesystem>
#include <memory>

#include "bus/SessionAdapter.h"
#include "session/Session.h"

namespace velkaro::test {

class LiveSession {
  public:
    // Starts the session as the main window's creation does.
    LiveSession(const std::filesystem::path& configDir, SessionObserver& observer) {
        loop_.SetWakeUp([this] {
            QMetaObject::invokeMethod(
                &receiver_, [this] { loop_.RunPending(); }, Qt::QueuedConnection);
        });
        SessionSettings settings;
        settings.configDir = configDir;
        settings.VersionText = "2.0.0.1";
        session_ = std::make_unique<Session>(loop_, observer, std::move(settings));
        session_->FormCreate();
        adapter_ = std::make_unique<SessionAdapter>(*session_);
    }
    // Whatever serves the adapter must have gone first.
    ~LiveSession() {
        adapter_.reset();
        session_.reset();
        loop_.Close();
    }
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    Session& session() { return *session_; }
    // The session's main-thread hand-over: a step posted here runs in the session's next wait,
    // such as the pause of a restart called right after.
    TaskLoop& loop() { return loop_; }
    SessionAdapter& adapter() { return *adapter_; }

  private:
    TaskLoop loop_;
    QObject receiver_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<SessionAdapter> adapter_;
};

}  // namespace velkaro::test
