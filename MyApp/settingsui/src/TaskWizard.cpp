#include "settingsui/TaskWizard.h"

#include "platform/resources.h"
#include "settingsui/MyPropertyPage.h"

namespace {

std::u16string TaskWizardCaption(UINT id)
{
    WCHAR text[256] = {};
    AfxLoadString(id, text, 256);
    return text;
}

}   // namespace

CTaskWizard::CTaskWizard(UINT captionId, HWND parent)
    : CMyPropertySheet(TaskWizardCaption(captionId).c_str(), parent, 0)
{
    TaskSheet().pSheet = this;
}

CTaskWizard::~CTaskWizard()
{
    if (TaskSheet().pSheet == this) TaskSheet().pSheet = nullptr;
}

void CTaskWizard::AddTaskPage(CPropertyPage* page, bool show)
{
    if (!page) return;
    m_allPages.push_back(page);
    if (show) AddPage(page);
}

void CTaskWizard::InsertPageInOrder(CPropertyPage* page)
{
    if (!page || IsShown(page)) return;
    int after = -1;
    for (CPropertyPage* p : m_allPages) {
        if (p == page) break;
        if (const int i = GetPageIndex(p); i >= 0) after = i;
    }
    InsertPage(after + 1, page);
}
