// Dialog templates and language modules: what windres compiled reads back
// field by field, a language module's dialog and strings come first with
// the built-in ones behind them, damaged input is refused.
#include <gtest/gtest.h>

#include "platform/dlgtemplate.h"
#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/resources.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

using namespace uitest;
using tvx_ui::CDlgTemplate;
using tvx_ui::ParseDialogTemplate;

namespace {

// Points at a dialog's bytes inside the loaded module. The default value, null with size 0, means
// that the module has no such dialog, and callers assert on data before they use size.
struct CResource {
    const void* data = nullptr;
    DWORD size = 0;
};

// Finds the dialog by id in the given module alone; a null module stands for the running test
// program. Nothing is copied, so the bytes may be used only while the module stays loaded.
CResource DialogResource(HINSTANCE module, WORD id)
{
    HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    if (!r) return {};
    return {LockResource(LoadResource(module, r)), SizeofResource(module, r)};
}

// Reads at most 127 characters, as the last place in the buffer is for the terminator; a longer
// text comes back cut.
std::u16string WindowText(HWND h)
{
    WCHAR buffer[128];
    GetWindowTextW(h, buffer, 128);
    return buffer;
}


// Widens byte by byte, so the path must be plain ASCII. The step through unsigned char stops sign
// extension: byte 0xE9 becomes 0x00E9 and not 0xFFE9.
std::u16string Wide(const char* path)
{
    std::u16string out;
    for (const char* p = path; *p; ++p) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return out;
}

} // namespace

TEST(DialogTemplate, ExtendedAndOldFormsReadBackAsCompiled)
{
    const CResource ex = DialogResource(nullptr, IDD_SETTINGS);
    ASSERT_TRUE(ex.data);
    CDlgTemplate t;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplate(ex.data, ex.size, t, error)) << error;
    EXPECT_TRUE(t.extended);
    EXPECT_EQ(u"Settings", t.title);
    EXPECT_EQ(200, t.cx);
    EXPECT_EQ(110, t.cy);
    EXPECT_TRUE(t.hasFont);
    EXPECT_EQ(8, t.pointSize);
    EXPECT_EQ(u"MS Shell Dlg", t.typeface);
    // This has to be an ASSERT, since the lines below index into items.
    ASSERT_EQ(8u, t.items.size());
    EXPECT_EQ(static_cast<DWORD>(IDC_NAME), t.items[1].id);
    EXPECT_TRUE(t.items[1].windowClass.isOrdinal);
    EXPECT_EQ(0x81, t.items[1].windowClass.ordinal);   // Edit
    EXPECT_EQ(u"&Remember me", t.items[2].title.name);
    // The low bits of a button's style hold one type value, not separate flags, so they are masked
    // out and compared whole.
    EXPECT_EQ(BS_AUTOCHECKBOX, t.items[2].style & BS_TYPEMASK);

    const CResource old = DialogResource(nullptr, IDD_ONLY_BUILT_IN);
    ASSERT_TRUE(old.data);
    // The same t is filled again on purpose of the checks below: one item where eight stood means
    // that nothing of the first template is left in it.
    ASSERT_TRUE(ParseDialogTemplate(old.data, old.size, t, error)) << error;
    EXPECT_FALSE(t.extended);
    EXPECT_EQ(u"Only built in", t.title);
    ASSERT_EQ(1u, t.items.size());
    EXPECT_EQ(static_cast<DWORD>(IDCANCEL), t.items[0].id);
    EXPECT_EQ(u"Close", t.items[0].title.name);
}

TEST(DialogTemplate, EveryCutShortTemplateIsRefused)
{
    const CResource ex = DialogResource(nullptr, IDD_SETTINGS);
    ASSERT_TRUE(ex.data);
    const auto* bytes = static_cast<const uint8_t*>(ex.data);
    // The last item ends in padding the reader need not see; anything
    // shorter than its last field is damaged.
    CDlgTemplate whole;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplate(ex.data, ex.size, whole, error));
    // Looks for the shortest prefix that still parses by dropping one byte at a time. If a
    // resource of 400 bytes ended in two of padding, needed would stop at 398.
    size_t needed = ex.size;
    while (needed > 0) {
        CDlgTemplate t;
        if (!ParseDialogTemplate(bytes, needed - 1, t, error)) break;
        --needed;
    }
    // The loop above showed only that needed - 1 bytes fail; this one tries each shorter length
    // too, down to the empty buffer.
    for (size_t n = 0; n < needed; ++n) {
        // A copy of exactly n bytes, so that a read past the end leaves the allocation instead of
        // quietly finding the rest of the resource.
        std::vector<uint8_t> copy(bytes, bytes + n);
        CDlgTemplate t;
        EXPECT_FALSE(ParseDialogTemplate(copy.data(), copy.size(), t, error)) << n;
        EXPECT_FALSE(error.empty());
    }
    // An item count beyond what any dialog holds.
    std::vector<uint8_t> many(bytes, bytes + ex.size);
    // The count in an extended template follows 2 + 2 + 4 + 4 + 4 = 16 bytes of header. Both bytes
    // at 0xFF make it 65535, while the data keeps its full length.
    many[16] = 0xFF;
    many[17] = 0xFF;
    CDlgTemplate t;
    EXPECT_FALSE(ParseDialogTemplate(many.data(), many.size(), t, error));
}

