#include "shell/ProjectDoc.h"

#include "foundation/MsgLog.h"
#include "platform/commdlg.h"
#include "platform/files.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "shell/KestraneView.h"
#include "shell/ShellState.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"
#include "tasks/UiSettings.h"
#include "12-shell.h"

CTaskMngr& ShellTasks()
{
    static CTaskMngr tasks;
    return tasks;
}


namespace {

bool ProjectFileExists(const std::u16string& path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsArchiveForm(const std::u16string& path)
{
    return path.size() > 4 && WcsICmp(path.c_str() + path.size() - 4, u".knf") == 0;
}

// The path with its extension replaced.
std::u16string ProjectSibling(const std::u16string& path, const char16_t* ext)
{
    const size_t slash = path.find_last_of(u"/\\");
    const size_t dot = path.rfind(u'.');
    const size_t stem = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash) ? dot : path.size();
    return path.substr(0, stem) + ext;
}

std::u16string ProjectTitle(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u"/\\");
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos ? name : name.substr(0, dot);
}

// Without replacing: a rename whose target exists is left undone.
void MoveAsideNoReplace(const std::u16string& from, const std::u16string& to)
{
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) AppLogPrintf(u"Project file %s kept: %d", from.c_str(), GetLastError());
}

bool SameStem(const std::u16string& a, const std::u16string& b)
{
    const std::u16string x = ProjectSibling(a, u""), y = ProjectSibling(b, u"");
    return !x.empty() && x.size() == y.size() && WcsICmp(x.c_str(), y.c_str()) == 0;
}

}   // namespace

std::u16string FirstFreeProjectName(const std::u16string& folder)
{
    for (int i = 0;; ++i) {
        std::u16string name = folder + u"TaskList";
        if (i) for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
        name += u".qmvr";
        if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) return name;
    }
}

CKestraneDoc::CKestraneDoc() { m_bAutoDelete = FALSE; }

BOOL CKestraneDoc::IsModified()
{
    return ShellTasks().IsTasksModified(0) || ShellTasks().IsTasksModified(1);
}

BOOL CKestraneDoc::IsResultModified()
{
    return ShellTasks().IsResultsModified(0) || ShellTasks().IsResultsModified(1);
}

void CKestraneDoc::SetModifiedFlag(BOOL modified)
{
    CDocument::SetModifiedFlag(modified);
    ShellTasks().SetTasksModified(0, modified);
}

void CKestraneDoc::LoadServiceSide()
{
    const std::u16string& svc = ShellState().szServiceTaskFile;
    if (svc.empty() || !ProjectFileExists(svc)) return;
    CTaskMngr& t = ShellTasks();
    if (IsArchiveForm(svc)) {
        t.LoadLegacyTaskFile(svc.c_str(), 1);
        t.SetTasksModified(1, 1);
        t.LoadLegacyResultFile(svc.c_str(), 1);
        t.SetResultsModified(1, 1);
        return;
    }
    t.LoadTaskFile(svc.c_str(), 1);
    const std::u16string result = ProjectSibling(svc, u".xresult");
    if (ProjectFileExists(result)) t.LoadResultFile(svc.c_str(), 1);
    AppLogPrintf(u"Service tasks: %d from %s", t.GetTaskCount(OWNER_MASK_SERVICE), svc.c_str());
}

void CKestraneDoc::RememberProject(const std::u16string& path)
{
    ShellState().szProjectFile = path;
    SetTaskFilePath(kUserTaskFile, path.c_str());
    // Read again first: another instance may have added its projects.
    if (CWinApp* app = AfxGetApp()) {
        if (app->m_pRecentFileList) app->m_pRecentFileList->ReadList();
        app->AddToRecentFileList(path.c_str());
    }
    SaveUiSettings(kUiSaveDataFile);
}

BOOL CKestraneDoc::OnNewDocument()
{
    if (!CDocument::OnNewDocument()) return FALSE;
    ++ShellState().nDocBusy;
    CTaskMngr& t = ShellTasks();
    // The view's rows point into the groups: they go first.
    if (CKestraneView* view = MainView()) view->CloseAllTabs(3000, FALSE);
    t.DeleteAllGroups();
    t.SetTasksModified(0, 0);
    t.SetResultsModified(0, 0);
    LoadServiceSide();
    if (m_bFirstNew) {
        const std::u16string path = FirstFreeProjectName(ShellState().szDataFolder);
        SetTitle(ProjectTitle(path).c_str());
        ShellState().szProjectFile = path;
        SetTaskFilePath(kUserTaskFile, path.c_str());
        m_strPathName = path;
        SaveUiSettings(kUiSaveDataFile);
        m_bFirstNew = false;
    } else {
        // A later new project has no file until it is saved.
        m_strPathName.clear();
        SetTitle(u"Untitled");
    }
    --ShellState().nDocBusy;
    return TRUE;
}

