/*
 * Takes a parsed command line through wizard, run and remembering of settings. PrepareDecryptTask
 * builds the record, EditShellEncryptionSettings lets the wizard edit a working copy of it, and
 * FinishDecryptTask makes the accepted copy ready for the queue. The run window may send the user
 * back, which starts another round on the same record. What was added for one run has to be taken
 * out again before the next round or before saving.
 */
#include "decrypt/DecryptRunFlow.h"

#include <string.h>

#include <memory>

#include "13-settingsui.h"
#include "decrypt/PropertyPageShellEncryption.h"
#include "engine/SyncMngr.h"
#include "filesys/CryptFileName.h"
#include "foundation/FileUtils.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "platform/afxwin.h"
#include "platform/files.h"
#include "settingsui/MyPropertyPage.h"
#include "settingsui/PropertyPageFilter.h"
#include "settingsui/TaskWizard.h"
#include "tasks/ShellCryptSettings.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskOptionRules.h"
#include "views/DlgSyncFileView.h"

namespace {

void DecryptSetBase(tagSYNC_ITEM* task, const tagDECRYPT_ITEMS& items)
{
    SafeCopyW(task->General.Side1.szFolder, items.base.c_str(), kSideFolderSize);
}

// The folder or one above it holds names in either encrypted form.
bool DecryptFolderHasEncryptedNames(std::u16string folder)
{
    while (folder.size() > 1) {
        // Any entry, file or folder, stored under an encrypted name.
        WIN32_FIND_DATAW d{};
        HANDLE find = FindFirstFileW((folder + u"*").c_str(), &d);
        if (find != INVALID_HANDLE_VALUE) {
            bool found = false;
            do found = CCryptFileName::IsEncryptedName(d.cFileName, 2) != 0;
            while (!found && FindNextFileW(find, &d));
            FindClose(find);
            if (found) return true;
        }
        while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
        const size_t cut = folder.find_last_of(u'/');
        if (cut == std::u16string::npos || cut == 0) break;
        folder.resize(cut + 1);
    }
    return false;
}

}   // namespace

void FinishDecryptTask(tagSYNC_ITEM* task, const tagDECRYPT_ITEMS& items)
{
    tagSYNC_ENCRYPTION& e = task->Encryption;
    // The folders are searched only when decrypting in place with name encryption not already set.
    if (e.dwEncryptOpt == DECRYPT_IN_PLACE && !e.bEncryptName && DecryptFolderHasEncryptedNames(items.base))
        e.bEncryptName = 1;
    // Has to follow the search above, which may just have set bEncryptName.
    if (e.dwEncryptOpt) e.iEncryptDecryptOnce = e.bEncryptName ? 1 : 2;
    if (task->General.iDirection == DIRECTION_BOTH) task->Rename.SetDefaults();
    // Set again because the wizard page can replace the item list after PrepareDecryptTask stored
    // its base.
    DecryptSetBase(task, items);
    task->bShellTask = 1;
    task->iTaskKind = TASK_KIND_SHELL_ENCRYPT;
    task->iRunDirection = task->General.iDirection;
    // No programs around the run, no retries, no task log.
    task->Application = tagSYNC_APPLICATION{};
    task->CopyOptions.iRetryCount = 0;
    task->Log.bLog = 0;
    // The selected items, each taken whole, and nothing else of the folder.
    if (!items.names.empty()) {
        tagSYNC_EXCLUDEINCLUDE& x = task->ExcludeInclude;
        // The catch-all goes in before the names, and the names from last to first: for "a" and
        // "b" the calls are "*", "b", "a".
        x.AddItem(u"*", 0, 0, 1);
        for (auto name = items.names.rbegin(); name != items.names.rend(); ++name) {
            // The rules' wildcards ('*', '?', '#' a digit) have no escape:
            // such a character of a name matches itself as '?'.
            std::u16string rule = *name;
            for (char16_t& c : rule)
                if (c == u'*' || c == u'#') c = u'?';
            // The disk is asked about the real name, not the rule: "a#1" has become "a?1" in the
            // rule, and no such entry need exist.
            x.AddItem(rule.c_str(), PathKind((items.base + *name).c_str()) == 2 ? 1 : 0, 1, 1);
        }
    }
}

tagSYNC_ITEM* PrepareDecryptTask(const tagDECRYPT_COMMAND_LINE& line, tagDECRYPT_ITEMS* items)
{
    if (!SplitDecryptItems(line.items, items)) return nullptr;   // a base folder too long
    if (line.mode > 1) return nullptr;
    // Without a base folder there is nothing to look remembered settings up by, so the wizard
    // starts on a fresh record.
    tagSYNC_ITEM* task = items->base.empty() ? new tagSYNC_ITEM : LoadShellCryptSettings(items->base.c_str());
    if (!task) return nullptr;
    DecryptSetBase(task, *items);
    bool files = false;
    for (const std::u16string& name : items->names)
        if (PathKind((items->base + name).c_str()) == 1) {
            files = true;
            break;
        }
    task->bShellTask = 1;
    task->iTaskKind = TASK_KIND_SHELL_ENCRYPT;
    // The command line decides here, whatever the remembered record held.
    task->Encryption.dwEncryptOpt = line.mode == 1 ? ENCRYPT_IN_PLACE : DECRYPT_IN_PLACE;
    // A remembered target does not carry over; the user names one in the wizard or leaves it
    // empty.
    memset(task->General.Side2.szFolder, 0, sizeof task->General.Side2.szFolder);
    if (files) SafeCopyW(task->Filter.szTypes, u"*.*", 520);
    return task;
}

