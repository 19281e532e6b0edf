// What every task page shares: the base class, the one task sheet context
// (the working record all pages edit, the new-task flag, the edited task,
// the sheet and its optional pages), the side-kind masks, the wizard
// buttons a page posts and the path edits that take dropped files.
#pragma once

#include <string>

#include "platform/afxdlgs.h"
#include "platform/prsht.h"
#include "platform/shellapi.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

class CTaskWizard;
class CTaskMngr;

// The pages' "remote side" is IsRemoteSideKindNoRaid (0x3efbd9), their
// "local side" IsLocalOrShareSideKind (tasks/SideKinds.h); the remote
// sides that have a Misc page:
constexpr DWORD kRemoteSideWithMiscMask = 0x1cdbd9;

// The index in AdjustTaskOptions' order of the first section after a page's own.
constexpr int kFinishIndexGeneral = 0;
constexpr int kFinishIndexBackup = 1;
constexpr int kFinishIndexExclusion = 2;
constexpr int kFinishIndexFilter = 3;
constexpr int kFinishIndexCopy = 4;
constexpr int kFinishIndexVss = 5;
constexpr int kFinishIndexEncryption = 6;
constexpr int kFinishIndexRename = 7;
constexpr int kFinishIndexDelete = 8;
constexpr int kFinishIndexSchedule = 9;
constexpr int kFinishIndexSpeedLimit = 10;
constexpr int kFinishIndexLog = 11;
constexpr int kFinishIndexApplication = 12;
constexpr int kFinishIndexNone = -1;

// A page's number edit read as an unsigned decimal (-1 for any other
// text), and a number as the edit shows it.
long long PageUnsignedNumber(const std::u16string& text);
std::u16string PageNumberText(long long n);

// A child window's rectangle in its parent's client coordinates (where a
// control made in place of a template's placeholder goes).
RECT ChildRectInParent(HWND child);

// The one task sheet of the program (one at a time).
struct tagTASK_SHEET_CONTEXT {
    tagSYNC_ITEM working;                 // every page edits its section here
    bool bNewTask = false;                // the new-task wizard
    tagSYNC_ITEM* pEditedTask = nullptr;  // null for a new task
    CTaskMngr* pTasks = nullptr;          // the tasks whose ids a new id must avoid
    CTaskWizard* pSheet = nullptr;
    CPropertyPage* pVssPage = nullptr;
    CPropertyPage* pEncryptionPage = nullptr;
    CPropertyPage* pRenamePage = nullptr;
    CPropertyPage* pSpeedLimitPage = nullptr;
    CPropertyPage* pMiscPage = nullptr;
    bool bFinished = false;               // the pages' Finish flag
    COLORREF pageBackground = 0;
};
tagTASK_SHEET_CONTEXT& TaskSheet();
// A fresh context for the next sheet: the working record back to its defaults.
void ResetTaskSheet();

class CMyPropertyPage : public CPropertyPage {
public:
    // captionId 0: the template's caption.
    CMyPropertyPage(UINT templateId, UINT captionId = 0);
    ~CMyPropertyPage() override;

    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    // F1 (WM_HELP) and the help command open the program's help at the
    // page's context; without a help file the program says so and logs it.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

protected:
    // The page's help context; 0: none (F1 goes on to the sheet).
    virtual DWORD HelpContext() const { return 0; }
    // The wizard flag of the sheet the page is in.
    bool InWizard() const;
    // Posted, so a page made active by code gets them after its activation.
    void PostWizardButtons(DWORD buttons) const;
    // The standard leave, Back, Next and Finish rules over a page's save
    // routine and Finish index.
    BOOL LeaveWithSave(bool saved);
    BOOL FinishWithSave(bool saved, int finishIndex);
    // WM_DROPFILES: the first dropped path into the path edit under the
    // point when it is one of edits (ids, count); 0 taken, 1 not taken.
    LRESULT DropIntoPathEdit(HDROP drop, const int* edits, int count);
    // ">>" buttons drawn as plain push buttons (the owner-draw bits cleared).
    void PlainBrowseButtons(const int* ids, int count);
    // The page's controls by id.
    bool Checked(int id) const;
    void SetChecked(int id, bool on);
    void EnableItem(int id, bool on);
    void ShowItem(int id, bool on);
    std::u16string ItemText(int id, int size = 260) const;
    void SetItemText(int id, const std::u16string& text);
    // The focus to an edit with its whole text selected.
    void FocusEdit(int id);
};
