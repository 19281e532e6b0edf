// The Exclusion page in a task sheet: rows from the side browser, the
// check boxes, moves, a row typed in place, pasted links and the save
// that keeps the page open once.
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "UiTestSupport.h"
#include "13-settingsui.h"
#include "desktop/UiServices.h"
#include "foundation/SafeText.h"
#include "platform/clipboard.h"
#include "platform/codepage.h"
#include "platform/commctrl.h"
#include "platform/resources.h"
#include "settingsui/ExclusionSideBrowser.h"
#include "settingsui/PropertyPageExclusion.h"
#include "settingsui/TaskWizard.h"
#include "support/TempDir.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

namespace {

// A private message number that starts the test's steps from the message loop.
constexpr UINT kExclSteps = WM_APP + 19;

class CStepExclusion : public CPropertyPageExclusion {
public:
    CStepExclusion() : CPropertyPageExclusion(IDD_PAGE_EXCLUSION) {}
    BOOL OnInitDialog() override
    {
        // The list and its rows are filled by the base class. Posting the message afterwards lets
        // the sheet finish showing the page before a step clicks on it.
        const BOOL r = CPropertyPageExclusion::OnInitDialog();
        ::PostMessageW(m_hWnd, kExclSteps, 0, 0);
        return r;
    }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == kExclSteps && steps) {
            // The steps are moved out of the member first, since they may close the sheet that
            // owns this page.
            auto run = std::move(steps);
            run();
            return TRUE;
        }
        return CPropertyPageExclusion::OnWndMsg(message, wParam, lParam, result);
    }
    BOOL OnKillActive() override
    {
        // Keeps the page's own answer. FALSE means that the save wants the page to stay open,
        // which a test could not otherwise tell from outside.
        left = CPropertyPageExclusion::OnKillActive();
        return left;
    }
    std::function<void()> steps;
    BOOL left = FALSE;
};

// Handles what is waiting in the queue and returns without blocking once it is empty. The helpers
// call it after an action so that messages the page posted to itself have taken effect before the
// test looks.
void PumpExclusionPage()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

std::vector<tagSELECT_ITEM> g_exclPick;
// Takes the place of the side browser's window: it hands back the prepared selection at once and
// returns 1 as if the user had confirmed it.
int ExclPageSelectWindow(HWND, CSyncFileSys*, std::vector<tagSELECT_ITEM>& selection, const std::u16string&, DWORD)
{
    selection = g_exclPick;
    return 1;
}

