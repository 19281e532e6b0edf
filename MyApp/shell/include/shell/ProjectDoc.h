// The project document: the user's task file (side 0) and the service's
// (side 1) in one task manager, read on new and open, written on save;
// fresh project names, the older archive form converted, an unreadable
// project moved into its generation chain.
#pragma once

#include <string>

#include "platform/afxwin.h"

class CTaskMngr;

// The tasks of the desktop program.
CTaskMngr& ShellTasks();

class CKestraneDoc : public CDocument {
public:
    CKestraneDoc();
    BOOL IsModified() override;
    BOOL IsResultModified();
    BOOL OnNewDocument() override;
    BOOL OnOpenDocument(LPCWSTR path) override;
    BOOL OnSaveDocument(LPCWSTR path) override;
    BOOL SaveModified() override;
    BOOL DoFileSave() override;
    void SetModifiedFlag(BOOL modified = TRUE) override;
    // Save As: the user picks the name.
    BOOL DoSaveAs();
    BOOL SaveResultsOnClose();
    // What the last failed open said (for the user).
    const std::u16string& LastOpenReport() const { return m_lastReport; }

    bool m_bFirstNew = true;

private:
    void LoadServiceSide();
    void RememberProject(const std::u16string& path);
    std::u16string m_lastReport;
};

// "TaskList.qmvr", then "TaskList1.qmvr", ... : the first that does not exist
// in the folder (with its trailing separator).
std::u16string FirstFreeProjectName(const std::u16string& folder);