BOOL CKestraneDoc::OnOpenDocument(LPCWSTR pathText)
{
    const std::u16string path = pathText ? pathText : u"";
    ++ShellState().nDocBusy;
    CTaskMngr& t = ShellTasks();
    if (CKestraneView* view = MainView()) view->CloseAllTabs(3000, FALSE);
    t.DeleteAllGroups();
    m_lastReport.clear();
    bool ok = true, converted = false;
    const bool another = WcsICmp(path.c_str(), ShellState().szProjectFile.c_str()) != 0;
    const bool isService = SameStem(path, ShellState().szServiceTaskFile);
    if (!isService) {
        if (IsArchiveForm(path)) {
            ok = t.LoadLegacyTaskFile(path.c_str(), 0) == 1;
            converted = ok;
            t.SetTasksModified(0, 1);
            t.LoadLegacyResultFile(path.c_str(), 0);
            t.SetResultsModified(0, 1);
        } else {
            tagTASKFILE_LOAD_INFO info;
            ok = t.LoadTaskFile(path.c_str(), 0, &info) == 0;
            m_lastReport = info.report;
            if (ok) {
                const std::u16string result = ProjectSibling(path, u".xresult");
                if (ProjectFileExists(result)) t.LoadResultFile(path.c_str(), 0);
                t.SetTasksModified(0, 0);
                t.SetResultsModified(0, 0);
            }
        }
    }
    LoadServiceSide();
    if (!ok) {
        // The unreadable file goes into its generation chain; nothing is replaced.
        if (IsArchiveForm(path)) {
            MoveAsideNoReplace(path + u"~", ProjectSibling(path, u".kn~~"));
            MoveAsideNoReplace(path, path + u"~");
        } else {
            MoveAsideNoReplace(path + u"1", path + u"2");
            MoveAsideNoReplace(path, path + u"1");
        }
        AppLogPrintf(u"Project %s could not be read.", path.c_str());
        t.DeleteAllGroups();
        --ShellState().nDocBusy;
        return FALSE;
    }
    std::u16string own = path;
    if (converted) {
        own = ProjectSibling(path, u".qmvr");
        if (t.SaveTaskFile(own.c_str(), 0)) t.SetTasksModified(0, 0);
    }
    SetTitle(ProjectTitle(own).c_str());
    m_strPathName = own;
    (void)another;
    RememberProject(own);
    --ShellState().nDocBusy;
    return TRUE;
}

BOOL CKestraneDoc::OnSaveDocument(LPCWSTR pathText)
{
    const std::u16string path = pathText ? pathText : u"";
    const bool newName = path.empty() || WcsICmp(path.c_str(), m_strPathName.c_str()) != 0;
    CTaskMngr& t = ShellTasks();
    bool written = false, failed = false;
    if (!path.empty() && !SameStem(path, ShellState().szServiceTaskFile)) {
        if (t.IsTasksModified(0) || newName) {
            if (t.SaveTaskFile(path.c_str(), 0)) {
                written = true;
                t.SetTasksModified(0, 0);
            } else {
                failed = true;
            }
        }
        if (!failed && (t.IsResultsModified(0) || newName)) {
            const bool r = t.SaveResultFile(path.c_str(), 0) != 0;
            t.SaveLegacyResultFile(path.c_str(), 0);
            if (r) t.SetResultsModified(0, 0);
            written = written || r;
        }
    }
    const std::u16string& svc = ShellState().szServiceTaskFile;
    if (!svc.empty()) {
        if (t.IsTasksModified(1) && t.SaveTaskFile(svc.c_str(), 1)) t.SetTasksModified(1, 0);
        if (t.IsResultsModified(1) && t.SaveResultFile(svc.c_str(), 1))
            t.SetResultsModified(1, 0);
    }
    if (failed) {
        // The tasks stay changed in memory: the user is told and may save elsewhere.
        const DWORD code = GetLastError();
        AppLogPrintf(u"Saving the project to %s failed: %d", path.c_str(), code);
        AppLogFlush();
        std::u16string text = ShellString(IDS_SAVE_FAILED);
        const size_t at = text.find(u"%s");
        if (at != std::u16string::npos) text.replace(at, 2, path);
        MessageBoxW(ShellState().hMainWnd, text.c_str(), ShellState().szCaption.c_str(), MB_OK | MB_ICONERROR);
        return FALSE;
    }
    if (written && WcsICmp(path.c_str(), ShellState().szProjectFile.c_str()) != 0) RememberProject(path);
    if (!path.empty()) {
        m_strPathName = path;
        SetTitle(ProjectTitle(path).c_str());
    }
    return TRUE;
}

BOOL CKestraneDoc::DoFileSave()
{
    if (m_strPathName.empty()) return DoSaveAs();
    return OnSaveDocument(m_strPathName.c_str());
}

BOOL CKestraneDoc::DoSaveAs()
{
    static int s_saveAsDepth = 0;
    if (s_saveAsDepth) return FALSE;
    ++s_saveAsDepth;
    WCHAR file[4096] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = ShellState().hMainWnd;
    ofn.lpstrFilter = u"Tarvenix File(*.qmvr)\0*.qmvr\0\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = 4096;
    ofn.lpstrDefExt = u"qmvr";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    BOOL ok = FALSE;
    if (GetSaveFileNameW(&ofn)) ok = OnSaveDocument(file);
    --s_saveAsDepth;
    return ok;
}

BOOL CKestraneDoc::SaveModified()
{
    if (!IsModified() && !IsResultModified()) return TRUE;
    if (!m_strPathName.empty()) return DoFileSave();
    return CDocument::SaveModified();
}

BOOL CKestraneDoc::SaveResultsOnClose()
{
    CTaskMngr& t = ShellTasks();
    bool any = false;
    if (t.IsResultsModified(0) && !m_strPathName.empty())
        any = t.SaveResultFile(m_strPathName.c_str(), 0) != 0 || any;
    const std::u16string& svc = ShellState().szServiceTaskFile;
    if (t.IsResultsModified(1) && !svc.empty())
        any = t.SaveResultFile(svc.c_str(), 1) != 0 || any;
    return any;
}
