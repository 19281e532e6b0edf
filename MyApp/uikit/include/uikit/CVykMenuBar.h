// The kit's menu bar: a tool bar filled from a menu resource whose
// top-level items open the kit's drop-down lists, with the classic
// keyboard of a menu bar (Alt or F10 enters it, arrows, Escape, mnemonics)
// through PreTranslateMessage. Also the caption's system menu.
#pragma once

#include "uikit/CVykToolBar.h"

class CVykMenuBar : public CVykToolBar {
public:
    CVykMenuBar();
    ~CVykMenuBar() override;

    bool Create(HWND parentWnd, const RECT& rect, LPCWSTR name, DWORD style, UINT id) override;
    // Remembers the parent as the frame whose keys the bar answers.
    bool CreateEx(HWND parentWnd, const RECT& rect, LPCWSTR name, DWORD exStyle, DWORD style, UINT id) override;
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;
    void DrawBackground(HDC hdc, const RECT* rect) override;
    // Non-zero when the key is the bar's.
    BOOL PreTranslateMessage(MSG* msg) override;
    // The window's DPI changed: the font and the items' height follow it
    // (the owner reloads the images and the items).
    void OnDpiChanged();

    // Replaces every button with the menu's items (the turning-page and
    // overflow buttons kept when present); a missing menu leaves the bar
    // empty. 0.
    int LoadMenuResource(HINSTANCE module, LPCWSTR name);
    // The command images of an RT_TOOLBAR resource: each non-zero id gets
    // its running image number (a command listed twice its later one), and
    // the strip of the same id becomes the bar's images. No buttons are
    // made. False when the resource is missing.
    bool LoadCommandImages(HINSTANCE module, UINT imageId, COLORREF keyColor, int dpi);

    HWND m_frameWnd = nullptr;

private:
    bool IsOurWindow(HWND hwnd, bool withTopList) const;
    bool IsMnemonic(UINT key) const;   // an item's "&" marks the key's letter
    CVykWndToolListBase* TopList() const;
};
