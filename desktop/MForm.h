// The main window: the number of points, the working time and the last error status, with OK
// (hide) and Exit; it owns the tray icon. It shows what the session reports through
// SessionObserver and hands its close requests to the session through MainWindowActions.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <string>

#include "desktop/MainWindowActions.h"
#include "desktop/TrayIcon.h"
#include "session/Session.h"
#include "session/WorkingTime.h"

namespace velkaro {

// TimeLab's text: "1 Days 2 Hours 3 Min".
QString TimeLabText(const WorkingTime& t);

class TMForm : public QWidget, public SessionObserver {
    Q_OBJECT

  public:
    static constexpr QSize kClientSize{518, 105};
    static constexpr std::chrono::minutes kTimeLabInterval{1};

    // Hidden, centred on the primary screen, with no session bound yet.
    explicit TMForm(QWidget* parent = nullptr);
    ~TMForm() override;

    void SetActions(MainWindowActions actions);

    // What the session shows.
    void SetStatusText(const std::string& text) override;
    void SetTrayAnimation(bool on) override;
    void SetPointCount(int32_t count) override;
    void SetCaption(const std::string& caption) override;
    void SetTrayHint(const std::string& hint) override;
    // The shutdown's last step: hides the window and asks for the splash to close; whoever
    // closes it decides whether the application ends.
    bool CloseSplash() override;

    // The controls, by their design names.
    QLabel Label1{this};
    QLabel TimeLab{this};
    QLabel Label2{this};
    QLabel PointLab{this};
    QPushButton BitBtn1{this};
    QPushButton BitBtn2{this};
    QStatusBar SBar{this};
    TTrayIcon TrIcon;
    QTimer TimeTimer;

  public slots:
    // The splash has gone: the tray icon appears, or the window itself where the desktop has
    // no notification area to hold the icon.
    void ActivateTrayIcon();
    void ShowTrayIconOrWindow(bool trayAvailable);
    // The tray icon's clicks and "&Show": the window comes up in front.
    void ShowMainWindow();
    // "OK" and Esc: the window hides (is minimised where there is no tray icon to reopen it).
    void BitBtn1Click();
    void BitBtn2Click();
    void Exit1Click();
    void RefreshTimeLab();

  signals:
    // The session has ended: the splash, the application's main form, is to close.
    void SplashCloseRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void PlaceControls();
    void TrIconActivated(QSystemTrayIcon::ActivationReason reason);
    // A close request: true when the session allowed it and the window has closed.
    bool CloseRequest();

    MainWindowActions actions_;
    bool closing_ = false;
    bool trayless_ = false;  // the desktop had no notification area when the splash went
};

}  // namespace velkaro
