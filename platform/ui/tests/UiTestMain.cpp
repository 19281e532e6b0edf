// The desktop tests run against an Xvfb server of their own, in one GUI
// thread made with the layer's own start-up.
#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <gtest/gtest.h>

#include "platform/uiapp.h"
#include "support/XvfbServer.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    XvfbServer xvfb;
    std::string error;
    XvfbOptions options;
#ifdef TVX_UI_TEST_WM
    // A larger screen with a window manager on it.
    options.width = 1280;
    options.height = 1024;
    options.windowManager = true;
#elif defined(TVX_UI_TEST_DPI)
    // A screen as many dots larger as the DPI, so the largest dialog and its
    // open lists fit on it as at 96 dpi (the toolkit keeps popups on screen).
    options.width = 1024 * std::atoi(TVX_UI_TEST_DPI) / 96;
    options.height = 768 * std::atoi(TVX_UI_TEST_DPI) / 96;
#endif
    if (!xvfb.Start(error, options)) {
        std::fprintf(stderr, "The desktop tests need their X server: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", xvfb.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The screen's dots per inch as the toolkit gives them to the layer.
#ifdef TVX_UI_TEST_DPI
    setenv("QT_FONT_DPI", TVX_UI_TEST_DPI, 1);
#else
    setenv("QT_FONT_DPI", "96", 1);
#endif
    unsetenv("WAYLAND_DISPLAY");
    // No session bus started on demand in the shared /tmp: a test that wants
    // one makes its own and says where.
    if (!getenv("DBUS_SESSION_BUS_ADDRESS")) {
        const char* temp = getenv("TMPDIR");
        const std::string none = std::string("unix:path=") + (temp && *temp ? temp : "/tmp") + "/tvx-no-session-bus-" +
                                 std::to_string(getpid());
        setenv("DBUS_SESSION_BUS_ADDRESS", none.c_str(), 1);
    }
    unsetenv("SESSION_MANAGER");
    // One look wherever the tests run: the golden images depend on it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (!UiInitialize(argc, argv)) {
        std::fprintf(stderr, "The GUI thread could not be made\n");
        return 1;
    }
    QApplication::setPalette(QApplication::style()->standardPalette());
    return RUN_ALL_TESTS();
}
