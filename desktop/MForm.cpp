/*
 * Builds the fixed-size main window and turns its buttons, tray menu and close box into calls of
 * the callbacks in actions_. The close box and the tray's Exit share CloseRequest, which asks
 * first and then closes, while the Exit button has a callback of its own. Both ways set closing_
 * while their closing callback runs, so a request that arrives from events served meanwhile is
 * dropped. trayless_ is set when the tray icon is due to appear and decides whether OK hides or
 * minimises the window. Until SetActions binds the callbacks, the Exit button does nothing and the
 * working time keeps its design text.
 */
#include "desktop/MForm.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "desktop/WindowLook.h"

namespace velkaro {

namespace {

constexpr int kLabelFontPixels = 16;
constexpr QSize kButtonPictureSize{16, 16};
const char* const kTimeLabDesignText = "0 Days 0 Hours 0 Min";

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

QString TimeLabText(const WorkingTime& t) {
    return QStringLiteral("%1 Days %2 Hours %3 Min").arg(t.days).arg(t.hours).arg(t.minutes);
}

TMForm::TMForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MForm"));
    // A fixed single border with only the close box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientSize);
    setWindowTitle(QString::fromLatin1(kApplicationTitle));
    setWindowIcon(ProgramIcon());
    PlaceControls();

    connect(&BitBtn1, &QPushButton::clicked, this, &TMForm::BitBtn1Click);
    connect(&BitBtn2, &QPushButton::clicked, this, &TMForm::BitBtn2Click);
    connect(&TrIcon, &QSystemTrayIcon::activated, this, &TMForm::TrIconActivated);
    connect(&TrIcon.Show1, &QAction::triggered, this, &TMForm::ShowMainWindow);
    connect(&TrIcon.Exit1, &QAction::triggered, this, &TMForm::Exit1Click);

    TimeTimer.setObjectName(QStringLiteral("TimeTimer"));
    TimeTimer.setInterval(kTimeLabInterval);
    connect(&TimeTimer, &QTimer::timeout, this, &TMForm::RefreshTimeLab);
    // Runs while the window is still hidden and has no callbacks; RefreshTimeLab returns early
    // until they are bound.
    TimeTimer.start();

    CentreOnScreen(*this);
}

TMForm::~TMForm() = default;

void TMForm::PlaceControls() {
    // Fixed pixel positions without a layout, which works because the window cannot be resized.
    // The status bar fills the bottom: 105 - 19 puts its top at 86, over the full width of 518.
    const struct {
        QWidget* control;
        const char* name;
        QRect rect;
    } places[] = {
        {&Label1, "Label1", {10, 10, 115, 19}},
        {&TimeLab, "TimeLab", {140, 10, 221, 19}},
        {&Label2, "Label2", {10, 40, 113, 19}},
        {&PointLab, "PointLab", {140, 40, 91, 19}},
        {&BitBtn1, "BitBtn1", {404, 4, 97, 33}},
        {&BitBtn2, "BitBtn2", {404, 40, 97, 33}},
        {&SBar, "SBar", {0, kClientSize.height() - 19, kClientSize.width(), 19}},
    };
    for (const auto& place : places) {
        place.control->setObjectName(QString::fromLatin1(place.name));
        place.control->setGeometry(place.rect);
    }
    const QFont font = ArialBold(kLabelFontPixels);
    // The casts give the list one pointer type, as the controls are of different classes. SBar is
    // left out and keeps its own font.
    for (QWidget* control : {static_cast<QWidget*>(&Label1), static_cast<QWidget*>(&TimeLab),
                             static_cast<QWidget*>(&Label2), static_cast<QWidget*>(&PointLab),
                             static_cast<QWidget*>(&BitBtn1), static_cast<QWidget*>(&BitBtn2)}) {
        control->setFont(font);
    }
    Label1.setText(QStringLiteral("Working Time :"));
    TimeLab.setText(QString::fromLatin1(kTimeLabDesignText));
    Label2.setText(QStringLiteral("Total Points    :"));
    BitBtn1.setText(QStringLiteral("OK"));
    BitBtn1.setIcon(PictureIcon(QStringLiteral("ok.svg")));
    BitBtn2.setText(QStringLiteral("Exit"));
    BitBtn2.setIcon(PictureIcon(QStringLiteral("exit.svg")));
    for (QPushButton* button : {&BitBtn1, &BitBtn2}) {
        button->setIconSize(kButtonPictureSize);
        button->setAutoDefault(false);
    }
    setTabOrder(&BitBtn1, &BitBtn2);
    SBar.setSizeGripEnabled(false);
    SBar.showMessage(QStringLiteral("NO_ERROR. Total Errors : 0."));
}

void TMForm::SetActions(MainWindowActions actions) {
    actions_ = std::move(actions);
    // Shows the time at once instead of at the timer's next tick, up to a minute later.
    RefreshTimeLab();
}

void TMForm::SetStatusText(const std::string& text) {
    SBar.showMessage(FromUtf8(text));
}

void TMForm::SetTrayAnimation(bool on) {
    TrIcon.SetAnimation(on);
}

void TMForm::SetPointCount(int32_t count) {
    PointLab.setText(QString::number(count));
}

void TMForm::SetCaption(const std::string& caption) {
    setWindowTitle(FromUtf8(caption));
}

void TMForm::SetTrayHint(const std::string& hint) {
    TrIcon.setToolTip(FromUtf8(hint));
}

// Hides the window before the signal, so it is already gone when the splash is asked to close; the
// result is true in every case.
bool TMForm::CloseSplash() {
    hide();
    emit SplashCloseRequested();
    return true;
}

void TMForm::ActivateTrayIcon() {
    ShowTrayIconOrWindow(QSystemTrayIcon::isSystemTrayAvailable());
}

void TMForm::ShowTrayIconOrWindow(bool trayAvailable) {
    // Kept for BitBtn1Click, which must not hide a window that no tray icon can bring back.
    trayless_ = !trayAvailable;
    if (trayAvailable) {
        TrIcon.show();
    } else {
        ShowMainWindow();
    }
}

void TMForm::ShowMainWindow() {
    showNormal();  // also out of the task bar
    raise();
    activateWindow();
}

void TMForm::TrIconActivated(QSystemTrayIcon::ActivationReason reason) {
    // The right button opens the context menu, which the tray icon does by itself.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
        ShowMainWindow();
    }
}

