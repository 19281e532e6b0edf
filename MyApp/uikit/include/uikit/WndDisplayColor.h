// The colour-scheme editor of the program options: a preview of the task
// list (tool-bar band, an unselected and a selected task, four option
// boxes) or of a file view (eight sample rows) in which a left click picks
// an element's text colour and a right click its background colour,
// through the system colour dialog. It edits the edited scheme; the page
// copies it to the applied one with ApplyEditedDisplayColors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/afxwin.h"
#include "tasks/ColorScheme.h"

class CDrawPercentage;

inline constexpr const char16_t* kDisplayColorClass = u"__VYK_WND_DISPLAY_COLOR_CLASS_";

// The scheme the colour pages edit (a copy of the applied one).
tagCOLOR_SCHEME& EditedColorScheme();
// Copies the edited scheme to the applied one; true when anything differed.
bool ApplyEditedDisplayColors();
// The custom colours of the colour dialog, shared by all editors.
COLORREF* SharedCustomColors();

struct tagPREVIEW_CELL {
    RECT rect{0, 0, 0, 0};
    std::u16string text;
    DWORD* textColor = nullptr;   // a toggle cell: its flag
    DWORD* backColor = nullptr;
    bool toggle = false;
    int kind = 0;   // 0 text, 1 progress bar, 2 framed area
    DWORD* altText = nullptr;
    DWORD* altBack = nullptr;
};

struct tagPREVIEW_ROW {
    RECT rect{0, 0, 0, 0};
    int image = -1;
    DWORD* backColor = nullptr;
    std::vector<tagPREVIEW_CELL> cells;
};

class CWndDisplayColor : public CWnd {
public:
    // taskList non-zero: the task-list preview, else the file list.
    explicit CWndDisplayColor(BOOL taskList);
    ~CWndDisplayColor() override;

    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // A placeholder of a dialog template becomes the preview.
    BOOL AttachWindow(HWND hwnd);

    void ResetScheme();
    void UndoAll();

    const std::vector<tagPREVIEW_ROW>& Rows() const { return m_rows; }
    // The row and cell under a client point; false outside all cells.
    bool HitTestCell(POINT pt, int* row, int* cell) const;

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    void CreatePreviewFont();
    void BuildPreview(bool reuse);
    void BuildTaskListPreview();
    int LineHeight(int px96) const;
    void BuildFileListPreview();
    bool PickColor(DWORD* color);
    void OnClick(POINT pt, bool right);
    void OnPaint();
    void PaintFileList(HDC dc);
    void PaintTaskList(HDC dc);

    bool m_taskList;
    std::vector<tagPREVIEW_ROW> m_rows;
    int m_selRow = -1, m_selCell = -1;
    HFONT m_font = nullptr;
    std::unique_ptr<CDrawPercentage> m_bar;
};
