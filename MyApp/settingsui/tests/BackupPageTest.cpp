// The Backup page in the task sheet, on the working record: a target
// inside a task side is told and keeps the page with nothing stored, and
// backup turned off clears the archive's encryption on leaving.
#include <QApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "13-settingsui.h"
#include "desktop/UiServices.h"
#include "foundation/SafeText.h"
#include "foundation/XmlOut.h"
#include "platform/codepage.h"
#include "platform/resources.h"
#include "settingsui/PropertyPageBackup.h"
#include "settingsui/TaskWizard.h"
#include "support/TempDir.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskXml.h"
#include "uikit/DataEditor.h"

namespace {

constexpr UINT kBackupSteps = WM_APP + 9;

class CStepBackup : public CPropertyPageBackup {
public:
    BOOL OnInitDialog() override
    {
        const BOOL r = CPropertyPageBackup::OnInitDialog();
        ::PostMessageW(m_hWnd, kBackupSteps, 0, 0);
        return r;
    }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == kBackupSteps && steps) {
            auto run = std::move(steps);
            run();
            return TRUE;
        }
        return CPropertyPageBackup::OnWndMsg(message, wParam, lParam, result);
    }
    BOOL OnKillActive() override
    {
        left = CPropertyPageBackup::OnKillActive();
        return left;
    }
    std::function<void()> steps;
    BOOL left = FALSE;   // what the last leave answered
};

void PumpBackupPage()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

std::vector<std::u16string> g_backupBoxes;

// The properties sheet of a task with the Backup page and one page after it.
struct BackupSheet {
    CTaskWizard sheet{IDS_TASK_WIZARD};
    CStepBackup backup;
    CPropertyPage after{IDD_PAGE_COPY};

    BackupSheet()
    {
        sheet.AddTaskPage(&backup, true);
        sheet.AddTaskPage(&after, true);
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
        TaskSheet().bNewTask = false;
        g_backupBoxes.clear();
        SetMessageBoxHook([](const WCHAR* text, const WCHAR*, UINT) {
            g_backupBoxes.push_back(text);
            return IDOK;
        });
    }
    ~BackupSheet() { SetMessageBoxHook(nullptr); }
    HWND Window() const { return ::GetParent(backup.m_hWnd); }
    void TypeTarget(const std::string& folder) const
    {
        auto* e = static_cast<CDataEditor*>(CWnd::FromHandlePermanent(::GetDlgItem(backup.m_hWnd, IDC_BACKUP_EDITOR)));
        ASSERT_NE(nullptr, e);
        e->SetFieldText(2, WideFromUtf8(folder).c_str());
    }
    void ClickBackupOn(bool on) const
    {
        CheckDlgButton(backup.m_hWnd, IDC_BACKUP_ON, on ? BST_CHECKED : BST_UNCHECKED);
        ::SendMessageW(backup.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_BACKUP_ON, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(backup.m_hWnd, IDC_BACKUP_ON)));
        PumpBackupPage();
    }
    // OK: false when the page refused to be left.
    bool Ok()
    {
        backup.left = FALSE;
        ::SendMessageW(Window(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        PumpBackupPage();
        return backup.left != FALSE;
    }
    void Cancel() const { ::PostMessageW(Window(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }
    INT_PTR Run(std::function<void()> steps)
    {
        backup.steps = std::move(steps);
        return sheet.DoModal();
    }
};

std::string BackupSection(const tagSYNC_ITEM& t)
{
    CXmlOut out;
    EXPECT_TRUE(WriteTaskOptionsXml(&t, &out, nullptr, 2));
    const std::string xml(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
    const size_t from = xml.find("<Backup>"), to = xml.find("</Backup>");
    return from == std::string::npos || to == std::string::npos ? "" : xml.substr(from, to - from);
}

struct BackupFolders {
    TempDir dir;
    std::string one = dir.Join("one"), two = dir.Join("two"), bak = dir.Join("versions/");
    BackupFolders()
    {
        for (const std::string& d : {one, two, bak}) std::filesystem::create_directories(d);
        ResetTaskSheet();
        tagSYNC_ITEM& w = TaskSheet().working;
        w.General.dwTaskID = 5;
        w.General.iDirection = DIRECTION_1_TO_2;
        SafeCopyW(w.General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
        SafeCopyW(w.General.Side2.szFolder, WideFromUtf8(two).c_str(), kSideFolderSize);
        w.Backup.bBackup = 1;
        w.Backup.dwSubFolderMode = SUBFOLDER_NONE;
        w.Backup.SideB.dwFileSys = SIDE_LOCAL;
        SafeCopyW(w.Backup.SideB.szFolder, WideFromUtf8(bak).c_str(), kSideFolderSize);
    }
};

}   // namespace

// A target in Folder1 or below Folder2 is told (5302) each time and the page
// stays; the section keeps what it held. A folder beside them is taken.
TEST(BackupPage, TargetInsideATaskSideIsToldAndNothingStored)
{
    BackupFolders f;
    const std::string before = BackupSection(TaskSheet().working);
    WCHAR told[512] = {};
    AfxLoadString(IDS_BACKUP_INSIDE_SIDES, told, 512);
    BackupSheet s;
    std::vector<bool> closed;
    std::vector<std::string> sections;
    const INT_PTR result = s.Run([&] {
        for (const std::string& inside : {f.one, f.one + "/old versions #1/", f.two + "/a%b/"}) {
            s.TypeTarget(inside);
            closed.push_back(s.Ok());
            sections.push_back(BackupSection(TaskSheet().working));
        }
        s.TypeTarget(f.dir.Join("beside/"));
        closed.push_back(s.Ok());
    });
    EXPECT_EQ(IDOK, result);
    EXPECT_EQ((std::vector<bool>{false, false, false, true}), closed);
    ASSERT_EQ(3u, g_backupBoxes.size());
    for (const std::u16string& box : g_backupBoxes) EXPECT_EQ(std::u16string(told), box);
    for (const std::string& section : sections) EXPECT_EQ(before, section) << "a refused target was stored";
    EXPECT_EQ(f.dir.Join("beside/"), Utf8FromWide(TaskSheet().working.Backup.SideB.szFolder));
}

// Backup off: leaving the page clears the archive's encryption (and the
// archive); with backup on it stays as chosen.
TEST(BackupPage, BackupOffClearsItsEncryptionOnLeaving)
{
    for (const bool off : {true, false}) {
        SCOPED_TRACE(off ? "backup turned off" : "backup left on");
        BackupFolders f;
        tagSYNC_ITEM& w = TaskSheet().working;
        w.Backup.bEncryptBackup = 1;
        BackupSheet s;
        bool closed = false;
        const INT_PTR result = s.Run([&] {
            if (off) s.ClickBackupOn(false);
            closed = s.Ok();
        });
        EXPECT_TRUE(closed);
        EXPECT_EQ(IDOK, result);
        EXPECT_EQ(off ? 0 : 1, w.Backup.bBackup);
        EXPECT_EQ(off ? 0 : 1, w.Backup.bEncryptBackup);
        EXPECT_TRUE(g_backupBoxes.empty());
    }
}
