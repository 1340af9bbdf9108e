/*
 * Renders the program's picture and both frames once, in the constructor; from then on icons are
 * only swapped. The running state of AnimationTimer is the animation state: SetAnimation starts
 * and stops it, and each timeout has NextFrame show the other frame.
 */
#include "desktop/TrayIcon.h"

#include "desktop/WindowLook.h"

namespace velkaro {

namespace {

QIcon FrameIcon(const char* name) {
    return QIcon(RenderPicture(QString::fromLatin1(name),
                               QSize(TTrayIcon::kFrameSide, TTrayIcon::kFrameSide)));
}

}  // namespace

TTrayIcon::TTrayIcon()
    : picture_(ProgramIcon()), frames_{FrameIcon("alert-1.svg"), FrameIcon("alert-2.svg")} {
    setObjectName(QStringLiteral("TrIcon"));
    setIcon(picture_);
    setToolTip(QStringLiteral("ModBus Velkaro v2.xx"));

    Show1.setObjectName(QStringLiteral("Show1"));
    N1.setObjectName(QStringLiteral("N1"));
    N1.setSeparator(true);
    Exit1.setObjectName(QStringLiteral("Exit1"));
    PopupMenu1.setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1.addAction(&Show1);
    PopupMenu1.addAction(&N1);
    PopupMenu1.addAction(&Exit1);
    setContextMenu(&PopupMenu1);

    AnimationTimer.setInterval(kFrameInterval);
    connect(&AnimationTimer, &QTimer::timeout, this, &TTrayIcon::NextFrame);
}

TTrayIcon::~TTrayIcon() {
    // The menu goes before the base class lets go of the platform's icon.
    hide();
    setContextMenu(nullptr);
}

void TTrayIcon::SetAnimation(bool on) {
    if (on == Animated()) {
        return;
    }
    if (on) {
        // Frame 0 stands for a full interval before the first swap: frame 0 at once, 1 after 1000
        // ms, 0 again after 2000 ms.
        frame_ = 0;
        setIcon(frames_[0]);
        AnimationTimer.start();
    } else {
        AnimationTimer.stop();
        frame_ = 0;
        setIcon(picture_);
    }
}

void TTrayIcon::NextFrame() {
    // Turns 0 into 1 and 1 into 0, so the index stays inside frames_.
    frame_ = 1 - frame_;
    setIcon(frames_[frame_]);
}

}  // namespace velkaro
