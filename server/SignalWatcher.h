// SIGTERM, SIGINT and SIGHUP for the event loop: the handlers only write the signal's number
// into a pipe; the loop reads it and acts.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace velkaro {

class SignalWatcher : public QObject {
    Q_OBJECT
  public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

  signals:
    void terminate();  // SIGTERM or SIGINT
    void hangUp();     // SIGHUP

  private:
    void Drain();

    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace velkaro