void TMForm::BitBtn1Click() {
    // Without a tray icon a hidden window could never be brought back: it goes to the task bar.
    if (trayless_) {
        showMinimized();
    } else {
        hide();
    }
}

void TMForm::BitBtn2Click() {
    // A second click while the callback still runs is dropped, and so is a click before
    // SetActions.
    if (closing_ || !actions_.BitBtn2Click) {
        return;
    }
    closing_ = true;
    actions_.BitBtn2Click();
    // Cleared again so that Exit works once more if the callback returns and the application goes
    // on.
    closing_ = false;
}

void TMForm::Exit1Click() {
    // The result is not needed: there is no close event to answer, and CloseRequest hides the
    // window itself.
    CloseRequest();
}

bool TMForm::CloseRequest() {
    // The session's shutdown serves events while its port threads end; a close request that
    // comes in meanwhile finds the shutdown under way.
    if (closing_) {
        return false;
    }
    // A missing FormCloseQuery counts as consent. A refusal returns before anything has changed,
    // so the window stays as it was.
    if (actions_.FormCloseQuery && !actions_.FormCloseQuery()) {
        return false;
    }
    closing_ = true;
    hide();  // before FormClose, whose last step may ask the user a question
    if (actions_.FormClose) {
        actions_.FormClose();
    }
    // The window object outlives its closing, and a later request must not find the flag still
    // set.
    closing_ = false;
    return true;
}

void TMForm::closeEvent(QCloseEvent* event) {
    // Qt closes the window only if the event stays accepted, so a refusal, or a shutdown already
    // under way, leaves it to CloseRequest whether the window is visible.
    event->setAccepted(CloseRequest());
}

void TMForm::keyPressEvent(QKeyEvent* event) {
    // OK is the window's cancel button.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Goes through the button's clicked signal, so Esc and OK take the same path through
        // BitBtn1Click.
        BitBtn1.click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TMForm::showEvent(QShowEvent* event) {
    // The text may be almost a minute old, as the timer does not tick in step with the window
    // being shown.
    RefreshTimeLab();
    QWidget::showEvent(event);
}

void TMForm::RefreshTimeLab() {
    // Both callbacks are needed for a time span; with either one missing the label keeps its
    // present text.
    if (!actions_.StartTime || !actions_.Now) {
        return;
    }
    // Without a start time there is nothing to count from, and the label goes back to zero days,
    // hours and minutes.
    const std::optional<double> start = actions_.StartTime();
    TimeLab.setText(start ? TimeLabText(WorkingTimeBetween(*start, actions_.Now()))
                          : QString::fromLatin1(kTimeLabDesignText));
}

}  // namespace velkaro
