// The splash window: shown at start, hidden for good at the first tick of its timer. It is the
// application's main form: closing it ends the application.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <chrono>

#include "desktop/Shape.h"

namespace velkaro {

class TSForm : public QWidget {
    Q_OBJECT

  public:
    static constexpr QSize kClientSize{367, 196};
    static constexpr std::chrono::milliseconds kTimer1Interval{1000};

    // Not shown yet, centred on the primary screen; Timer1 counts from here.
    explicit TSForm(QWidget* parent = nullptr);
    ~TSForm() override;

    TShape Shape1{this};
    QLabel RxLabel1{this};
    QTimer Timer1;

  public slots:
    // Hides the splash for good, then asks for the tray icon.
    void Timer1Timer();
    // The shutdown's close of the main form: emits Closed each time, also after an earlier
    // close that the application survived.
    void CloseSplash();

  signals:
    // The splash has gone: the tray icon is to appear now.
    void ActivateTrayIcon();
    // The application's main form has closed: the application is to end (after the question
    // whether clients may lose their objects).
    void Closed();

  protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace velkaro