// Builds a two-page sheet around the page under test. The hooks it installs are shared by the
// whole process, so the destructor takes them out again and later tests do not inherit them.
struct ExclusionSheet {
    CTaskWizard sheet{IDS_TASK_WIZARD};
    CStepExclusion page;
    CPropertyPage after{IDD_PAGE_COPY};
    ExclusionSheet()
    {
        sheet.AddTaskPage(&page, true);
        sheet.AddTaskPage(&after, true);
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
        // An existing task, so the defaults that loading applies to a new one stay out of the
        // results.
        TaskSheet().bNewTask = false;
        SetSelectFileWindow(ExclPageSelectWindow);
        // Answers any message box with OK. A real one would block the steps, as nobody is there to
        // close it.
        SetMessageBoxHook([](const WCHAR*, const WCHAR*, UINT) { return IDOK; });
    }
    ~ExclusionSheet()
    {
        SetSelectFileWindow(nullptr);
        SetMessageBoxHook(nullptr);
    }
    HWND List() const { return ::GetDlgItem(page.m_hWnd, IDC_EXCL_LIST); }
    void Click(int id) const
    {
        ::SendMessageW(page.m_hWnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(page.m_hWnd, id)));
        PumpExclusionPage();
    }
    // The rows as the list shows them: text, check and the second column.
    std::string Shown() const
    {
        std::string out;
        const int n = static_cast<int>(::SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            WCHAR text[300] = {}, state[64] = {};
            LVITEMW item{};
            item.pszText = text;
            item.cchTextMax = 300;
            ::SendMessageW(List(), LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            // The same structure is used again for the second column. The message reads the column
            // from iSubItem, while the row comes from wParam.
            item.iSubItem = 1;
            item.pszText = state;
            item.cchTextMax = 64;
            ::SendMessageW(List(), LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            const UINT s = static_cast<UINT>(::SendMessageW(List(), LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_STATEIMAGEMASK));
            if (i) out += ",";
            // The state image index is kept in bits 12 to 15. A ticked box has index 2, so 0x2000
            // shifted by 12 gives 2, and a clear one gives 1.
            out += Utf8FromWide(text) + ((s >> 12) == 2 ? "[x]" : "[ ]") + Utf8FromWide(state);
        }
        return out;
    }
    // Only the bits named in the mask change, so a tick can be set without touching the selection,
    // and the other way round.
    void SetRow(int i, UINT mask, UINT state) const
    {
        LVITEMW item{};
        item.stateMask = mask;
        item.state = state;
        ::SendMessageW(List(), LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        PumpExclusionPage();
    }
    bool Ok()
    {
        // Reset first, so that a TRUE from an earlier leave cannot pass for this one. If the page
        // is not asked at all, the result is false.
        page.left = FALSE;
        ::SendMessageW(::GetParent(page.m_hWnd), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        PumpExclusionPage();
        return page.left != FALSE;
    }
    // Types into the row edit the page opened and presses a key there.
    void TypeRow(const char16_t* text, WPARAM key) const
    {
        // The page gives the focus to the edit it opens, so this must follow the add command
        // directly, with nothing in between that moves the focus.
        HWND edit = ::GetFocus();
        ::SetWindowTextW(edit, text);
        ::SendMessageW(edit, WM_KEYDOWN, key, 0);
        PumpExclusionPage();
    }
};

// Reads the record instead of the list and adds "d" for a folder or "f" for a file, which the list
// text does not show.
std::string ExclStored(const tagSYNC_ITEM& t)
{
    std::string out;
    WCHAR text[1024];
    for (int i = 0; i < t.ExcludeInclude.GetItemCount(); ++i) {
        int folder = 0, flags = 0, include = 0, name = 0;
        t.ExcludeInclude.GetItem(i, text, 1024, folder, flags, include, name);
        if (i) out += ",";
        out += Utf8FromWide(text) + (include ? "+" : "-") + (folder ? "d" : "f");
    }
    return out;
}

void ExclPutClipboard(UINT format, const void* bytes, size_t size)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // The clipboard needs movable memory. After SetClipboardData succeeds the system owns the
    // block, so it is not freed here.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(memory), bytes, size);
    GlobalUnlock(memory);
    SetClipboardData(format, memory);
    CloseClipboard();
}

}   // namespace

TEST(ExclusionPage, RowsFromEverySourceAreStoredInListOrder)
{
    TempDir dir;
    const std::string one = dir.Join("one"), two = dir.Join("two");
    std::filesystem::create_directories(one);
    std::filesystem::create_directories(two);
    ResetTaskSheet();
    tagSYNC_ITEM& w = TaskSheet().working;
    SafeCopyW(w.General.Side1.szFolder, WideFromUtf8(one + "/").c_str(), kSideFolderSize);
    // Side 2 is given a server and a root because pasted links are matched against these two
    // properties. Side 1 stays a local folder.
    w.General.Side2.dwFileSys = SIDE_FTP;
    SafeCopyW(w.General.Side2.szFolder, u"/root/", kSideFolderSize);
    w.General.Side2.Property.SetString("szServer", u"host");
    w.General.Side2.Property.SetString("strRootDir", u"/root");
    ExclusionSheet s;
    std::vector<std::string> shown;
    std::vector<bool> left;
    std::string afterFirstLeave;
    s.page.steps = [&] {
            // State 1 includes and state 2 excludes. The items are added in reverse, so Pictures
            // comes out above Documents, and the closing slashes are dropped.
            g_exclPick = {{1, 1, u"Documents/"}, {1, 2, u"Pictures/"}};
            s.Click(ID_EXCL_BROWSE1);
            shown.push_back(s.Shown());
            // The check box decides and the second column follows it.
            s.SetRow(1, LVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK(1));
            s.SetRow(0, LVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK(2));
            shown.push_back(s.Shown());
            // Restores the ticks the browser had set, because the later expectations build on
            // Documents being ticked and Pictures clear.
            s.SetRow(0, LVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK(1));
            s.SetRow(1, LVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK(2));
            // Moved: the second row to the top (the browser selected both).
            s.SetRow(0, LVIS_SELECTED, 0);
            // Only Documents is still selected, so it alone moves above Pictures.
            s.Click(IDC_EXCL_TOP);
            shown.push_back(s.Shown());
            // A pasted link of side 2's server, then two links as HTML.
            const std::u16string url = u"ftp://host/root/dir/a%20b.txt";
            // The size is in bytes: two for each UTF-16 unit, plus the terminator that this text
            // format requires.
            ExclPutClipboard(CF_UNICODETEXT, url.c_str(), (url.size() + 1) * 2);
            ::SendMessageW(s.List(), CListCtrl_Paste::kPasteMessage, 0, 0);
            PumpExclusionPage();
            const std::string html = "<html><body><a href=\"ftp://host/root/x.txt\">x</a><a href=\"ftp://host/root/y%23.txt\">y</a></body></html>";
            // HTML is passed with its exact size and no terminator, so the reader has to go by the
            // size of the block.
            ExclPutClipboard(RegisterClipboardFormatW(u"text/html"), html.data(), html.size());
            ::SendMessageW(s.List(), CListCtrl_Paste::kPasteMessage, 0, 0);
            PumpExclusionPage();
            shown.push_back(s.Shown());
            // A row typed in place: a duplicate is refused and the empty
            // row goes; a new text is taken.
            s.Click(ID_EXCL_ADD_FILE);
            // Differs from the existing row in case only, which is enough to count as a duplicate.
            s.TypeRow(u"documents", VK_RETURN);
            shown.push_back(s.Shown());
            s.Click(ID_EXCL_ADD_FOLDER);
            // "#" must be taken as an ordinary character. The new row starts clear and goes in at
            // the top, as the last expectations show.
            s.TypeRow(u"Music #1", VK_RETURN);
            shown.push_back(s.Shown());
            // The list holds ticked and clear rows, so the save adds nothing and the first OK
            // already leaves the page.
            left.push_back(s.Ok());
            ::PostMessageW(::GetParent(s.page.m_hWnd), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        };
    s.sheet.DoModal();
    // Stops here if a step was missed, since the checks below index into the vector.
    ASSERT_EQ(6u, shown.size());
    EXPECT_EQ("Pictures[ ]Exclude,Documents[x]Include", shown[0]);
    EXPECT_EQ("Pictures[x]Include,Documents[ ]Exclude", shown[1]);
    EXPECT_EQ("Documents[x]Include,Pictures[ ]Exclude", shown[2]);
    // Each paste inserts at the top, link by link, so y stands above x and both stand above the
    // link pasted earlier. The root "/root" has no closing slash, hence the leading one in the
    // rows.
    EXPECT_EQ("/y#.txt[x]Include,/x.txt[x]Include,/dir/a b.txt[x]Include,Documents[x]Include,Pictures[ ]Exclude", shown[3]);
    EXPECT_EQ(shown[3], shown[4]) << "a duplicate row is refused";
    EXPECT_EQ("Music #1[ ]Exclude," + shown[3], shown[5]);
    EXPECT_EQ((std::vector<bool>{true}), left);
    // Pasted links are stored as files. Order and ticks are those of the list, and the typed
    // folder keeps its "d".
    EXPECT_EQ("Music #1-d,/y#.txt+f,/x.txt+f,/dir/a b.txt+f,Documents+d,Pictures-d", ExclStored(TaskSheet().working));
}

TEST(ExclusionPage, TickedRowsGetTheAllOtherRowBeforeTheyAreStored)
{
    TempDir dir;
    ResetTaskSheet();
    tagSYNC_ITEM& w = TaskSheet().working;
    SafeCopyW(w.General.Side1.szFolder, WideFromUtf8(dir.Join("one") + "/").c_str(), kSideFolderSize);
    SafeCopyW(w.General.Side2.szFolder, WideFromUtf8(dir.Join("two") + "/").c_str(), kSideFolderSize);
    // The two numbers after the name are folder and include: "a" is a ticked folder and "b" a
    // ticked file.
    w.ExcludeInclude.AddItem(u"a", 1, 1, 0);
    w.ExcludeInclude.AddItem(u"b", 0, 1, 0);
    ExclusionSheet s;
    std::vector<bool> left;
    std::vector<std::string> shown;
    s.page.steps = [&] {
        shown.push_back(s.Shown());
        // Both rows are ticked, so this OK adds the all-other row and stays. The second one finds
        // it in place and leaves.
        left.push_back(s.Ok());
        shown.push_back(s.Shown());
        left.push_back(s.Ok());
    };
    s.sheet.DoModal();
    WCHAR other[128] = {};
    // The label comes from the resources, so the expectation follows the text of the loaded
    // language.
    AfxLoadString(IDS_EXCL_ALL_OTHER, other, 128);
    EXPECT_EQ((std::vector<bool>{false, true}), left);
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ("a[x]Include,b[x]Include", shown[0]);
    EXPECT_EQ("a[x]Include,b[x]Include,*:" + Utf8FromWide(other) + "[x]Include", shown[1]);
    // The record keeps just "*" for the all-other row, stored as a folder. The label belongs to
    // the display.
    EXPECT_EQ("a+d,b+f,*+d", ExclStored(TaskSheet().working));
}

namespace {

void ExclDropOn(HWND window, const std::vector<std::string>& paths)
{
    QWidget* on = uitest::WidgetOf(window);
    ASSERT_NE(nullptr, on);
    QMimeData data;
    QList<QUrl> urls;
    // fromLocalFile escapes characters such as "#". Parsed as a plain URL, "Sub #1" would lose
    // everything from the "#" on as a fragment.
    for (const std::string& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
    data.setUrls(urls);
    const QPoint at(20, 30);
    // A drop is preceded by an enter event, in which the widget accepts the data. Both are sent
    // synchronously, so the mime data on the stack outlives them.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &drop);
    PumpExclusionPage();
}

}   // namespace

TEST(ExclusionPage, DroppedPathsBelowARootBecomeTickedRows)
{
    TempDir dir;
    const std::string one = dir.Join("one"), two = dir.Join("two");
    // The folder has to exist on disk, because a dropped URL does not say whether it names a file
    // or a folder.
    std::filesystem::create_directories(one + "/Sub #1");
    std::filesystem::create_directories(two);
    std::filesystem::create_directories(dir.Join("elsewhere"));
    ResetTaskSheet();
    tagSYNC_ITEM& w = TaskSheet().working;
    SafeCopyW(w.General.Side1.szFolder, WideFromUtf8(one + "/").c_str(), kSideFolderSize);
    SafeCopyW(w.General.Side2.szFolder, WideFromUtf8(two + "/").c_str(), kSideFolderSize);
    ExclusionSheet s;
    std::string shown;
    s.page.steps = [&] {
        // The second path lies beside the two roots and not below either, so it must be left out
        // without spoiling the first.
        ExclDropOn(s.List(), {one + "/Sub #1", dir.Join("elsewhere")});
        shown = s.Shown();
        ::PostMessageW(::GetParent(s.page.m_hWnd), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    };
    s.sheet.DoModal();
    EXPECT_EQ("Sub #1[x]Include", shown);
    // The rows belong to the page object and can still be read after the window has closed. The
    // count is asserted first because Row(0) needs a row.
    ASSERT_EQ(1, s.page.Rows().Count());
    EXPECT_EQ(kExclImageFolder, s.page.Rows().Row(0).image);
}
