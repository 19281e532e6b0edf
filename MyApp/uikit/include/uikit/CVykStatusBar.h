// The kit's status bar: a tool bar whose buttons are panes (the message
// pane, indicator and fixed panes, panes that show a progress bar) with a
// size grip at the right end that resizes the parent window.
#pragma once

#include "uikit/CVykToolBar.h"
#include "uikit/CVykToolButtonOwnerDraw.h"

class CProgressCtrl;

inline constexpr const WCHAR* VSB_STATUSBAR_CLASS = u"_VYK_STATUSBAR_";
constexpr UINT VSB_ID_MESSAGE = 1;
constexpr UINT VSB_ID_SIZE_GRIP = 0xFFF8;
constexpr UINT VSB_IDLE_TEXT = 57345;   // "For Help, press F1"

class CVykStatusBar : public CVykToolBar, public CVykToolButtonOwnerDraw {
public:
    CVykStatusBar();
    ~CVykStatusBar() override;

    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;
    void ApplyThemeColors() override;
    // Draws the size grip; 0 when its picture is missing.
    int DrawButton(HDC hdc, CVykToolButtonData* button) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // One pane per id (id 1 the message pane); an id present already is
    // not added again, id 0 always is. 1.
    int SetIndicators(const UINT* ids, int count);
    // The grip's index (moved to the end when present), -1 on failure.
    int AddSizeGrip();
    // 0 for a bad index.
    int SetPaneText(int index, LPCWSTR text, BOOL redraw);
    // -1 stretches the pane, another width fixes it (16 high).
    void SetPaneWidth(int index, int width);
    void SetMessageText(LPCWSTR text);
    void SetMessageTextId(UINT id);
    // Hidden: the pane shows the idle text again.
    void ShowPaneProgress(int index, BOOL show);
    // 0 .. 10000; a negative value hides the progress.
    void SetPaneProgress(int index, int value);
    // Within 16 pixels of the client area's bottom-right corner.
    bool IsInSizeGrip(POINT client) const;

    int m_resizing = 0;
    POINT m_dragStart{0, 0};
    RECT m_parentRect{0, 0, 0, 0};
    HWND m_resizeParent = nullptr;

private:
    void Relayout();
};
