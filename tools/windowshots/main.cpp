// Pictures of the windows as users see them, for the documentation:
//   velkaro-windowshots DIR
// writes DIR/main-window.png, DIR/splash.png, DIR/termination-question.png and
// DIR/tray-icons.png. Run it on a
// display (scripts/screenshots runs it under Xvfb). Fails when a window does not have its
// design size or a picture cannot be written.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <cstdio>
#include <optional>

#include "core/ErrorStatus.h"
#include "desktop/MForm.h"
#include "desktop/SForm.h"
#include "desktop/TerminationCheck.h"

namespace {

constexpr int kWaitMs = 5000;
// A session of 2 hours and 15 minutes with 12 points and no failure yet.
constexpr double kStart = 45000.25;
constexpr double kNow = kStart + 2.0 / 24 + 15.0 / 1440 + 1e-6;

// expected: the design size, where the window has one.
bool Save(QWidget& window, std::optional<QSize> expected, const QDir& dir, const char* name) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, kWaitMs)) {
        std::fprintf(stderr, "velkaro-windowshots: %s was never shown\n", name);
        return false;
    }
    QTest::qWait(200);  // let the first paint settle
    const QPixmap picture = window.grab();
    if (expected && picture.size() != *expected) {
        std::fprintf(stderr, "velkaro-windowshots: %s is %dx%d, not %dx%d\n", name, picture.width(),
                     picture.height(), expected->width(), expected->height());
        return false;
    }
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!picture.save(path)) {
        std::fprintf(stderr, "velkaro-windowshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    window.hide();
    return true;
}

// The tray icon's pictures side by side: the program's icon, then the two frames of the error
// animation.
bool SaveTrayPictures(const velkaro::TTrayIcon& tray, const QDir& dir, const char* name) {
    constexpr int kSide = velkaro::TTrayIcon::kFrameSide;
    constexpr int kGap = 8;
    QPixmap strip(3 * kSide + 4 * kGap, kSide + 2 * kGap);
    strip.fill(Qt::white);
    QPainter painter(&strip);
    const QIcon* pictures[] = {&tray.Picture(), &tray.Frame(0), &tray.Frame(1)};
    for (int i = 0; i < 3; ++i) {
        painter.drawPixmap(kGap + i * (kSide + kGap), kGap, pictures[i]->pixmap(kSide));
    }
    painter.end();
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!strip.save(path)) {
        std::fprintf(stderr, "velkaro-windowshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velkaro-windowshots DIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.exists()) {
        std::fprintf(stderr, "velkaro-windowshots: no directory %s\n", argv[1]);
        return 2;
    }

    velkaro::TSForm SForm;
    SForm.Timer1.stop();
    velkaro::TMForm MForm;
    velkaro::MainWindowActions clock;
    clock.StartTime = [] { return std::optional<double>(kStart); };
    clock.Now = [] { return kNow; };
    MForm.SetActions(std::move(clock));
    MForm.SetCaption("ModBus Velkaro - Build 2.0.0.1");
    MForm.SetPointCount(12);
    MForm.SetStatusText(velkaro::StatusText(velkaro::kNoError, 0));

    const auto question = velkaro::MakeTerminationQuestion();
    const bool ok = Save(SForm, velkaro::TSForm::kClientSize, dir, "splash.png") &&
                    Save(MForm, velkaro::TMForm::kClientSize, dir, "main-window.png") &&
                    Save(*question, std::nullopt, dir, "termination-question.png") &&
                    SaveTrayPictures(MForm.TrIcon, dir, "tray-icons.png");
    return ok ? 0 : 1;
}
