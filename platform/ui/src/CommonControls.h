// Inside the desktop layer: what the common controls share (notifying the
// parent, copying text out, the pictures of image lists).
#pragma once

#include <QComboBox>
#include <QImage>
#include <QSize>
#include <string>

#include "platform/commctrl.h"

namespace tvx_ui {

// WM_NOTIFY from a control to its parent, with its id; the answer back.
LRESULT SendNotify(HWND from, UINT_PTR id, HWND to, UINT code, NMHDR& hdr);
LRESULT NotifyParent(HWND hwnd, UINT code, NMHDR& hdr);
// WM_COMMAND with a notification code from a child control to its parent.
void NotifyCommand(HWND hwnd, WORD code);
// The widget of a combo box: the parent hears CBN_DROPDOWN before its list
// opens and CBN_CLOSEUP once it closed, however that came about.
class CComboWidget : public QComboBox {
public:
    CComboWidget(HWND hwnd, QWidget* parent);
    void showPopup() override;
    void hidePopup() override;
    // CB_SETHORIZONTALEXTENT: the list scrolls across that many pixels.
    void SetExtent(int pixels);
    int Extent() const;
    // The edit line's and the list's windows, made at WM_CREATE
    // (ComboParts.cpp); null when there is none.
    void MakeParts(DWORD style);
    HWND EditWindow() const { return m_edit; }
    HWND ListWindow() const { return m_list; }
    bool Dropped() const;
    // The entry highlighted in the open list, else the choice.
    int Highlighted() const;
    void Highlight(int index);
    // CB_GETCOMBOBOXINFO.
    void Info(COMBOBOXINFO& info) const;

protected:
    // Alt+Up closes the open list as Alt+Down and F4 do; the list window
    // is visible while the list is.
    bool eventFilter(QObject* watched, QEvent* event) override;

    HWND m_hwnd;
    HWND m_edit = nullptr;
    HWND m_list = nullptr;
};
CComboWidget* ComboWidgetOf(HWND combo);
// Whether an open combo list takes a key of the dialog's (Return and
// Escape close it, the dialog does not see them).
bool ListTakes(const MSG* msg);
// The list's window class, "ComboLBox" (ComboParts.cpp).
void RegisterComboListClass();
// An owner-drawn combo box's widget; its items' heights (ComboItemHeight
// of -1 is the field's) as the parent measured them (OwnerDrawCombo.cpp).
class QComboBox* MakeOwnerDrawCombo(HWND hwnd, DWORD style, QWidget* parent);
bool IsOwnerDrawCombo(HWND hwnd);
void MeasureComboItem(HWND hwnd, int index);
int ComboItemHeight(HWND hwnd, int index);
// The field's height the parent measured (item -1), 0 before it was asked.
int OwnerDrawFieldHeight(HWND hwnd);
bool SetComboItemHeight(HWND hwnd, int index, int height);
// The animation control's window class (Animate.cpp).
void RegisterAnimateClass();
// The date and time picker's class and widget (DatePicker.cpp).
void RegisterDatePickerClass();
QWidget* MakeDatePickerWidget(struct CUiWnd& w, DWORD style, QWidget* parent);
void RegisterHtmlViewClass();
QWidget* MakeHtmlViewWidget(struct CUiWnd& w, DWORD style, QWidget* parent);
// Reports the changes a control's own scroll bars make to the scroll
// observer (ScrollBars.cpp).
void WatchScrollBars(HWND hwnd, class QAbstractScrollArea* area);
// Copies text into a caller's buffer of size characters, cut to fit and
// terminated; the characters copied.
int TextOut(const std::u16string& text, LPWSTR buffer, int size);
// The header control's procedure (Header.cpp).
LRESULT HeaderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Image lists: a stale or null handle is no list.
bool IsImageList(HIMAGELIST list);
QSize ImageListSize(HIMAGELIST list);
// The cell with the overlay (1..15, 0 none) drawn over it; a null image
// when there is no such cell.
QImage ImageListCell(HIMAGELIST list, int index, int overlay = 0);
// Appends one cell (scaled to the list's size); its index, -1 when no list.
int AppendImageListCell(HIMAGELIST list, const QImage& cell);
// A list shared by the process (the system image lists): ImageList_Destroy
// leaves it.
void SetImageListShared(HIMAGELIST list);
// A memory DC over a copy of a picture, for a parent that draws an item
// (WM_DRAWITEM, NM_CUSTOMDRAW): its coordinates are the control's client
// coordinates, the picture's top left at topLeft (OwnerDraw.cpp).
class CItemDc {
public:
    CItemDc(const QImage& start, QPoint topLeft, HFONT font);
    ~CItemDc();
    CItemDc(const CItemDc&) = delete;
    CItemDc& operator=(const CItemDc&) = delete;
    HDC Dc() const { return m_dc; }
    QImage Picture() const;   // what the DC holds now
    HFONT Font() const;       // the font selected into it now

private:
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_oldBitmap = nullptr;
    HGDIOBJ m_oldFont = nullptr;
};

// Makes the layer's clipboard the desktop's (Clipboard.cpp).
void InstallClipboardHost();
// Small controls (SmallControls.cpp): tab control, list box, up-down, tool tips.
void RegisterSmallControlClasses();
QWidget* MakeSmallControlWidget(struct CUiWnd& w, DWORD style, QWidget* parent);

} // namespace tvx_ui
