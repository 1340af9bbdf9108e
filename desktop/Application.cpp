/*
 * Creates the widget or the core application object by one flag, and stops Qt from quitting when
 * the last visible window closes.
 */
#include "desktop/Application.h"

#include <QApplication>
#include <QGuiApplication>

namespace velkaro {

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool windows) {
    if (windows) {
        return std::make_unique<QApplication>(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

void KeepRunningWithoutWindows() {
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

}  // namespace velkaro
