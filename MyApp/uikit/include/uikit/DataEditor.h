// The typed field editor: one flowing text made of literal runs, typed
// input fields (numbers, hexadecimal values, paths, rename patterns,
// passwords) and clickable fields (push buttons, links, radio buttons,
// check boxes), built from a format string such as "%1H%%2H256W1%%3S" and
// addressed by field id. It lays the fields out and paints them, edits
// them with undo, keyboard, mouse and clipboard, and takes East Asian
// input through the input method. The parent hears WM_NOTIFY with an
// NMDATAEDITOR record under the codes below.
#pragma once

#include <memory>
#include <vector>

#include "platform/afxwin.h"
#include "platform/commctrl.h"
#include "platform/imm.h"
#include "uikit/EditField.h"
#include "uikit/EditUndoBuffer.h"

// Notification codes.
constexpr UINT DEN_CLICK = 0x7001;        // a clickable field released after a press
constexpr UINT DEN_DBLCLK = 0x7002;       // a double click (the parent's answer is returned)
constexpr UINT DEN_CHANGE = 0x7003;       // after an edit, undo or redo
constexpr UINT DEN_KILLFOCUS = 0x7004;
constexpr UINT DEN_READONLYDROP = 0x7005; // read-only: released after a press in the selection
constexpr UINT DEN_INDICATOR = 0x7006;    // the input-language indicator clicked

struct NMDATAEDITOR {
    NMHDR hdr;
    int32_t fieldIndex;
    int32_t fieldId;
};

// Edit operations of ApplyEdit: 0x2000 deletes a non-empty selection
// first, 0x4000 marks an attributed-text argument, 0x8000 a deletion.
constexpr UINT EDIT_MOVE = 0x0008;         // (target position << 16) | target field index
constexpr UINT EDIT_INSERT_CHAR = 0x2001;  // the cell
constexpr UINT EDIT_OVERWRITE_CHAR = 0x2003;
constexpr UINT EDIT_INSERT_TEXT = 0x6002;  // const DCHAR*, zero-terminated
constexpr UINT EDIT_OVERWRITE_TEXT = 0x6004;
constexpr UINT EDIT_DELETE_NEXT = 0xA005;
constexpr UINT EDIT_DELETE_PREV = 0xA007;
constexpr UINT EDIT_DELETE_RANGE = 0xE006; // (end << 16) | start

// Commands of the context menu.
constexpr UINT kEditorCmdCopy = 57634;
constexpr UINT kEditorCmdPaste = 57637;
constexpr UINT kEditorCmdDelete = 1141;
constexpr UINT kEditorMenuId = 877;   // popup 0 read-only, popup 1 editable

// The private clipboard format of attributed text.
constexpr const WCHAR* kDataEditorClipFormat = u"CF_VYK_DCHAR";

class CDataEditor : public CWnd {
public:
    CDataEditor();
    ~CDataEditor() override;

    // Window creation; WS_VSCROLL makes a scrolling editor.
    BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, HWND parent, UINT id) override;
    virtual BOOL AttachDlgItem(CWnd* dialog, UINT id);
    virtual BOOL AttachWindow(HWND hwnd);
    virtual void DetachWindow();

    // Fields.
    int SetFormat(const WCHAR* format);   // the number of input fields made
    CEditField* AddField(const WCHAR* text, int length, UINT codePage, int colorIndex);
    void ClearFields();
    int FindFieldIndex(int id) const;
    CEditField* GetFieldById(int id) const;
    CEditField* GetField(int index) const;
    int GetFieldCount() const { return static_cast<int>(m_fields.size()); }

    int SetFieldText(int id, const WCHAR* text, int length = -1);
    int GetFieldText(int id, WCHAR* buffer, int size) const;
    int SetFieldAttributedText(int id, const DCHAR* text, int length = -1);
    int GetFieldAttributedText(int id, DCHAR* buffer, int capacity) const;
    int GetFieldCheck(int id) const;
    void SetFieldCheck(int id, int state);
    int GetCheckedRadio() const;

    void SetFieldKind(int id, int kind, int wrap = -1);
    void SetFieldMaxLength(int id, int maximum);
    void SetFieldImage(int id, int image);
    void SetFieldBold(int id, bool bold);
    void SetFieldColor(int id, int colorIndex);
    void SetFieldReadOnly(int id, bool readOnly);
    void SetFieldMargins(int id, int left, int right);

    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const { return m_readOnly; }
    BOOL LoadImages(HINSTANCE module, UINT bitmapId, int imageWidth, COLORREF mask);
    HIMAGELIST GetImageList() const { return m_images; }
    SIZE GetImageSize() const;
    int GetAutoIdBase() const { return m_autoIdBase; }
    int GetChangeCount() const { return m_changeCount; }

    // Layout, fonts and painting.
    void UpdateLayout() { RelayoutFrom(0, 0, false); }
    void RelayoutFrom(int first, int caretPos, bool force);
    void UpdateInnerRect(const RECT* rect = nullptr);
    void SetPadding(int x, int y);
    void SetFontSize(int points);
    void SetAutoHeight(bool on);
    void SetColors(COLORREF background, COLORREF unused1, COLORREF unused2, COLORREF inputBackground,
                   COLORREF inputText, COLORREF selectionBackground, COLORREF selectionText);
    void UseSystemColors();
    HFONT GetFont(int index, bool bold, bool underline);
    SIZE GetFontMetrics(int index);
    HFONT GetPlainFont(bool bold) { return GetFont(0, bold, false); }
    int LineHeight(int line) const;
    void SetLineHeight(int line, int height);
    int DefaultLineHeight() const { return m_defLineHeight; }
    // Content point -> field index and position; false when no field is hit.
    bool HitTest(POINT pt, int& field, int& pos) const;
    POINT ContentToClient(POINT pt) const;
    POINT ClientToContent(POINT pt) const;
    void PaintAll(HDC dc);
    void DrawImeIndicator(HDC dc, int state);
    void InvalidateField(int index);
    void RedrawField(int index);
    const RECT& InnerRect() const { return m_inner; }
    const RECT& ContentRect() const { return m_content; }
    int ScrollPos() const { return m_view.top; }
    static COLORREF PaletteColor(int index);

    // Editing.
    void ApplyEdit(UINT code, LPARAM arg, int mode);
    void Undo();
    void Redo();
    bool CanUndo() const { return m_undo.CanUndo(); }
    bool CanRedo() const { return m_undo.CanRedo(); }
    bool CanPaste() const;
    void Copy();
    void Paste();
    void Cut();
    void DeleteSelection() { ApplyEdit(EDIT_DELETE_NEXT, 0, 0); }
    void SelectAll();
    void SelectRange(int field, int start, int end);
    void SetSelection(const tagEDIT_SELECTION& byId);   // field = the id
    tagEDIT_SELECTION GetSelection() const { return m_sel; }
    std::u16string GetSelectedText() const;
    CCells GetSelectedAttributedText() const;
    void CollapseSelection();
    void UpdateCaret(int field = -1, int pos = -1);
    void SetCursorShape(UINT cursorId);
    bool IsInsertMode() const { return m_insert; }

    // Input languages and the input method.
    void SetInputLanguage(HKL layout);
    void RecreateCaret(int fontIndex);
    void SetImeIndicator(int image);
    void PlaceCandidateWindow();
    int Reconvert(RECONVERTSTRING* rs, bool askedByIme);
    int InputLanguage() const { return m_inputLang; }
    int CaretFontIndex() const { return m_caretFont; }
    bool IsMarkerMode() const { return m_markerMode; }

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

