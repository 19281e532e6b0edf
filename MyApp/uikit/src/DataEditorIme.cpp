// The field editor's input languages, the input method's composition and
// reconversion, and the language indicator.
#include <algorithm>
#include <vector>

#include "uikit/DataEditor.h"

namespace {

// Language ids of the keyboard layouts by language index.
constexpr WORD kLanguageIds[5] = {0, 0x0404, 0x0411, 0x0412, 0x0804};
// The index of 0x0411 in the table above.
constexpr int kJapanese = 2;

// The low word of a layout handle is its language id: 0x04110411 gives 0x0411 and so 2. The search
// skips entry 0, which is the answer for languages not in the table.
int LanguageIndexOf(HKL layout)
{
    const WORD id = LOWORD(static_cast<DWORD>(reinterpret_cast<uintptr_t>(layout)));
    for (int i = 1; i < 5; ++i)
        if (kLanguageIds[i] == id) return i;
    return 0;
}

// RECONVERTSTRING is eight DWORDs, 32 bytes, and the text is placed right behind it.
constexpr DWORD kHeaderBytes = 32;

} // namespace

void CDataEditor::SetInputLanguage(HKL layout)
{
    // A null layout stands for the one the calling thread uses now.
    if (!layout) layout = GetKeyboardLayout(0);
    m_inputLang = LanguageIndexOf(layout);
    // Called for its side effect: creating the font measures it and may raise the default line
    // height before the caret is sized.
    GetFont(m_inputLang, false, false);
    RecreateCaret(m_inputLang);
}

// A system caret can't be resized, so it is destroyed and made anew, keeping its position and
// visibility. The font index is remembered even while no caret exists.
void CDataEditor::RecreateCaret(int fontIndex)
{
    if (fontIndex < 0 || fontIndex > 5) fontIndex = 0;
    if (m_caretCreated && m_hWnd) {
        POINT at{0, 0};
        GetCaretPos(&at);
        const bool shown = m_caretShown;
        if (shown) ::HideCaret(m_hWnd);
        ::DestroyCaret();
        // Four pixels less than the line, but at least 8: a height of 20 gives 16, one of 10 gives
        // 8.
        const int h = static_cast<int>(GetFontMetrics(fontIndex).cy);
        ::CreateCaret(m_hWnd, nullptr, 2, std::max(8, h - 4));
        SetCaretPos(at.x, at.y);
        if (shown) ::ShowCaret(m_hWnd);
    }
    m_caretFont = fontIndex;
}

// Fields whose language is outside 1 to 4 leave the keyboard alone. m_inputLang isn't set here; it
// follows in SetInputLanguage when WM_INPUTLANGCHANGE arrives.
void CDataEditor::EnterField(int index)
{
    const CEditField* f = GetField(index);
    if (!f || f->m_language < 1 || f->m_language > 4 || f->m_language == m_inputLang) return;
    const auto layout = reinterpret_cast<HKL>(static_cast<uintptr_t>(kLanguageIds[f->m_language]));
    ActivateKeyboardLayout(layout, 0);   // the desktop may keep its own language
    RecreateCaret(f->m_language);
}

void CDataEditor::SetImeIndicator(int image)
{
    // Must be set before UpdateInnerRect, which reserves room at the right for an image of 0 or
    // more.
    m_indicatorImage = image;
    m_indicatorState = 0;
    UpdateInnerRect();
    if (m_hWnd) Invalidate();
}

void CDataEditor::SetImePlacement(int x, int y, int fontIndex, int lift)
{
    const HIMC imc = m_hWnd ? ImmGetContext(m_hWnd) : nullptr;
    if (!imc) return;
    COMPOSITIONFORM form{};
    form.dwStyle = CFS_POINT;
    // Lines the composition up with the bottom of the line: a line of 20 and a font of 16 put it 4
    // pixels below y, less the lift.
    form.ptCurrentPos = POINT{x + 2, y + m_defLineHeight - static_cast<int>(GetFontMetrics(m_inputLang).cy) - lift};
    ImmSetCompositionWindow(imc, &form);
    LOGFONTW lf{};
    GetObjectW(GetFont(fontIndex, false, false), sizeof lf, &lf);
    ImmSetCompositionFontW(imc, &lf);
    ImmReleaseContext(m_hWnd, imc);
}

