// The desktop part of the headless velkaro: no windows, and so no Qt Gui, Widgets or SVG in
// the executable; the server runs as without a display whatever the environment says.
#include "desktop/Desktop.h"

namespace velkaro {

bool WindowsLinkedIn() {
    return false;
}

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool /*windows*/) {
    return std::make_unique<QCoreApplication>(argc, argv);
}

std::unique_ptr<Desktop> MakeDesktop(std::function<void()> /*mainFormClosed*/) {
    return nullptr;
}

}  // namespace velkaro
