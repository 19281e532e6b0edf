// Bitmap labels: small picture buttons the settings pages attach beside a
// control (or inside its right end), cut from one shared strip, lit under
// the mouse, pushed while pressed, and opening the help when clicked. The
// control carries the property "BIND_LABEL" (the label's window) while it
// has one. One process-wide manager owns every label.
#pragma once

#include <vector>

#include "platform/afxwin.h"

// The image index's high bit asks for the shield after the image.
constexpr int kBitmapLabelShield = static_cast<int>(0x80000000u);
constexpr DWORD kBitmapLabelHelpContext = 0x20825;

// Opens the help at a context id for an owner window; without one set a
// click opens nothing (the program sets it with its help file).
using BitmapLabelHelpOpener = void (*)(HWND owner, DWORD context);
void SetBitmapLabelHelpOpener(BitmapLabelHelpOpener opener);
// The help at a context through that opener (nothing without one): the
// settings pages' help goes the same way.
void OpenHelpContext(HWND owner, DWORD context);

class CBitmapLabel : public CWnd {
public:
    ~CBitmapLabel() override;
    // 0 for a null control or one that has a label already.
    int Attach(HWND control, int imageIndex, int placement, int showMode);
    int Place(int showMode);
    void Detach();
    HWND Control() const { return m_control; }
    int State() const { return m_state; }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    void SetState(int state);

    HWND m_control = nullptr;
    int m_image = 0;
    int m_placement = 0;
    RECT m_original{};
    bool m_resized = false;
    bool m_pressed = false;
    int m_state = 0;
};

class CBitmapLabelMngr {
public:
    CBitmapLabelMngr() = default;
    CBitmapLabelMngr(const CBitmapLabelMngr&) = delete;
    CBitmapLabelMngr& operator=(const CBitmapLabelMngr&) = delete;
    virtual ~CBitmapLabelMngr();
    CBitmapLabel* FindByControl(HWND control) const;
    int Add(CBitmapLabel* label);
    void Remove(CBitmapLabel* label);
    int DeleteLabelsOf(HWND dialog);
    // The strip's cells are of 96 dpi; drawn scaled to dpi.
    int DrawImage(HDC dc, int x, int y, int imageIndex, int row, int dpi = 96);
    int Count() const { return static_cast<int>(m_labels.size()); }

    int m_cellWidth = 32;
    int m_cellHeight = 21;

private:
    std::vector<CBitmapLabel*> m_labels;
    UINT m_bitmapId = 825;
    HBITMAP m_strip = nullptr;
};

CBitmapLabelMngr& BitmapLabelManager();

int AttachBitmapLabel(HWND control, int imageIndex, int placement);
// The labels left in the manager.
int DetachBitmapLabels(HWND dialog);
void DetachBitmapLabel(HWND control);
void UpdateBitmapLabel(HWND control);
HWND GetBitmapLabelWindow(HWND control);
void GetBitmapLabelImageSize(int* width, int* height);
int DrawBitmapLabelImage(HDC dc, int x, int y, int imageIndex, int row, int dpi = 96);
