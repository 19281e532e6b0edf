// The pages' tests run on the toolkit's offscreen platform, in one GUI
// thread made with the layer's own start-up.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/uiapp.h"

namespace {

class CPageTestEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QT_FONT_DPI", "96", 1);
        static int argc = 1;
        static char name[] = "tvx_settingsui_tests";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(UiInitialize(argc, argv)) << "the GUI thread could not be made";
    }
};

const testing::Environment* const g_pageEnvironment = testing::AddGlobalTestEnvironment(new CPageTestEnvironment);

}   // namespace