protected:
    void Initialize();
    LRESULT Notify(UINT code, int fieldIndex, int fieldId);
    CEditField* Current() const { return GetField(m_sel.field); }
    int FirstFreeId() const;
    void EnterField(int index);   // switches the keyboard to the field's language
    void ScrollIntoView(int field, int pos);
    void SetScrollPosition(int pos);
    void TypeChar(WCHAR ch);
    void OnKeyDown(UINT vk);
    void MoveCaret(UINT vk, bool shift, bool ctrl);
    void OnLButtonDown(POINT client);
    void OnMouseMove(POINT client);
    void OnLButtonUp(POINT client);
    void OnContextMenu(POINT screen);
    void OnInitMenuPopup(HMENU menu);
    void OnVScroll(int code, int thumb);
    void OnPaint();
    void OnSetFocus();
    void OnKillFocus();
    void UpdateMarkerMode(CEditField& f, int pos);
    BOOL OnImeMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    void ReleaseGdi();
    bool OverIndicator(POINT client) const;
    RECT IndicatorRect() const;
    void PaintField(HDC dc, int index);
    void InvalidateSelection();
    void SetImePlacement(int x, int y, int fontIndex, int lift);
    UINT SystemDpi() const;
    LOGFONTW MenuLogFont(UINT dpi) const;
    void StoreMetrics(int index, HFONT font, int extra);
    void DrawEditorFrame(HDC dc, const RECT& client, bool focused);

    friend class CEditField;

    std::vector<std::unique_ptr<CEditField>> m_fields;
    int m_autoIdBase = 0;
    bool m_readOnly = false;
    tagEDIT_SELECTION m_sel{-1, 0, 0};
    int m_anchor = 0, m_active = 0;
    int m_pressedField = 0;
    int m_changeCount = 0;
    bool m_insert = true;
    int m_mouseState = 0;
    UINT m_cursorId = 0;
    bool m_caretCreated = false, m_caretShown = false;
    CEditUndoBuffer m_undo;
    HIMAGELIST m_images = nullptr;

    // Window state.
    bool m_dialogParent = false, m_attached = false, m_passThrough = false;
    bool m_focused = false, m_scrolling = false, m_autoHeight = false;

    // Layout.
    int m_padX = 3, m_padY = 3;
    RECT m_inner{0, 0, 0, 0};
    RECT m_content{0, 0, 0, 0};
    RECT m_view{0, 0, 0, 0};
    std::vector<int> m_lineHeights;
    int m_linesUsed = 0;
    int m_defLineHeight = 16;
    int m_pointSize = -1;

    // Fonts by (index, bold, underline), and the fixed-pitch one.
    struct CFontEntry {
        int index;
        bool bold, underline;
        HFONT font;
    };
    std::vector<CFontEntry> m_fontCache;
    HFONT m_fixedFont = nullptr;
    SIZE m_metrics[6] = {};

    // Colours and the GDI objects made from them.
    COLORREF m_background = 0xFFFFFF, m_unused1 = 0, m_unused2 = 0xC02020, m_inputBackground = 0xFFFFFF,
             m_inputText = 0x00A200, m_selBackground = 0xA02020, m_selText = 0xFFFFFF;
    HBRUSH m_backBrush = nullptr, m_inputBrush = nullptr, m_selBrush = nullptr;
    HPEN m_borderPen = nullptr;

    // Input languages.
    int m_inputLang = 0;
    int m_caretFont = 0;
    bool m_markerMode = false;
    HIMC m_ownImc = nullptr;
    int m_indicatorImage = -1;
    int m_indicatorState = 0;
};
