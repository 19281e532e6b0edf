// The General page in the task sheet, on the working record: what Finish
// does to the later sections, the optional pages that follow the sides and
// the direction, typed and dropped locations, and input that keeps the
// page.
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "13-settingsui.h"
#include "foundation/SafeText.h"
#include "foundation/XmlOut.h"
#include "platform/codepage.h"
#include "settingsui/PropertyPageGeneral.h"
#include "settingsui/PropertyPageMisc.h"
#include "settingsui/PropertyPageRename.h"
#include "settingsui/PropertyPageSchedule.h"
#include "settingsui/PropertyPageSpeedLimit.h"
#include "settingsui/TargetPicker.h"
#include "settingsui/TaskEdit.h"
#include "settingsui/TaskWizard.h"
#include "support/TempDir.h"
#include "tasks/GlobalSettings.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskOptionRules.h"
#include "tasks/TaskXml.h"
#include "tasks/Schedule.h"
#include "uikit/BitmapLabel.h"

namespace {

constexpr UINT kRunSteps = WM_APP + 9;

// A page running the test's steps once the sheet is open.
template <class Page>
class CStepPage : public Page {
public:
    template <class... Args>
    explicit CStepPage(Args... args) : Page(args...) {}
    BOOL OnInitDialog() override
    {
        const BOOL r = Page::OnInitDialog();
        ::PostMessageW(this->m_hWnd, kRunSteps, 0, 0);
        return r;
    }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == kRunSteps && steps) {
            auto run = std::move(steps);
            run();
            return TRUE;
        }
        return Page::OnWndMsg(message, wParam, lParam, result);
    }
    std::function<void()> steps;
};

class CStepGeneral : public CStepPage<CPropertyPageGeneral> {
public:
    CStepGeneral() : CStepPage<CPropertyPageGeneral>(IDD_PAGE_GENERAL, 0) {}
};

void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The sheet of the tests: General and stand-ins for the optional pages and
// Delete, in the sheet's order.
struct TestSheet {
    CTaskWizard sheet{IDS_TASK_WIZARD};
    CStepGeneral general;
    CPropertyPage encryption{IDD_PAGE_FILTER}, rename{IDD_PAGE_COPY}, del{IDD_PAGE_FILTER}, speed{IDD_PAGE_COPY};

