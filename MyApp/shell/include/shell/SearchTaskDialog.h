// Find Task (dialog 906): the tasks whose name, folder or device text holds
// a text (any case, '\' and '/' alike in folders) and whose side kind
// matches, for the main view's "Search Result" tab.
#pragma once

#include <string>
#include <vector>

#include "platform/afxdlgs.h"

struct tagSYNC_ITEM;

// kind -1: any kind. Tasks of the Running and Search Result groups are
// not visited again; each task is found once, in group order.
std::vector<tagSYNC_ITEM*> SearchTasks(const std::u16string& text, long kind);

class CDlgSearchTask : public CDialog {
public:
    explicit CDlgSearchTask(HWND parent);
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    std::vector<tagSYNC_ITEM*> m_found;

private:
    void Find();
};
