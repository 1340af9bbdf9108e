/*
 * Builds the splash and starts its timer in the constructor, but leaves showing it to the caller.
 * The first timeout hides the window and emits ActivateTrayIcon. CloseSplash and closeEvent both
 * end in Closed, so a listener hears of a close by the program and by the window system alike.
 */
#include "desktop/SForm.h"

#include <QCloseEvent>

#include "desktop/WindowLook.h"

namespace velkaro {

namespace {

constexpr int kLabelFontPixels = 20;
constexpr int kShapePenWidth = 2;

}  // namespace

TSForm::TSForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SForm"));
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(kClientSize);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    Shape1.setObjectName(QStringLiteral("Shape1"));
    Shape1.setGeometry(rect());
    Shape1.SetBrush(kSilver);
    Shape1.SetPen(Qt::black, kShapePenWidth);

    RxLabel1.setObjectName(QStringLiteral("RxLabel1"));
    // Centred across the splash: 43 + 281 + 43 = 367.
    RxLabel1.setGeometry(43, 67, 281, 44);
    RxLabel1.setText(QStringLiteral("VELKARO II\nModbus COM server"));
    RxLabel1.setAlignment(Qt::AlignCenter);
    RxLabel1.setFont(ArialBold(kLabelFontPixels));
    QPalette silver = RxLabel1.palette();
    silver.setColor(QPalette::Window, kSilver);
    silver.setColor(QPalette::WindowText, Qt::black);
    RxLabel1.setPalette(silver);
    RxLabel1.setAutoFillBackground(true);

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(kTimer1Interval);
    connect(&Timer1, &QTimer::timeout, this, &TSForm::Timer1Timer);
    Timer1.start();

    // Comes after setFixedSize, since the position is worked out from the window's size.
    CentreOnScreen(*this);
}

TSForm::~TSForm() = default;

void TSForm::Timer1Timer() {
    hide();
    // The timer repeats, so without the stop the tray icon would be asked for again every second.
    Timer1.stop();
    emit ActivateTrayIcon();
}

void TSForm::CloseSplash() {
    // Not through QWidget::close: once a window has been closed, Qt delivers no further close
    // events to it, and a later shutdown must still reach the application.
    hide();
    emit Closed();
}

void TSForm::closeEvent(QCloseEvent* event) {
    event->accept();
    emit Closed();
}

}  // namespace velkaro
