// main() of the window tests: one application object for all cases, on Qt's offscreen platform
// unless another one is asked for.
#include <gmock/gmock.h>

#include <QApplication>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    // The windows are hidden and shown, never the last one to decide the application's end.
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
