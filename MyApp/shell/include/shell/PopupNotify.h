// The small popups above the bottom right corner of the work area that
// show a running task while the main window is in the tray (two sides in
// the title, the last action or the result, a progress bar), also used
// by the update check. They stack upwards and slide down as one closes;
// the stack is shared by every instance of the program in the session
// (slots in shared memory under the named lock), so no two overlap.
#pragma once

#include <string>

#include "platform/afxcmn.h"
#include "platform/afxwin.h"
#include "uikit/CDrawPercentage.h"

struct tagSYNC_ITEM;

// Registered "WM_SYNC_STATE" (wParam task, lParam status),
// "WM_SYNC_PROGRESS" (task, progress) and "WM_SYNC_ITEM" (task, item).
UINT SyncStateMessage();
UINT SyncProgressMessage();
UINT SyncItemMessage();

// The popup's close button: the disabled, pressed, focused or normal
// bitmap, in that order, stretched to the button.
class CBitmapButtonExt : public CBitmapButton {
public:
    void DrawItem(DRAWITEMSTRUCT* item) override;
};

class CNotifyWnd : public CWnd {
public:
    CNotifyWnd();
    ~CNotifyWnd() override;

    // Shows the popup in the next free place (1 when it exists or was made).
    int CreatePopup(UINT iconBitmap);
    // At most 256 characters; 0 without a window.
    int SetTitle(LPCWSTR text);
    int SetMessage(LPCWSTR text);
    int SetProgress(UINT barTextId, int value1, int value2);
    // 0: the window goes now (the object stays its owner's); otherwise it
    // fades out after ms and the object deletes itself.
    void CloseAfter(UINT ms);
    int IsClosedByUser() const { return m_closedByUser; }
    const std::u16string& Title() const { return m_title; }
    const std::u16string& Message() const { return m_message; }
    // The popup's place in the stack, -1 when it has none.
    int Slot() const { return m_slot; }

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void PostNcDestroy() override;

private:
    void Layout();
    void DrawBackground();
    void Paint(HDC dc);
    void PaintMessage(HDC dc);
    void OnTaskState(tagSYNC_ITEM* task, DWORD status);
    void OnTaskProgress(tagSYNC_ITEM* task, int progress);
    void BuildTaskTitle(tagSYNC_ITEM* task);
    void StartFade(bool in, UINT ms);
    void OnFadeStep();
    SIZE PopupSize(UINT dpiX, UINT dpiY) const;
    void OnDestroyPopup();

    UINT m_icon = 0;
    HANDLE m_lock = nullptr;
    std::u16string m_title, m_message;
    int m_value1 = 0, m_value2 = 0;
    HBITMAP m_background = nullptr;
    COLORREF m_textColor = RGB(255, 255, 0);
    HFONT m_font = nullptr;
    CDrawPercentage m_bar;
    RECT m_client{}, m_titleRect{}, m_messageRect{}, m_barRect{};
    UINT m_barTextId = 0;
    UINT m_dpiX = 96, m_dpiY = 96;
    UINT_PTR m_closeTimer = 0;
    int m_closedByUser = 0;
    CBitmapButtonExt m_close;
    int m_deleteWhenDestroyed = 0;
    int m_slot = -1;
    // The fade in progress.
    bool m_fadeIn = false;
    int m_fadeStep = -1;
    bool m_fadeAddedLayered = false;
};

// The task's popup closed and freed, its link in the record cleared: for a
// task leaving the project while its popup is shown.
void DeleteTaskPopup(tagSYNC_ITEM* task);