void CDataEditor::PlaceCandidateWindow()
{
    const HIMC imc = m_hWnd ? ImmGetContext(m_hWnd) : nullptr;
    if (!imc) return;
    POINT at{0, 0};
    if (const CEditField* f = Current()) {
        const CEditField::CCaretPoint cp = f->CaretPoint(m_sel.end);
        at = ContentToClient(POINT{cp.x, cp.y});
    }
    CANDIDATEFORM form{};
    form.dwIndex = 0;
    form.dwStyle = CFS_CANDIDATEPOS;
    // One pixel below the line, so that the list doesn't cover the text: a caret at y 40 with
    // lines of 20 gives 61.
    form.ptCurrentPos = POINT{at.x + 2, at.y + m_defLineHeight + 1};
    ImmSetCandidateWindow(imc, &form);
    ImmReleaseContext(m_hWnd, imc);
}

// Serves three calls. Without a buffer but asked by the input method, it returns the size needed;
// with a buffer, it fills it; called by the editor itself, it builds its own buffer and starts the
// conversion. It returns 0 when there is no text or the text mixes fonts.
int CDataEditor::Reconvert(RECONVERTSTRING* rs, bool askedByIme)
{
    CEditField* f = Current();
    if (!f) return 0;
    const bool selection = m_sel.start < m_sel.end;
    const int from = selection ? m_sel.start : 0, to = selection ? m_sel.end : f->Count();
    if (from >= to) return 0;
    const int font = CellFont(f->m_text[from]);
    for (int i = from; i < to; ++i)
        if (CellFont(f->m_text[i]) != font) return 0;
    const DWORD len = static_cast<DWORD>(to - from);
    // Includes the terminator: 4 characters need 32 + 5 * 2 = 42 bytes.
    const DWORD size = kHeaderBytes + (len + 1) * sizeof(WCHAR);
    if (!rs && askedByIme) return static_cast<int>(size);
    // The input method's buffer must hold it all.
    if (rs && rs->dwSize < size) return 0;
    // Declared out here because rs may point into it until the end of the method.
    std::vector<uint8_t> own;
    if (!rs) {
        own.assign(size, 0);
        rs = reinterpret_cast<RECONVERTSTRING*>(own.data());
    }
    rs->dwSize = size;
    rs->dwVersion = 0;
    rs->dwStrLen = len;
    rs->dwStrOffset = kHeaderBytes;
    rs->dwTargetStrLen = 0;
    rs->dwTargetStrOffset = 0;
    auto* text = reinterpret_cast<WCHAR*>(reinterpret_cast<uint8_t*>(rs) + kHeaderBytes);
    for (DWORD i = 0; i < len; ++i) text[i] = CellChar(f->m_text[from + i]);
    text[len] = 0;
    const HIMC imc = m_hWnd ? ImmGetContext(m_hWnd) : nullptr;
    if (selection) {
        rs->dwCompStrLen = len;
        rs->dwCompStrOffset = 0;
    } else {
        rs->dwCompStrLen = 0;
        // Offsets are in bytes while lengths are in characters, so a caret at 3 gives 6. The input
        // method may then widen this empty range to a word, which becomes the selection.
        rs->dwCompStrOffset = static_cast<DWORD>(m_sel.start) * sizeof(WCHAR);
        if (imc && ImmSetCompositionStringW(imc, SCS_QUERYRECONVERTSTRING, rs, size, nullptr, 0)) {
            const int start = static_cast<int>(rs->dwCompStrOffset / sizeof(WCHAR));
            SelectRange(m_sel.field, start, start + static_cast<int>(rs->dwCompStrLen));
        }
    }
    // When the input method asked, it goes on by itself with the filled buffer; otherwise it has
    // to be told to start.
    if (!askedByIme && imc) ImmSetCompositionStringW(imc, SCS_SETRECONVERTSTRING, rs, size, nullptr, 0);
    const CEditField::CCaretPoint cp = f->CaretPoint(m_sel.start);
    const POINT at = ContentToClient(POINT{cp.x, cp.y});
    if (imc) ImmReleaseContext(m_hWnd, imc);
    SetImePlacement(at.x, at.y, font > 5 ? 0 : font, m_inputLang == kJapanese ? 2 : 0);
    return static_cast<int>(size);
}