TEST(DialogTemplate, IndirectDialogFromLockedResourceData)
{
    // The pattern of dialogs reloaded from a module: find, load, lock, and
    // hand the template over by pointer.
    const CResource ex = DialogResource(nullptr, IDD_NESTED);
    ASSERT_TRUE(ex.data);
    CScript s;
    std::u16string caption;
    // This step has to end the dialog as well as read it, because the modal call below returns
    // only then. That call also keeps s and caption alive while the step uses them.
    s.steps = {[&](HWND d) {
        caption = WindowText(d);
        EndDialog(d, 5);
        return true;
    }};
    EXPECT_EQ(5, DialogBoxIndirectParamW(nullptr, ex.data, nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
    EXPECT_EQ(u"Inner", caption);
}

TEST(LanguageModule, ItsStringsAndDialogComeFirstWithTheBuiltInOnesBehind)
{
    HMODULE lang = LoadLibraryExW(Wide(TVX_UI_TEST_LANGUAGE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(lang) << GetLastError();
    // The setting holds for the whole process, so it must be taken back before the module is
    // freed.
    AfxSetResourceHandle(lang);
    WCHAR text[64];
    ASSERT_GT(AfxLoadString(IDS_GREETING, text, 64), 0);
    EXPECT_EQ(std::u16string(u"Grüß Gott"), text);
    // The language module lacks this string, so the text can come only from the program's own
    // resources.
    ASSERT_GT(AfxLoadString(IDS_ONLY_BUILT_IN, text, 64), 0);
    EXPECT_EQ(std::u16string(u"Built in"), text);

    // The translated dialog replaces the built-in one.
    const HINSTANCE settings = AfxFindResourceHandle(MAKEINTRESOURCEW(IDD_SETTINGS), RT_DIALOG);
    EXPECT_EQ(lang, settings);
    CScript s;
    std::u16string caption, check;
    s.steps = {[&](HWND d) {
        caption = WindowText(d);
        check = WindowText(GetDlgItem(d, IDC_REMEMBER));
        EndDialog(d, IDOK);
        return true;
    }};
    EXPECT_EQ(IDOK, DialogBoxParamW(settings, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
    EXPECT_EQ(u"Einstellungen", caption);
    EXPECT_EQ(u"&Merken", check);

    // A dialog the module lacks: the module refuses it, the program has it.
    SetLastError(0);
    // No script is passed, as the dialog is never created and ScriptProc has nothing to run. The
    // -1 reports failure and differs from the values the scripts hand to EndDialog.
    EXPECT_EQ(-1, DialogBoxParamW(lang, MAKEINTRESOURCEW(IDD_ONLY_BUILT_IN), nullptr, ScriptProc, 0));
    EXPECT_EQ(ERROR_RESOURCE_NAME_NOT_FOUND, GetLastError());
    const HINSTANCE builtIn = AfxFindResourceHandle(MAKEINTRESOURCEW(IDD_ONLY_BUILT_IN), RT_DIALOG);
    EXPECT_EQ(AfxGetInstanceHandle(), builtIn);
    CScript s2;
    s2.steps = {[](HWND d) {
        EndDialog(d, 9);
        return true;
    }};
    EXPECT_EQ(9, DialogBoxParamW(builtIn, MAKEINTRESOURCEW(IDD_ONLY_BUILT_IN), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s2)));

    // Comes before FreeLibrary, so that no later lookup, in this test or the next, goes to a
    // module that is gone.
    AfxSetResourceHandle(nullptr);
    EXPECT_TRUE(FreeLibrary(lang));
}

TEST(LanguageModule, DamagedModuleIsRefusedWithAClearError)
{
    const std::vector<unsigned char> bytes = ReadFileBytes(TVX_UI_TEST_LANGUAGE);
    // Also keeps the subtraction in the shortened size below from wrapping around zero.
    ASSERT_GT(bytes.size(), 64u);
    TempDir dir;
    const std::string path = dir.Join("TarvenixApp.0407");
    ASSERT_TRUE(WriteFileBytes(path, bytes.data(), bytes.size() - 7));   // cut inside the last entry
    SetLastError(0);
    EXPECT_FALSE(LoadLibraryExW(Wide(path.c_str()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    EXPECT_EQ(ERROR_BAD_EXE_FORMAT, GetLastError());
    // The error code must have a readable text too; a return of 0 would mean that no message was
    // found.
    WCHAR message[256] = {};
    EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_BAD_EXE_FORMAT, 0, message, 256, nullptr), 0u);
}

// The public reader on a module: a language module's translated template,
// the program's own, and none for an id neither has.
TEST(DialogTemplate, LoadTemplateReadsAModulesTemplateAndRefusesAMissingOne)
{
    HMODULE lang = LoadLibraryExW(Wide(TVX_UI_TEST_LANGUAGE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(lang) << GetLastError();
    CDlgTemplate translated, own;
    ASSERT_TRUE(tvx_ui::LoadTemplate(lang, MAKEINTRESOURCEW(IDD_SETTINGS), translated));
    ASSERT_TRUE(tvx_ui::LoadTemplate(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), own));
    EXPECT_EQ(u"Settings", own.title);
    EXPECT_NE(own.title, translated.title);
    // A translation changes texts but keeps the number of controls, and the id at the same index
    // shows that their order holds as well.
    ASSERT_EQ(own.items.size(), translated.items.size());
    EXPECT_EQ(own.items[2].id, translated.items[2].id);
    CDlgTemplate none;
    // The program itself has this dialog, so a refusal here shows that LoadTemplate reads only the
    // module it is given, unlike AfxFindResourceHandle, which goes on to the built-in ones.
    EXPECT_FALSE(tvx_ui::LoadTemplate(lang, MAKEINTRESOURCEW(IDD_ONLY_BUILT_IN), none));
    FreeLibrary(lang);
}
