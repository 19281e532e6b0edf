// The desktop helpers' tests run against an Xvfb server of their own, in
// one GUI thread made with the layer's start-up.
#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/uiapp.h"
#include "support/XvfbServer.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    XvfbServer xvfb;
    std::string error;
    if (!xvfb.Start(error)) {
        std::fprintf(stderr, "The desktop tests need their X server: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", xvfb.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SESSION_MANAGER");
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (!UiInitialize(argc, argv)) {
        std::fprintf(stderr, "The GUI thread could not be made\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