// TRUE means the message is dealt with and *result is set; FALSE leaves both to the caller.
BOOL CDataEditor::OnImeMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto selectionEnd = [&] {
        POINT at{0, 0};
        if (const CEditField* f = Current()) {
            const CEditField::CCaretPoint cp = f->CaretPoint(m_sel.end);
            at = ContentToClient(POINT{cp.x, cp.y});
        }
        return at;
    };
    switch (message) {
    case WM_INPUTLANGCHANGE:
        SetInputLanguage(reinterpret_cast<HKL>(lParam));
        *result = DefWindowProc(message, wParam, lParam);
        return TRUE;
    case WM_IME_STARTCOMPOSITION: {
        const POINT at = selectionEnd();
        if (m_caretShown) ::HideCaret(m_hWnd);
        // Must go with the hiding, since RecreateCaret reads it to decide whether a new caret is
        // shown.
        m_caretShown = false;
        SetImePlacement(at.x, at.y, m_inputLang, 0);
        *result = DefWindowProc(message, wParam, lParam);
        return TRUE;
    }
    case WM_IME_COMPOSITION: {
        // Text still being composed is left to the default handling; the field takes finished text
        // only.
        if (!(lParam & GCS_RESULTSTR)) return FALSE;
        const HIMC imc = ImmGetContext(m_hWnd);
        if (!imc) return FALSE;
        // This first call returns the size in bytes, so 6 bytes are 3 characters. Errors are
        // negative and leave the text empty.
        const LONG bytes = ImmGetCompositionStringW(imc, GCS_RESULTSTR, nullptr, 0);
        std::u16string text(bytes > 0 ? static_cast<size_t>(bytes) / sizeof(WCHAR) : 0, u'\0');
        if (bytes > 0) ImmGetCompositionStringW(imc, GCS_RESULTSTR, text.data(), static_cast<DWORD>(bytes));
        ImmReleaseContext(m_hWnd, imc);
        while (!text.empty() && !text.back()) text.pop_back();
        // The full-width space acts on a selection as the plain space does in TypeChar.
        if (text == u"\u3000" && m_sel.start < m_sel.end) {
            Reconvert(nullptr, false);
        } else if (!text.empty()) {
            CCells cells = CellsFromText(text.c_str(), static_cast<int>(text.size()), m_markerMode ? kMarkFont : m_inputLang, 0);
            cells.push_back(0);
            ApplyEdit(m_insert ? EDIT_INSERT_TEXT : EDIT_OVERWRITE_TEXT, reinterpret_cast<LPARAM>(cells.data()), 0);
        }
        *result = 0;
        // The default handling is skipped because it would send the same text again as WM_IME_CHAR
        // messages and enter it twice.
        return TRUE;
    }
    case WM_IME_ENDCOMPOSITION:
        UpdateCaret();
        *result = DefWindowProc(message, wParam, lParam);
        return TRUE;
    case WM_IME_NOTIFY:
        if (wParam == IMN_OPENCANDIDATE) PlaceCandidateWindow();
        *result = DefWindowProc(message, wParam, lParam);
        return TRUE;
    case WM_IME_REQUEST:
        if (wParam == IMR_COMPOSITIONWINDOW && lParam) {
            auto* form = reinterpret_cast<COMPOSITIONFORM*>(lParam);
            form->dwStyle = CFS_POINT;
            form->ptCurrentPos = selectionEnd();
            *result = 0;
            return TRUE;
        }
        // A null lParam is the question for the size; the second request brings the buffer.
        if (wParam == IMR_RECONVERTSTRING) {
            *result = Reconvert(reinterpret_cast<RECONVERTSTRING*>(lParam), true);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}