    explicit TestSheet(bool wizard)
    {
        tagTASK_SHEET_CONTEXT& c = TaskSheet();
        const tagSYNC_ITEM& w = c.working;
        c.pEncryptionPage = &encryption;
        c.pRenamePage = &rename;
        c.pSpeedLimitPage = &speed;
        sheet.AddTaskPage(&general, true);
        sheet.AddTaskPage(&encryption, true);
        sheet.AddTaskPage(&rename, w.General.iDirection != DIRECTION_BOTH);
        sheet.AddTaskPage(&del, true);
        sheet.AddTaskPage(&speed, IsRemoteSideKindNoRaid(w.General.Side1.dwFileSys | w.General.Side2.dwFileSys));
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW | PSH_WIZARDHASFINISH;
        if (wizard) sheet.SetWizardMode();
        c.bNewTask = wizard;
    }
    HWND Window() const { return ::GetParent(general.m_hWnd); }
    // The pages the sheet shows, by the test's names.
    std::string Pages() const
    {
        std::string out;
        for (int i = 0; i < sheet.GetPageCount(); ++i) {
            const CPropertyPage* p = sheet.GetPage(i);
            out += p == &general ? "G" : p == &encryption ? "E" : p == &rename ? "R" : p == &del ? "D" : p == &speed ? "S" : "?";
        }
        return out;
    }
    void Click(int id) const
    {
        ::SendMessageW(general.m_hWnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(general.m_hWnd, id)));
        Pump();
    }
    void Direction(int direction) const
    {
        CheckRadioButton(general.m_hWnd, IDC_GENERAL_ONE_WAY, IDC_GENERAL_TWO_WAY, IDC_GENERAL_ONE_WAY + direction);
        Click(IDC_GENERAL_ONE_WAY + direction);
    }
    CDataEditor* Editor(int index) const
    {
        return static_cast<CDataEditor*>(CWnd::FromHandlePermanent(::GetDlgItem(general.m_hWnd, IDC_GENERAL_EDITOR1 + index)));
    }
    // A path typed into a side's editor, as its change notification tells the page.
    void TypeSide(int index, const std::u16string& text) const
    {
        CDataEditor* e = Editor(index);
        e->SetFieldText(2, text.c_str());
        NMDATAEDITOR n{};
        n.hdr.hwndFrom = e->GetSafeHwnd();
        n.hdr.idFrom = static_cast<UINT_PTR>(IDC_GENERAL_EDITOR1 + index);
        n.hdr.code = DEN_CHANGE;
        n.fieldIndex = e->FindFieldIndex(2);
        n.fieldId = 2;
        ::SendMessageW(general.m_hWnd, WM_NOTIFY, n.hdr.idFrom, reinterpret_cast<LPARAM>(&n));
        Pump();
    }
    // Finish: false when the page kept the sheet open.
    bool Finish() const
    {
        ::SendMessageW(Window(), WM_COMMAND, MAKEWPARAM(ID_WIZFINISH, BN_CLICKED), 0);
        Pump();
        return !::IsWindow(Window()) || !::IsWindowVisible(Window());
    }
    void Cancel() const { ::PostMessageW(Window(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }
    INT_PTR Run(std::function<void()> steps)
    {
        general.steps = std::move(steps);
        return sheet.DoModal();
    }
};

// Each section's element of the task XML, by name.
std::string Section(const tagSYNC_ITEM& t, const std::string& name)
{
    CXmlOut out;
    EXPECT_TRUE(WriteTaskOptionsXml(&t, &out, nullptr, 2));
    const std::string xml(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
    const size_t from = xml.find("<" + name + ">");
    const size_t to = xml.find("</" + name + ">");
    return from == std::string::npos || to == std::string::npos ? "" : xml.substr(from, to - from);
}

const char* const kLaterSections[] = {"Backup", "ExcludeInclude", "Filter", "CopyOptions", "VSS", "Encryption",
                                      "Rename", "Delete", "Schedule", "BandwidthLimit", "Log", "Application"};

// Values no page would give by default.
void Scribble(tagSYNC_ITEM& t)
{
    t.Backup.iMaxPreservingDays = 7;
    t.ExcludeInclude.bFirstLevelFolderOnly = 1;
    t.Filter.wPastDays = 77;
    t.CopyOptions.iNumOfThread = 3;
    t.Delete.iOldDays = 5;
    t.Delete.DeleteMode = DELETE_NOTHING;
    t.Schedule.ScheduleMode = SCHEDULE_TIMED;
    SafeCopyW(t.Application.szApp1, u"/usr/bin/true", 260);
}

struct Folders {
    TempDir dir;
    std::string one = dir.Join("one"), two = dir.Join("two");
    Folders()
    {
        std::filesystem::create_directories(one);
        std::filesystem::create_directories(two);
    }
};

void StartRecord(const Folders& f, int direction = DIRECTION_1_TO_2)
{
    ResetTaskSheet();
    tagSYNC_ITEM& w = TaskSheet().working;
    w.General.dwTaskID = 5;
    w.General.iDirection = direction;
    SafeCopyW(w.General.Side1.szFolder, WideFromUtf8(f.one).c_str(), kSideFolderSize);
    SafeCopyW(w.General.Side2.szFolder, WideFromUtf8(f.two).c_str(), kSideFolderSize);
}

}   // namespace

TEST(GeneralPage, FinishInTheWizardResetsEveryLaterSectionAndInTheSheetNone)
{
    Folders f;
    for (const bool wizard : {true, false}) {
        SCOPED_TRACE(wizard ? "new-task wizard" : "properties sheet");
        StartRecord(f);
        Scribble(TaskSheet().working);
        tagSYNC_ITEM before;
        CopySyncItem(&before, &TaskSheet().working);
        TestSheet s(wizard);
        const INT_PTR result = s.Run([&] {
            if (wizard) s.Finish();
            else ::SendMessageW(s.Window(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        });
        ASSERT_EQ(wizard ? ID_WIZFINISH : IDOK, result);
        const tagSYNC_ITEM& w = TaskSheet().working;
        // The reference: a fresh record with these sides, reset and fitted.
        tagSYNC_ITEM reference;
        reference.General.iDirection = w.General.iDirection;
        reference.General.Side1 = w.General.Side1;
        reference.General.Side2 = w.General.Side2;
        AdjustTaskOptions(&reference, 0, -1, true);
        for (const char* name : kLaterSections) {
            SCOPED_TRACE(name);
            if (wizard) EXPECT_EQ(Section(reference, name), Section(w, name));
            else EXPECT_EQ(Section(before, name), Section(w, name));   // byte for byte
        }
        EXPECT_EQ(wizard ? 60u : 7u, w.Backup.iMaxPreservingDays);
        EXPECT_EQ(wizard ? DELETE_MIRROR : DELETE_NOTHING, w.Delete.DeleteMode);
    }
}

TEST(GeneralPage, OptionalPagesFollowTheDirectionAndTheSides)
{
    Folders f;
    StartRecord(f, DIRECTION_BOTH);
    tagSYNC_ITEM& w = TaskSheet().working;
    w.CopyOptions.iNumOfThread = 0;
    w.CopyOptions.iVerification = 0;
    const std::u16string password(63, u'p');
    SafeCopyW(w.Encryption.szCryptPassword, password.c_str(), 64);
    TestSheet s(true);
    std::string twoWay, oneWay, backToTwoWay, afterFtp;
    s.Run([&] {
        twoWay = s.Pages();
        s.Direction(DIRECTION_1_TO_2);
        oneWay = s.Pages();
        s.Direction(DIRECTION_BOTH);
        backToTwoWay = s.Pages();
        // The picker hands back an FTP folder for Folder2.
        tagPICKER_ANSWER ftp;
        ftp.kind = SIDE_FTP;
        ftp.location = u"ftp://host/pub";
        ftp.bag.SetString("szServer", u"host");
        ftp.bag.SetInt("iPort", 21);
        QueuePickerAnswer(ftp);
        s.Click(IDC_GENERAL_BROWSE2);
        afterFtp = s.Pages();
        s.Cancel();
    });
    EXPECT_EQ("GED", twoWay);
    EXPECT_EQ("GERD", oneWay) << "Rename goes between Encryption and Delete";
    EXPECT_EQ("GED", backToTwoWay);
    EXPECT_EQ("GEDS", afterFtp);
    EXPECT_EQ(SIDE_FTP, w.General.Side2.dwFileSys);
    EXPECT_EQ("ftp://host/pub/", Utf8FromWide(w.General.Side2.szFolder));
    EXPECT_EQ(8, w.CopyOptions.iNumOfThread);
    EXPECT_EQ(1, w.CopyOptions.iVerification);
    // The picker got the whole name-encryption password (not cut to 32).
    EXPECT_EQ(password, LastPickerRequest().namePassword);
}

TEST(GeneralPage, TypedFtpAddressMakesAnFtpSideAndOpensThePickerUnlessItIsTheSameLocation)
{
    Folders f;
    StartRecord(f);
    tagSYNC_ITEM& w = TaskSheet().working;
    w.General.szTaskName[0] = 0;   // the name follows the sides
    TestSheet s(true);
    int pickersAfterNew = 0, pickersAfterSame = 0;
    std::string pagesAfterNew;
    tagSYNC_SIDE side;
    s.Run([&] {
        const int before = LastPickerRequest().count;
        QueuePickerAnswer(tagPICKER_ANSWER{0});   // the user cancels the picker
        s.TypeSide(1, u"ftp://ann:secret@host:2121/a/b");
        pickersAfterNew = LastPickerRequest().count - before;
        pagesAfterNew = s.Pages();
        side = w.General.Side2;
        // The same host below the side's root: no picker.
        w.General.Side2.Property.SetString("strRootDir", u"/a/");
        s.TypeSide(1, u"ftp://host/a/b/c");
        pickersAfterSame = LastPickerRequest().count - before;
        s.Cancel();
    });
    EXPECT_EQ(SIDE_FTP, side.dwFileSys);
    EXPECT_EQ("/", Utf8FromWide(side.szFolder));
    EXPECT_EQ("host", Utf8FromWide(side.Property.GetString("szServer")));
    EXPECT_EQ(2121, side.Property.GetInt("iPort"));
    EXPECT_EQ("ann", Utf8FromWide(side.Property.GetString("szUser")));
    EXPECT_EQ(1, side.Property.GetInt("SetByURL"));
    EXPECT_EQ(1, pickersAfterNew);
    EXPECT_EQ(1, pickersAfterSame) << "the same location opened the picker again";
    EXPECT_EQ("GERDS", pagesAfterNew);
}

TEST(GeneralPage, InputThatKeepsThePage)
{
    Folders f;
    CTaskMngr tasks;
    auto* other = new tagSYNC_ITEM;
    other->General.dwTaskID = 5;
    CSyncGroup::InsertTask(tasks.GetDefaultGroup(1), other, -1);
    StartRecord(f);
    TaskSheet().pTasks = &tasks;
    tagSYNC_ITEM& w = TaskSheet().working;
    TestSheet s(true);
    bool stayedOnId = false, stayedOnEmpty = false;
    int focusAfterEmpty = 0;
    std::string idShown;
    const INT_PTR result = s.Run([&] {
        // Another task has id 5: the next free one is put in and the page stays.
        stayedOnId = !s.Finish();
        WCHAR text[16] = {};
        GetDlgItemTextW(s.general.m_hWnd, IDC_GENERAL_TASK_ID, text, 16);
        idShown = Utf8FromWide(text);
        // An empty side: the page stays with the focus in that side's editor, no box.
        s.Editor(1)->SetFieldText(2, u"");
        stayedOnEmpty = !s.Finish();
        focusAfterEmpty = ::GetDlgCtrlID(::GetFocus());
        s.Editor(1)->SetFieldText(2, WideFromUtf8(f.two).c_str());
        s.Finish();
    });
    EXPECT_TRUE(stayedOnId);
    EXPECT_EQ("6", idShown);
    EXPECT_TRUE(stayedOnEmpty);
    EXPECT_EQ(IDC_GENERAL_EDITOR2, focusAfterEmpty);
    EXPECT_EQ(ID_WIZFINISH, result);
    EXPECT_EQ(6u, w.General.dwTaskID);
}

namespace {

bool DropOn(HWND window, const std::string& path)
{
    QWidget* on = uitest::WidgetOf(window);
    if (!on) return false;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &drop);
    Pump();
    return drop.isAccepted();
}

}   // namespace

TEST(GeneralPage, DroppedZipMakesAZipSideAndATextFileNothing)
{
    Folders f;
    const std::string zip = f.dir.Join("Photos.ZIP"), text = f.dir.Join("notes.txt");
    std::ofstream(zip) << "PK";
    std::ofstream(text) << "notes";
    StartRecord(f);
    tagSYNC_ITEM& w = TaskSheet().working;
    TestSheet s(true);
    DWORD kindAfterText = 99;
    std::u16string folderAfterText;
    s.Run([&] {
        DropOn(s.Editor(0)->GetSafeHwnd(), text);
        kindAfterText = w.General.Side1.dwFileSys;
        folderAfterText = w.General.Side1.szFolder;
        DropOn(s.Editor(0)->GetSafeHwnd(), zip);
        s.Cancel();
    });
    EXPECT_EQ(SIDE_LOCAL, kindAfterText);
    EXPECT_EQ(f.one, Utf8FromWide(folderAfterText));
    EXPECT_EQ(SIDE_ZIP, w.General.Side1.dwFileSys);
    EXPECT_EQ(zip, Utf8FromWide(w.General.Side1.szFolder));
    ASSERT_NE(nullptr, w.General.Side1.Property.GetString("szZipFile"));
    EXPECT_EQ(zip, Utf8FromWide(w.General.Side1.Property.GetString("szZipFile")));
    EXPECT_EQ(s.sheet.GetPageIndex(&s.encryption), -1) << "a zip side has no Encryption page";
}

TEST(GeneralPage, NoEncryptClearsTheEncryptionMode)
{
    Folders f;
    StartRecord(f);
    TaskSheet().working.Encryption.dwEncryptOpt = 1;
    GlobalSettings().dwNoEncrypt = 1;
    // The sheet of Add Task, cancelled as soon as it shows.
    SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
        if (HWND sheet = FindWindowW(nullptr, u"Add Synchronization Folder")) {
            KillTimer(nullptr, id);
            PostMessageW(sheet, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
    });
    EXPECT_FALSE(RunTaskSheet(nullptr, true));
    GlobalSettings().dwNoEncrypt = 0;
    EXPECT_EQ(ENCRYPT_NONE, TaskSheet().working.Encryption.dwEncryptOpt);
}

#include "settingsui/PropertyPageApp.h"

TEST(TaskSheet, FinishOnTheApplicationPageOfATaskChangesNoOtherSection)
{
    Folders f;
    StartRecord(f);
    Scribble(TaskSheet().working);
    tagSYNC_ITEM before;
    CopySyncItem(&before, &TaskSheet().working);
    CTaskWizard sheet(IDS_TASK_PROPERTIES);
    CStepGeneral general;
    CPropertyPageApp app;
    sheet.AddTaskPage(&general, true);
    sheet.AddTaskPage(&app, true);
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW | PSH_WIZARDHASFINISH;
    sheet.SetWizardMode();
    TaskSheet().bNewTask = false;
    bool onApp = false;
    general.steps = [&] {
        const HWND w = ::GetParent(general.m_hWnd);
        ::SendMessageW(w, PSM_SETCURSEL, 1, 0);
        onApp = sheet.GetActivePage() == &app;
        ::SendMessageW(w, WM_COMMAND, MAKEWPARAM(ID_WIZFINISH, BN_CLICKED), 0);
    };
    ASSERT_EQ(ID_WIZFINISH, sheet.DoModal());
    EXPECT_TRUE(onApp);
    for (const char* name : kLaterSections) {
        if (std::string(name) == "Application") continue;
        EXPECT_EQ(Section(before, name), Section(TaskSheet().working, name)) << name;
    }
    EXPECT_EQ("/usr/bin/true", Utf8FromWide(TaskSheet().working.Application.szApp1));
}

namespace {

std::u16string SpeedTestText(HWND page, int id)
{
    WCHAR text[32] = {};
    ::GetDlgItemTextW(page, id, text, 32);
    return text;
}

}   // namespace

TEST(SpeedLimitPage, ProposalTypingClampAndSwitchOffOnTheRealPage)
{
    ResetTaskSheet();
    tagSYNC_ITEM& w = TaskSheet().working;
    w.General.Side2.dwFileSys = SIDE_FTP;
    w.BandwidthLimit.bLimitSpeed = 0;
    w.BandwidthLimit.lMaxKbLimit0 = 0;
    w.BandwidthLimit.lMaxKbLimit1 = 0;
    w.BandwidthLimit.wPercentLimits1[10] = 4321;
    CTaskWizard sheet(IDS_TASK_PROPERTIES);
    CStepPage<CPropertyPageSpeedLimit> speed;
    sheet.AddTaskPage(&speed, true);
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
    TaskSheet().bNewTask = false;
    bool editsOffAtFirst = false, editsOnAfter = false;
    std::u16string proposed[2], typed, afterOff;
    speed.steps = [&] {
        const HWND page = speed.m_hWnd;
        editsOffAtFirst = !::IsWindowEnabled(::GetDlgItem(page, IDC_SPEED_UPLOAD));
        const auto click = [&] {
            const HWND box = ::GetDlgItem(page, IDC_SPEED_ON);
            ::SendMessageW(box, BM_SETCHECK, ::SendMessageW(box, BM_GETCHECK, 0, 0) ? BST_UNCHECKED : BST_CHECKED, 0);
            ::SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_SPEED_ON, BN_CLICKED), reinterpret_cast<LPARAM>(box));
            Pump();
        };
        click();
        editsOnAfter = ::IsWindowEnabled(::GetDlgItem(page, IDC_SPEED_UPLOAD)) != 0;
        proposed[0] = SpeedTestText(page, IDC_SPEED_UPLOAD);
        proposed[1] = SpeedTestText(page, IDC_SPEED_DOWNLOAD);
        ::SetDlgItemTextW(page, IDC_SPEED_UPLOAD, u"-5");
        Pump();
        typed = SpeedTestText(page, IDC_SPEED_UPLOAD);
        ::SetDlgItemTextW(page, IDC_SPEED_UPLOAD, u"300");
        click();   // off again: the limits stay
        afterOff = SpeedTestText(page, IDC_SPEED_UPLOAD);
        ::SendMessageW(::GetParent(page), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    };
    ASSERT_EQ(IDOK, sheet.DoModal());
    EXPECT_TRUE(editsOffAtFirst);
    EXPECT_TRUE(editsOnAfter);
    EXPECT_EQ(u"256", proposed[0]);
    EXPECT_EQ(u"1024", proposed[1]);
    EXPECT_EQ(u"-1", typed) << "below -1 turns into -1 while typing";
    EXPECT_EQ(u"300", afterOff);
    EXPECT_EQ(0u, w.BandwidthLimit.bLimitSpeed);
    EXPECT_EQ(300, w.BandwidthLimit.lMaxKbLimit0);
    EXPECT_EQ(1024, w.BandwidthLimit.lMaxKbLimit1);
    EXPECT_EQ(4321, w.BandwidthLimit.wPercentLimits1[10]) << "the weekly table is kept";
}

namespace {

// One of the later pages alone in the properties sheet, its steps run once
// it is open; OK pressed by the steps.
template <class Page>
struct LonePageSheet {
    CTaskWizard sheet{IDS_TASK_PROPERTIES};
    CStepPage<Page> page;
    LonePageSheet()
    {
        sheet.AddTaskPage(&page, true);
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
        TaskSheet().bNewTask = false;
    }
    HWND Item(int id) const { return ::GetDlgItem(page.m_hWnd, id); }
    std::u16string Text(int id) const { return SpeedTestText(page.m_hWnd, id); }
    void SetText(int id, const char16_t* text) const { ::SetDlgItemTextW(page.m_hWnd, id, text); }
    bool Checked(int id) const { return ::SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    // A box or radio clicked as the user does: its new state, then the click.
    void Click(int id, int state = -1) const
    {
        if (state < 0) state = Checked(id) ? BST_UNCHECKED : BST_CHECKED;
        ::SendMessageW(Item(id), BM_SETCHECK, static_cast<WPARAM>(state), 0);
        ::SendMessageW(page.m_hWnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(id)));
        Pump();
    }
    // OK: false when the page kept the sheet open.
    bool Ok() const
    {
        const HWND window = ::GetParent(page.m_hWnd);
        ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        Pump();
        return !::IsWindow(window) || !::IsWindowVisible(window);
    }
    void Cancel() const { ::PostMessageW(::GetParent(page.m_hWnd), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }
};

SYSTEMTIME g_pageTestNow;

}   // namespace

TEST(SchedulePage, DesignatedScheduleOnceProposalAndTheNumberClampsOnTheRealPage)
{
    ResetTaskSheet();
    tagSYNC_ITEM& w = TaskSheet().working;
    w.Schedule.ScheduleMode = SCHEDULE_AT_PROGRAM_START | SCHEDULE_ON_DEVICE;
    w.Schedule.wType = 0;
    g_pageTestNow = SYSTEMTIME{2026, 3, 0, 14, 10, 54, 0, 0};
    SetScheduleClock([](SYSTEMTIME* now) { *now = g_pageTestNow; });
    struct Restore {
        ~Restore() { SetScheduleClock(nullptr); }
    } restore;
    LonePageSheet<CPropertyPageSchedule> s;
    tagSYNC_SCHEDULE designated{}, once{};
    bool startBoxesCleared = false, delayKept = false, minutesKept = false;
    std::u16string delayShown, minutesShown;
    s.page.steps = [&] {
        s.Click(IDC_SCHED_TIMED);
        designated = w.Schedule;
        startBoxesCleared = !s.Checked(IDC_SCHED_PROGRAM_START) && !s.Checked(IDC_SCHED_DEVICE);
        s.Click(IDC_SCHED_ONCE, BST_CHECKED);
        ::CheckRadioButton(s.page.m_hWnd, IDC_SCHED_ONCE, IDC_SCHED_MINUTELY, IDC_SCHED_ONCE);
        once = w.Schedule;
        s.SetText(IDC_SCHED_DELAY, u"70000");
        delayKept = !s.Ok();
        delayShown = s.Text(IDC_SCHED_DELAY);
        ::CheckRadioButton(s.page.m_hWnd, IDC_SCHED_ONCE, IDC_SCHED_MINUTELY, IDC_SCHED_MINUTELY);
        s.Click(IDC_SCHED_MINUTELY, BST_CHECKED);
        s.SetText(IDC_SCHED_MINUTES, u"0");
        minutesKept = !s.Ok();
        minutesShown = s.Text(IDC_SCHED_MINUTES);
        if (!s.Ok()) s.Cancel();
    };
    ASSERT_EQ(IDOK, s.sheet.DoModal());
    EXPECT_EQ(SCHEDULE_TIMED, designated.ScheduleMode) << "the default schedule clears the other start flags";
    EXPECT_EQ(SCHEDULE_WEEKLY, designated.wType);
    EXPECT_EQ(127, designated.EveryDay.wDay);
    EXPECT_EQ(20, designated.wHourB);
    EXPECT_EQ(0, designated.wMinB);
    EXPECT_EQ(600, designated.wMinInterval);
    EXPECT_TRUE(startBoxesCleared);
    EXPECT_EQ(SCHEDULE_ONCE, once.wType);
    EXPECT_EQ(10, once.wHourB);
    EXPECT_EQ(55, once.wMinB);
    EXPECT_EQ(240, once.wMinInterval);
    EXPECT_EQ(14, once.Once.wDay);
    EXPECT_EQ(2, once.Once.wMonth) << "months from 0";
    EXPECT_TRUE(delayKept) << "70000 is 4464 as 16 bits, above 3600";
    EXPECT_EQ(u"3600", delayShown);
    EXPECT_TRUE(minutesKept);
    EXPECT_EQ(u"1", minutesShown);
    EXPECT_EQ(3600, w.Schedule.wStartDelay);
    EXPECT_EQ(SCHEDULE_EVERY_MINUTES, w.Schedule.wType);
    EXPECT_EQ(1, w.Schedule.EveryMinutes.wMinutes);
}

TEST(SchedulePage, NoServiceTaskForAFolderWithAPercentSignOrAPasswordNotRemembered)
{
    for (int c = 0; c < 2; ++c) {
        ResetTaskSheet();
        tagSYNC_ITEM& w = TaskSheet().working;
        w.bServiceTask = 1;
        if (c == 0) {
            SafeCopyW(w.General.Side1.szFolder, u"/home/ann/%USER%/", kSideFolderSize);
        } else {
            w.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
            w.Encryption.bRememberPassword = 0;
        }
        LonePageSheet<CPropertyPageSchedule> s;
        bool enabled = true, checked = true;
        s.page.steps = [&] {
            enabled = ::IsWindowEnabled(s.Item(IDC_SCHED_SERVICE)) != 0;
            checked = s.Checked(IDC_SCHED_SERVICE);
            s.Ok();
        };
        ASSERT_EQ(IDOK, s.sheet.DoModal());
        EXPECT_FALSE(enabled) << c;
        EXPECT_FALSE(checked) << c;
        EXPECT_EQ(0, w.bServiceTask) << c;
    }
}

TEST(MiscPage, GoogleDriveQuietPeriodAndTheThresholdOnTheRealPage)
{
    ResetTaskSheet();
    tagSYNC_ITEM& w = TaskSheet().working;
    w.General.Side2.dwFileSys = SIDE_GOOGLE_DRIVE;
    w.Schedule.ScheduleMode = SCHEDULE_REALTIME | SCHEDULE_AT_PROGRAM_START;
    w.Misc.MonitorSyncIdle = 300;
    w.Misc.MonitorSyncCycle = 90000;
    w.Misc.MonitorMail = 600;
    std::u16string idleShown, cycleShown, corrected, percentAgain;
    bool kept = false;
    {
        LonePageSheet<CPropertyPageMisc> s;
        s.page.steps = [&] {
            idleShown = s.Text(IDC_MISC_IDLE);
            cycleShown = s.Text(IDC_MISC_CYCLE);
            s.Click(IDC_MISC_THRESHOLD, BST_CHECKED);
            s.SetText(IDC_MISC_PERCENT, u"250");
            s.SetText(IDC_MISC_IDLE, u"5");
            ::SendMessageW(s.Item(IDC_MISC_IDLE_UNIT), CB_SETCURSEL, 0, 0);   // seconds
            kept = !s.Ok();
            corrected = s.Text(IDC_MISC_IDLE);
            if (!s.Ok()) s.Cancel();
        };
        ASSERT_EQ(IDOK, s.sheet.DoModal());
    }
    EXPECT_EQ(u"5", idleShown) << "300 s shown as 5 minutes";
    EXPECT_EQ(u"1", cycleShown) << "90000 s shown as 1 day";
    EXPECT_TRUE(kept);
    EXPECT_EQ(u"6", corrected) << "a Google Drive side's least quiet period";
    EXPECT_EQ(6u, w.Misc.MonitorSyncIdle);
    EXPECT_EQ(86400u, w.Misc.MonitorSyncCycle) << "the day shown is what is saved";
    EXPECT_EQ(100u, w.Misc.uPercentThreshhold);
    {
        LonePageSheet<CPropertyPageMisc> s;
        s.page.steps = [&] {
            percentAgain = s.Text(IDC_MISC_PERCENT);
            s.Ok();
        };
        ASSERT_EQ(IDOK, s.sheet.DoModal());
    }
    EXPECT_EQ(u"100", percentAgain);
}

TEST(RenamePage, TwoWayTaskDisablesTheListAndASingleFolderClearsTheDeleteMode)
{
    ResetTaskSheet();
    tagSYNC_ITEM& w = TaskSheet().working;
    w.General.iDirection = DIRECTION_BOTH;
    w.Rename.bAttachNumber = 1;
    {
        LonePageSheet<CPropertyPageRename> s;
        bool listEnabled = true, attachChecked = true;
        s.page.steps = [&] {
            listEnabled = ::IsWindowEnabled(s.Item(IDC_RENAME_LIST)) != 0;
            attachChecked = s.Checked(IDC_RENAME_ATTACH_NUMBER);
            s.Ok();
        };
        ASSERT_EQ(IDOK, s.sheet.DoModal());
        EXPECT_FALSE(listEnabled);
        EXPECT_FALSE(attachChecked);
        EXPECT_EQ(0u, w.Rename.bAttachNumber);
    }
    w.General.iDirection = DIRECTION_1_TO_2;
    w.Delete.DeleteMode = DELETE_MIRROR;
    {
        LonePageSheet<CPropertyPageRename> s;
        s.page.steps = [&] {
            s.Click(IDC_RENAME_SINGLE_FOLDER, BST_CHECKED);
            s.Ok();
        };
        ASSERT_EQ(IDOK, s.sheet.DoModal());
    }
    EXPECT_EQ(1u, w.Rename.bCopyToSameDirectory);
    EXPECT_EQ(DELETE_NOTHING, w.Delete.DeleteMode);
}

namespace {
std::vector<DWORD> g_helpContexts;
}

// F1 on any control of the page, or the help command, asks the program's
// help opener for the page's context.
TEST(GeneralPage, HelpAsksForThePagesContext)
{
    Folders f;
    StartRecord(f);
    g_helpContexts.clear();
    SetBitmapLabelHelpOpener([](HWND, DWORD context) { g_helpContexts.push_back(context); });
    TestSheet s(true);
    std::vector<int> focused;
    s.Run([&] {
        for (int id : {IDC_GENERAL_BROWSE1, IDC_GENERAL_TASK_ID}) {
            const HWND control = ::GetDlgItem(s.general.m_hWnd, id);
            ::SetFocus(control);
            focused.push_back(::GetDlgCtrlID(::GetFocus()));
            ::SendMessageW(::GetFocus(), WM_KEYDOWN, VK_F1, 0);
            Pump();
        }
        ::SendMessageW(s.general.m_hWnd, WM_COMMAND, MAKEWPARAM(57670, BN_CLICKED), 0);
        s.Cancel();
    });
    SetBitmapLabelHelpOpener(nullptr);
    EXPECT_EQ((std::vector<int>{IDC_GENERAL_BROWSE1, IDC_GENERAL_TASK_ID}), focused);
    EXPECT_EQ((std::vector<DWORD>{0x20100, 0x20100, 0x20100}), g_helpContexts);
}
