// The Schedule page: when a task starts (program start, disk insertion,
// as a service task, in real time or on a timed schedule with its time
// range); the rules are in SchedulePageRules.h.
#pragma once

#include "settingsui/MyPropertyPage.h"
#include "uikit/WndSliderRange.h"

// The monthly kind and day lists: the day list follows the kind (dates
// or weekday names).
class CMonthDayCombos {
public:
    void Fill(HWND dialog, int monthList, int kindList, int dayList);
    void Select(int month, int kind, int day);
    void Read(int* month, int* kind, int* day) const;

private:
    HWND m_dialog = nullptr;
    int m_monthList = -1, m_kindList = -1, m_dayList = -1;
    int m_month = -1, m_kind = -1, m_day = -1;
};

class CPropertyPageSchedule : public CMyPropertyPage {
public:
    CPropertyPageSchedule();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    void Load();
    bool Save();
    void ShowDetail();
    void ShowOnceRange();
    void ShowDelay(bool on);
    void OnService(bool on);
    void OnRealTime(bool on);
    bool TextToggles(int box);
    CMonthDayCombos m_month;
    CWndSliderRange m_range;
    bool m_deviceHint = true, m_serviceAllowed = true, m_realtimeAllowed = true;
};

// The Schedule page's template for the sheet: the kinds' groups moved onto
// one line. Null when the template cannot be prepared (the page then
// keeps its own).
const void* PreparedScheduleTemplate();
