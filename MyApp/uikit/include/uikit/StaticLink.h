// A link over a subclassed static: underlined text in the link colours,
// the hand cursor, hover feedback; a click opens the URL (style 2, http
// and https only) or asks the parent (WM_USER, wParam WM_LBUTTONDOWN,
// lParam the static), whose answer marks the link visited.
#pragma once

#include "platform/messages.h"
#include "platform/wingdi.h"

class CStaticLink {
public:
    static constexpr int kSwapTexts = 1;   // display text while hovered, the URL outside
    static constexpr int kOpenUrl = 2;

    CStaticLink() = default;
    CStaticLink(const CStaticLink&) = delete;
    CStaticLink& operator=(const CStaticLink&) = delete;
    virtual ~CStaticLink();

    void SetLink(LPCWSTR url, LPCWSTR text, int style);
    // Null undoes the subclassing.
    void Attach(HWND window);
    // Only http and https URLs go to the opener; true when it started.
    bool OpenLink();
    bool IsVisited() const { return m_visited; }
    int HoverState() const { return m_hover; }

    virtual LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static LRESULT SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    COLORREF TextColor() const;
    HFONT LinkFont();

    HWND m_hWnd = nullptr;
    WNDPROC m_previous = nullptr;
    HFONT m_font = nullptr;
    int m_style = 0;
    bool m_visited = false;
    int m_texts = 0;
    int m_hover = -1;
    WCHAR m_text[260] = {};
    WCHAR m_url[260] = {};
};
