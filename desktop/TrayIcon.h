// The notification-area icon: the program's icon, a hint, the context menu, and an animation
// of two frames that says errors are being reported. What its clicks and menu items do is the
// main window's business.
#pragma once

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <array>
#include <chrono>

namespace velkaro {

class TTrayIcon : public QSystemTrayIcon {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds kFrameInterval{1000};
    static constexpr int kFrameSide = 32;

    TTrayIcon();
    ~TTrayIcon() override;

    // On: the frames take turns, starting with the first; off: the program's icon again.
    // Switching on while on keeps the turn going, so that frequent reports do not stall it.
    void SetAnimation(bool on);
    bool Animated() const { return AnimationTimer.isActive(); }
    // The frame shown while animated, 0 or 1.
    int FrameIndex() const { return frame_; }
    const QIcon& Frame(int index) const { return frames_.at(index); }
    const QIcon& Picture() const { return picture_; }

    QAction Show1{"&Show"};
    QAction N1;
    QAction Exit1{"E&xit"};
    QMenu PopupMenu1;
    QTimer AnimationTimer;

  private:
    void NextFrame();

    QIcon picture_;
    std::array<QIcon, 2> frames_;
    int frame_ = 0;
};

}  // namespace velkaro