int EditShellEncryptionSettings(const tagDECRYPT_COMMAND_LINE& line)
{
    tagDECRYPT_ITEMS items;
    std::unique_ptr<tagSYNC_ITEM> task(PrepareDecryptTask(line, &items));
    if (!task) {
        AppLogWrite(u"Decrypt tool: nothing to show for this command line.");
        return 0;
    }
    std::u16string list = line.items;   // the page may replace it
    CSyncMngr queue;
    queue.SetFileViewOpener(OpenTaskFileView);
    int shown = 0;
    // "Backward to wizard" in the run window: the wizard again at its last
    // page, the password as it was before the run.
    static bool s_backward;
    // The lambda captures nothing and reaches the flag only because it is static. The flag
    // therefore outlives a call and is cleared before each run.
    SetFileViewBackwardHook([](tagSYNC_ITEM*) { s_backward = true; });
    bool backward = false;
    WCHAR savedPassword[64] = {};
    for (;;) {
        ResetTaskSheet();
        tagTASK_SHEET_CONTEXT& c = TaskSheet();
        // The wizard edits this copy, so cancelling leaves the task's record as it was.
        CopySyncItem(&c.working, task.get());
        tagSYNC_ITEM& w = c.working;
        if (backward) memcpy(w.Encryption.szCryptPassword, savedPassword, sizeof savedPassword);
        w.Application = tagSYNC_APPLICATION{};
        w.CopyOptions.iRetryCount = 0;
        w.Log.bLog = 0;
        w.Log.iMaxLogDays = 7;
        w.Log.bSaveLogFile = 0;
        w.Log.iMaxPreservingDays = 7;
        c.bNewTask = true;
        CTaskWizard sheet(IDS_TASK_PROPERTIES);
        CPropertyPageShellEncryption first(line.mode == 1, &list);
        CPropertyPageFilter filter(IDD_PAGE_FILTER);
        sheet.AddTaskPage(&first, true);
        sheet.AddTaskPage(&filter, true);
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW | PSH_WIZARDHASFINISH;
        sheet.SetWizardMode();
        // Pages count from 0, so this opens the filter page, the last one.
        if (backward) sheet.m_psh.nStartPage = 1;
        const INT_PTR result = sheet.DoModal();
        // The sheet is local to this round, and the shared context must not point to it
        // afterwards.
        c.pSheet = nullptr;
        // Cancelling after a "Backward" ends here too: nothing is saved, yet shown stays 1 from
        // the earlier run.
        if (result != IDOK && result != ID_WIZFINISH) break;
        memcpy(savedPassword, w.Encryption.szCryptPassword, sizeof savedPassword);
        CopySyncItem(task.get(), &w);
        if (!SplitDecryptItems(list, &items)) break;
        // Must be copied before FinishDecryptTask adds the rules for the selected items. Put back
        // after the run, it keeps those rules from being remembered or piling up in a second
        // round.
        CVarArray<tag_EXCLUSION_ITEM> ownExclusions{8, 512};
        ownExclusions = task->ExcludeInclude.ExclusionList;
        FinishDecryptTask(task.get(), items);
        AppLogPrintf(u"Decrypt tool: run on [%s] into [%s]", task->General.Side1.szFolder,
                     task->General.Side2.szFolder[0] ? task->General.Side2.szFolder : task->General.Side1.szFolder);
        AppLogFlush();
        // Cleared before the run starts, or an earlier "Backward" would send this run to the
        // wizard as well.
        s_backward = false;
        // An interactive start lives in its run window (the start answers 0).
        queue.AddTaskToQueue(task.get(), TASK_START_MANUAL, 1, 0, 0);
        if (!task->pFileView) break;
        shown = 1;
        // The run window is the tool's window until it closes.
        CWinApp* app = AfxGetApp();
        // The body is empty because PumpMessage does the work: it keeps the run window alive until
        // pFileView is cleared or the message loop ends.
        while (task->pFileView && app && app->PumpMessage()) {
        }
        queue.WaitForTask(task.get(), 30000);
        task->ExcludeInclude.ExclusionList = ownExclusions;
        if (s_backward) {
            backward = true;
            AppLogWrite(u"Decrypt tool: backward to the wizard");
            continue;
        }
        // Has to come before the save, so that a password the user did not want remembered is not
        // in the record being stored.
        if (!task->Encryption.bRememberPassword) explicit_bzero(task->Encryption.szCryptPassword, sizeof task->Encryption.szCryptPassword);
        const int saved = SaveShellCryptSettings(task.get());
        AppLogPrintf(u"Decrypt tool: run window closed, settings %s", saved ? u"remembered" : u"not remembered");
        AppLogFlush();
        break;
    }
    SetFileViewBackwardHook(nullptr);
    // Each way out of the loop passes here. Unlike a plain memset, explicit_bzero is not optimised
    // away for an array that is not read again.
    explicit_bzero(savedPassword, sizeof savedPassword);
    ResetTaskSheet();
    return shown;
}
