// The task sheet: the new-task wizard "Add Synchronization Folder" and the
// task properties sheet "Setup Synchronization Folder". Besides the pages
// it shows, it keeps every page made for it in the fixed order, so that an
// optional page can be shown later at its place.
#pragma once

#include <vector>

#include "uikit/MyPropertySheet.h"

class CTaskWizard : public CMyPropertySheet {
public:
    explicit CTaskWizard(UINT captionId, HWND parent = nullptr);
    ~CTaskWizard() override;

    // Appends a page to the full list and, with show, to the sheet.
    void AddTaskPage(CPropertyPage* page, bool show);
    // A page the sheet does not show goes in after the last earlier page
    // of the full list that it shows (at the front when none is).
    void InsertPageInOrder(CPropertyPage* page);
    bool IsShown(CPropertyPage* page) const { return page && GetPageIndex(page) >= 0; }
    const std::vector<CPropertyPage*>& AllPages() const { return m_allPages; }

private:
    std::vector<CPropertyPage*> m_allPages;
};
