// Message boxes take their buttons' texts from the resource modules.
#include <gtest/gtest.h>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/errors.h"
#include "MessageBoxText.h"
#include "platform/resources.h"

namespace {

std::vector<std::u16string> g_texts;   // of the buttons the box showed
UINT_PTR g_timer = 0;

// Runs inside the box's own loop: reads the buttons, then presses the
// last one.
void ReadAndPressLast(HWND, UINT, UINT_PTR, DWORD)
{
    KillTimer(nullptr, g_timer);
    const HWND box = GetActiveWindow();
    g_texts.clear();
    HWND last = nullptr;
    for (int id : {IDOK, IDCANCEL, IDYES, IDNO}) {
        const HWND b = GetDlgItem(box, id);
        if (!b) continue;
        WCHAR text[64];
        GetWindowTextW(b, text, 64);
        g_texts.push_back(text);
        last = b;
    }
    if (last) SendMessageW(last, BM_CLICK, 0, 0);
}

int Show(UINT type)
{
    g_timer = SetTimer(nullptr, 0, 10, ReadAndPressLast);
    return MessageBoxW(nullptr, u"Continue?", u"Question", type);
}

std::u16string Wide(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

} // namespace

TEST(MessageBox, ButtonTextsComeFromTheLanguageModuleThenTheProgramThenEnglish)
{
    // The test program's own module has none of the texts: English.
    AfxSetResourceHandle(nullptr);
    EXPECT_EQ(IDNO, Show(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ((std::vector<std::u16string>{u"&Yes", u"&No"}), g_texts);

    HMODULE lang = LoadLibraryExW(Wide(TVX_UI_TEST_LANGUAGE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(lang) << GetLastError();
    AfxSetResourceHandle(lang);
    EXPECT_EQ(IDNO, Show(MB_YESNOCANCEL));
    EXPECT_EQ((std::vector<std::u16string>{u"Abbrechen", u"&Ja", u"&Nein"}), g_texts);
    // OK is in neither module.
    EXPECT_EQ(IDCANCEL, Show(MB_OKCANCEL));
    EXPECT_EQ((std::vector<std::u16string>{u"OK", u"Abbrechen"}), g_texts);
    AfxSetResourceHandle(nullptr);
    FreeLibrary(lang);
}

TEST(MessageBox, ThreeLinesShowWholeAsMeasuredWithEachIconAtItsSize)
{
    uitest::ExpectThreeLineBoxes(96);
}

namespace {

std::u16string g_label;

void ReadLabelAndClose(HWND, UINT, UINT_PTR, DWORD)
{
    KillTimer(nullptr, g_timer);
    const HWND box = GetActiveWindow();
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        WCHAR text[256] = {};
        GetWindowTextW(c, text, 256);
        if (std::u16string(text).find(u"Failed") == 0) g_label = text;
    }
    SendMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
}

} // namespace

// A lone CR in a box's text breaks the line, as a CR LF pair does.
TEST(MessageBox, CarriageReturnsBreakTheLine)
{
    AfxSetResourceHandle(nullptr);
    g_timer = SetTimer(nullptr, 0, 10, ReadLabelAndClose);
    EXPECT_EQ(IDNO, MessageBoxW(nullptr, u"Failed to connect to A.\rError:x\r\nContinue?", u"Question", MB_YESNO));
    EXPECT_EQ(u"Failed to connect to A.\nError:x\nContinue?", g_label);
}
