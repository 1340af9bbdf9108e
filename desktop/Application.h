// The application object of the process: a widget application when the server shows windows,
// a core one (no display needed) when it runs without them.
#pragma once

#include <QCoreApplication>

#include <memory>

namespace velkaro {

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool windows);

// The splash is the application's main form: windows hide and show, and the application ends
// when the splash closes, not when no window is visible.
void KeepRunningWithoutWindows();

}  // namespace velkaro
