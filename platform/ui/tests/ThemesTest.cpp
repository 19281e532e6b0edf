// Composition and visual styles answer that they are not there, so the
// callers' classic paths run.
#include <gtest/gtest.h>

#include "platform/dwmapi.h"
#include "platform/uxtheme.h"

// Both ways a caller can learn that there is no composition are covered: the query, which succeeds
// and writes FALSE, and the other functions, which fail with one common code.
TEST(Themes, CompositionIsOffAndItsFunctionsSaySo)
{
    BOOL on = TRUE;
    EXPECT_EQ(S_OK, DwmIsCompositionEnabled(&on));
    EXPECT_FALSE(on);
    EXPECT_EQ(E_INVALIDARG, DwmIsCompositionEnabled(nullptr));
    DWORD policy = 1;
    const MARGINS margins{-1, -1, -1, -1};
    const DWM_BLURBEHIND blur{1, TRUE, nullptr, FALSE};
    BOOL opaque = FALSE;
    struct Case {
        const char* name;
        HRESULT got;
    };
    // The five calls run while the array is being filled, so the policy check after the loop
    // covers both the attribute read and the colour query, which share that variable as output.
    const Case cases[] = {
        {"get", DwmGetWindowAttribute(nullptr, DWMWA_NCRENDERING_POLICY, &policy, sizeof policy)},
        {"set", DwmSetWindowAttribute(nullptr, DWMWA_NCRENDERING_POLICY, &policy, sizeof policy)},
        {"extend", DwmExtendFrameIntoClientArea(nullptr, &margins)},
        {"blur", DwmEnableBlurBehindWindow(nullptr, &blur)},
        {"colour", DwmGetColorizationColor(&policy, &opaque)},
    };
    for (const Case& c : cases) EXPECT_EQ(DWM_E_COMPOSITIONDISABLED, c.got) << c.name;
    EXPECT_EQ(1u, policy);   // nothing written
    // A null output pointer is reported ahead of the missing composition, so the code differs from
    // the loop's.
    EXPECT_EQ(E_INVALIDARG, DwmGetWindowAttribute(nullptr, DWMWA_NCRENDERING_POLICY, nullptr, 4));
}

TEST(Themes, NoVisualStyleIsActive)
{
    EXPECT_FALSE(IsAppThemed());
    EXPECT_FALSE(IsThemeActive());
    // The null handle is passed on below, where each function taking a theme must answer E_HANDLE.
    EXPECT_EQ(nullptr, OpenThemeData(nullptr, u"BUTTON"));
    RECT r{0, 0, 10, 10}, out{};
    EXPECT_EQ(E_HANDLE, DrawThemeBackground(nullptr, nullptr, 1, 1, &r, nullptr));
    EXPECT_EQ(E_HANDLE, GetThemeBackgroundContentRect(nullptr, nullptr, 1, 1, &r, &out));
    EXPECT_EQ(E_HANDLE, DrawThemeText(nullptr, nullptr, 1, 1, u"x", 1, 0, 0, &r));
    EXPECT_EQ(E_HANDLE, CloseThemeData(nullptr));
    // This one takes a window and no theme handle, so just a failure is asked for, not a certain
    // code.
    EXPECT_TRUE(FAILED(DrawThemeParentBackground(nullptr, nullptr, &r)));
}
