// The time-range popup: asked before a run whose time filter wants its
// range at each run. OK lets the run go with the chosen range, Cancel
// stops it. The rules are in TimeRangeRules.h.
#pragma once

#include "platform/afxdlgs.h"
#include "settingsui/TimeRangeRules.h"

class CDialogFilterTimeStamp : public CDialog {
public:
    CDialogFilterTimeStamp(tagSYNC_ITEM* task, UINT templateId, HWND parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    int LoadFromTask();
    int SaveToTask();

private:
    void Show(const tagTIME_RANGE_FORM& form);
    tagTIME_RANGE_FORM Read() const;
    tagSYNC_ITEM* m_task;
    tagTIME_RANGE_FORM m_form;
};

// The popup for a task about to run (the run queue's asker): IDOK or
// IDCANCEL.
INT_PTR AskTaskTimeRange(tagSYNC_ITEM* task);
