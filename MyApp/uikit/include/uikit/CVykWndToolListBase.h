// The logic every window of the kit that shows tool buttons shares: the
// tool bar and the bars made from it, and the drop-down lists. Not a window
// itself: the window class embeds it as a second base and routes its
// messages here. Hit tests, hot tracking, mouse and keys, painting, the
// commands and prompts sent to the command target, and opening a button's
// drop-down list; the open drop-down lists of the process form one stack,
// so one chain of menus is open at a time. GUI thread only.
#pragma once

#include "platform/wingdi.h"
#include "uikit/CVykToolBarBaseData.h"
#include "uikit/CVykToolButtonData.h"

class CVykToolBarButtonList;

// The prompt message of the frame and its idle prompt.
constexpr UINT VTB_WM_SETMESSAGESTRING = 0x0362;
constexpr UINT VTB_IDLE_PROMPT = 0xE001;
// The notification code a drop-down list sends its opener (control id 1)
// to be closed.
constexpr UINT VTB_NOTIFY_CLOSE = 8;
// The window classes of bars and lists: the pointer slides between them
// while the mouse is captured.
inline constexpr const WCHAR* VTB_LIST_CLASS = u"_VYK_TOOLLIST_";
inline constexpr const WCHAR* VTB_BAR_CLASS = u"_VYK_TOOLBAR_";

// The registered message "WM_VYK_TOOLBAR_INIT_POPUP" sent to the command
// target before a drop-down opens and for the bar's idle update: wParam 0
// (idle update), the opening button's id, or 0x10000 (system popup);
// lParam the CVykWndToolListBase* whose buttons are to be updated.
UINT GetInitPopupMessage();
constexpr WPARAM VTB_INIT_IDLE = 0;
constexpr WPARAM VTB_INIT_SYSTEM_POPUP = 0x10000;

class CVykWndToolListBase {
public:
    explicit CVykWndToolListBase(int kind);
    CVykWndToolListBase(const CVykWndToolListBase&) = delete;
    CVykWndToolListBase& operator=(const CVykWndToolListBase&) = delete;

    // copyMode non-zero: the own list becomes a deep copy of list; 0: list
    // itself is shown (the own list when null).
    void SetActiveList(CVykToolButtonDataList* list, int copyMode);
    bool SetHot(int index, bool on, int openMode, int part);
    CVykToolButtonDataList* GetList() const { return m_list; }
    bool IsVerticalForKeys() const;

    virtual ~CVykWndToolListBase();
    virtual void OnPaint();
    virtual bool OnLButtonDown(UINT keys, POINT point);
    virtual void OnMouseMove(UINT keys, POINT point);
    virtual void OnLButtonUp(UINT keys, POINT point);
    virtual void OnMouseLeave();
    virtual bool OnKeyDown(UINT key);
    virtual void CancelMode();
    virtual void CloseDropDown();
    virtual void DrawButtons(HDC hdc);
    virtual int HitTest(POINT point);
    virtual void RedrawButton(int index);
    virtual void ExecuteCommand(UINT id);
    virtual void NotifyParent(UINT id, UINT code);
    virtual void OpenDropDown(int index);
    virtual void OpenDropDownDelayed(int index);
    virtual void OnLayoutChanged() {}
    virtual int EnableButton(UINT id, BOOL enable, BOOL redraw);
    virtual int IsButtonEnabled(UINT id);
    virtual int ShowButton(UINT id, BOOL show);
    virtual int CheckButton(UINT id, BOOL check);
    virtual int Append(CVykToolButtonData& record, BOOL allowDuplicate, int copyMode);
    virtual int AppendRecord(const tagTOOLBUTTON_DESC& desc, BOOL allowDuplicate);
    virtual int InsertAt(CVykToolButtonData& record, int index, BOOL allowDuplicate, int copyMode);
    virtual int InsertRecord(const tagTOOLBUTTON_DESC& desc, int index, BOOL allowDuplicate);
    virtual int InsertRecords(CVykToolButtonDataList& source, int index, BOOL allowDuplicate, int copyMode);
    virtual int ReplaceAt(CVykToolButtonData& record, int index, int copyMode);
    virtual int MoveById(UINT id, int newIndex);
    virtual int MoveTo(int index, int newIndex);
    virtual int RemoveById(UINT id);
    virtual int RemoveAt(int index);
    virtual void RemoveAll();
    virtual int SetButtonTextColor(UINT id, COLORREF color);
    virtual int SetButtonTextId(UINT id, UINT textId);
    virtual void ReloadTexts();
    virtual HFONT GetFont(bool recreate);
    virtual void SetFont(HFONT font);
    virtual void CaptureMouse();
    virtual void ReleaseMouse();

    HWND m_hWnd = nullptr;
    CVykToolButtonDataList m_ownList;
    CVykToolButtonDataList* m_list = &m_ownList;
    CVykToolBarBaseData m_baseData;
    int m_modal = 0;
    int m_sysCommand = 0;
    HWND m_hNotifyParent = nullptr;
    POINT m_lastMouse{-1, -1};
    int m_pressed = -1;
    int m_hot = -1;
    int m_hotPart = 0;
    int m_openIndex = -1;
    CVykToolBarButtonList* m_dropDown = nullptr;   // owned
    int m_captured = 0;
    int m_delayIndex = -1;
    UINT_PTR m_delayTimer = 0;

protected:
    // Clears the given state bits of a button; redraw repaints it.
    void ClearState(int index, UINT bits, bool redraw);
    // Escape's closing: the whole chain, the own window of a stand-alone
    // popup, nothing open.
    void CloseChain();
    bool HasOpenDropDown() const;
    void SendPrompt(UINT id);

private:
    static void DelayTimerProc(HWND hwnd, UINT message, UINT_PTR id, DWORD time);
};

// The open drop-down lists of the process, the first opened first.
void PushPopup(CVykWndToolListBase* list);
void CloseAllPopups();
void ClosePopupsAbove(CVykWndToolListBase* list);
bool RemovePopup(CVykWndToolListBase* list);
// Position on the stack, -1 when absent.
int PopupStackIndex(const CVykWndToolListBase* list);
int PopupStackSize();
