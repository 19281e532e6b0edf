// The kit's tool bar: a control bar of the frame layout whose buttons are
// a button list painted by the kit. It loads buttons from RT_TOOLBAR
// resources or menus and image strips at the DPI, lays them out with
// compact buttons, a stretching button, a far-end group and an overflow
// button, shows drop-down lists and popup menus, keeps the program's tool
// tip in step and asks its owner to update the buttons. Base of the menu
// bar and the status bar.
#pragma once

#include <utility>
#include <vector>

#include "platform/afxwin.h"
#include "uikit/CVykToolBarButtonList.h"
#include "uikit/CVykWndToolListBase.h"

class CResourceImage;

constexpr UINT VTB_RT_TOOLBAR = 241;
// ShowDropDownList flags as ShowAt's.

class CVykToolBar : public CControlBar, public CVykWndToolListBase {
public:
    CVykToolBar();
    ~CVykToolBar() override;

    SIZE CalcFixedLayout(BOOL stretch, BOOL horizontal) override;
    // At most every 500 ms the owner is asked to update the buttons.
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;

    virtual bool Create(HWND parentWnd, const RECT& rect, LPCWSTR name, DWORD style, UINT id);
    virtual bool CreateEx(HWND parentWnd, const RECT& rect, LPCWSTR name, DWORD exStyle, DWORD style, UINT id);
    virtual void ApplyThemeColors();
    virtual void DrawBackground(HDC hdc, const RECT* rect);
    virtual bool ShowDropDownList(HMENU menu, UINT flags, int x, int y, HWND ownerWnd);
    virtual bool LoadMenuItems(HMENU menu, CVykToolButtonDataList* targetList, int level);

    void OnLayoutChanged() override { RecalcLayout(m_layoutRect); }
    int SetButtonTextId(UINT id, UINT textId) override;
    HFONT GetFont(bool recreate) override { return m_baseData.GetFont(recreate); }

    bool SetImages(HINSTANCE hinst, UINT imageId, UINT hotImageId, COLORREF keyColor, int cx, int cy, int dpi);
    bool SetLargeImages(HINSTANCE hinst, UINT imageId, UINT hotImageId, COLORREF keyColor, int cx, int cy);
    bool LoadToolBar(HINSTANCE hinst, UINT resourceId, UINT hotImageId, COLORREF keyColor, int dpi, bool loadImages);
    int FindCommandImage(UINT commandId) const;
    void EnsureOverflowButton();
    int AddTurningPageButton();
    bool SetOverflowed(CVykToolButtonData* button, bool overflowed);
    void RecalcLayout(const RECT& rect);
    static void UpdateToolButtons(CVykWndToolListBase* listPart, CCmdTarget* target, bool disableIfNoHandler);

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    CVykToolBarButtonList* m_popup = nullptr;   // owned
    std::vector<std::pair<UINT, int>> m_commandImages;   // sorted by command id
    // A command listed again keeps its later image.
    void SetCommandImage(UINT id, int image);
    CVykToolButtonDataList m_overflow;
    RECT m_layoutRect{0, 0, 0, 0};
    DWORD m_lastUpdate = 0;

private:
    void InsertOverflowButton();
    CResourceImage* m_ownedImages[4] = {};   // normal, hot, large, large hot
};

// Updates one button from the owner's command handlers.
class CVykToolBarCmdUI : public CCmdUI {
public:
    void Enable(BOOL on = TRUE) override;
    void SetCheck(int check = 1) override;
    void SetRadio(BOOL on = TRUE) override;
    void SetText(LPCWSTR text) override;

    CVykToolButtonData* m_button = nullptr;
    CVykWndToolListBase* m_listPart = nullptr;

private:
    void Redraw();
};
