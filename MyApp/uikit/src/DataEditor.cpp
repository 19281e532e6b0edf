// The field editor's fields: the format grammar and the field interface.
#include "uikit/DataEditor.h"

#include <algorithm>

#include "foundation/AttributedText.h"
#include "platform/wstr.h"

namespace {

int KindOfLetter(WCHAR c)
{
    switch (c) {
    case u'L': return kFieldSigned;
    case u'U': return kFieldUnsigned;
    case u'F': return kFieldDecimal;
    case u'X': return kFieldHex;
    case u'A': return kFieldAlnum;
    case u'C': return kFieldUpperAlnum;
    case u'B': return kFieldButton;
    case u'R': return kFieldLink;
    case u'O': return kFieldPatternAuto;
    case u'N': return kFieldPatternManual;
    case u'P': return kFieldPassword;
    case u'T': return kFieldRadio;
    case u'K': return kFieldCheck;
    case u'H': return kFieldPath;
    case u'J': return kFieldTaggedPath;
    default: return kFieldText;
    }
}

int LanguageOfLetter(WCHAR c)
{
    switch (c) {
    case u'T': return 1;
    case u'J': return 2;
    case u'K': return 3;
    case u'S': return 4;
    default: return -1;
    }
}

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

// Digits at p as a number (p moves past them); -1 when there are none.
int ReadNumber(const WCHAR* s, size_t n, size_t& p)
{
    if (p >= n || !IsDigit(s[p])) return -1;
    long long v = 0;
    for (; p < n && IsDigit(s[p]); ++p) v = std::min<long long>(v * 10 + (s[p] - u'0'), 0x7FFFFFFF);
    return static_cast<int>(v);
}

} // namespace

CDataEditor::CDataEditor() = default;

CDataEditor::~CDataEditor()
{
    m_fields.clear();
    ReleaseGdi();
    if (m_images) ImageList_Destroy(m_images);
    if (m_ownImc) {
        if (m_hWnd) ImmAssociateContext(m_hWnd, nullptr);
        ImmDestroyContext(m_ownImc);
    }
}

int CDataEditor::SetFormat(const WCHAR* format)
{
    ClearFields();
    m_undo.Clear();   // the history's field indexes would name other fields
    int inputs = 0;
    int selected = -1;
    const WCHAR* s = format ? format : u"";
    const size_t n = WcsLen(s);
    size_t p = 0, literal = 0;
    const auto addLiteral = [&](size_t from, size_t to) {
        if (to <= from) return;
        auto f = std::make_unique<CEditField>(this);
        f->m_editable = kFieldReadOnly;
        f->SetKind(kFieldText, 2);
        f->SetText(s + from, static_cast<int>(to - from));
        m_fields.push_back(std::move(f));
    };
    for (;;) {
        while (p < n && !(s[p] == u'%' && !(p + 1 < n && s[p + 1] == u'%'))) p += s[p] == u'%' ? 2 : 1;
        if (p >= n) {
            addLiteral(literal, n);
            break;
        }
        addLiteral(literal, p);
        ++p;
        const int id = ReadNumber(s, n, p);
        int image = -1;
        if (p < n && s[p] == u'I') {
            ++p;
            image = ReadNumber(s, n, p);
        }
        int kind = kFieldText, maxLength = -1;
        if (p < n && s[p] != u'%') {
            kind = KindOfLetter(s[p++]);
            maxLength = ReadNumber(s, n, p);
        }
        int wrap = -1;
        if (p < n && s[p] == u'W') {
            ++p;
            wrap = ReadNumber(s, n, p);
            if (wrap > 2) wrap = 2;
        }
        int language = -1;
        if (p < n && s[p] != u'%') {
            language = LanguageOfLetter(s[p++]);
            if (p < n && s[p] == u'%') ++p;
        } else if (p < n) {
            ++p;   // the '%' that closes the field
        }
        literal = p;

        auto f = std::make_unique<CEditField>(this);
        f->m_id = id;
        f->m_image = image;
        f->SetKind(kind, wrap);
        if (id < 0) f->m_editable = kFieldReadOnly;
        f->m_maxLength = maxLength;
        if (kind == kFieldText) f->m_language = language;
        if (selected < 0) selected = static_cast<int>(m_fields.size());
        m_fields.push_back(std::move(f));
        ++inputs;
    }
    m_autoIdBase = inputs;
    m_sel = {selected, 0, 0};
    m_anchor = m_active = 0;
    return inputs;
}

int CDataEditor::FirstFreeId() const
{
    for (int id = m_autoIdBase;; ++id)
        if (FindFieldIndex(id) < 0) return id;
}

CEditField* CDataEditor::AddField(const WCHAR* text, int length, UINT codePage, int colorIndex)
{
    auto f = std::make_unique<CEditField>(this);
    f->m_id = FirstFreeId();
    f->SetKind(kFieldText);
    f->m_language = CjkIndexFromCodePage(codePage);
    if (colorIndex) f->m_defColor = colorIndex;
    f->SetText(text, length);
    m_fields.push_back(std::move(f));
    return m_fields.back().get();
}

void CDataEditor::ClearFields()
{
    CollapseSelection();
    m_fields.clear();
    m_undo.Clear();
    m_sel = {-1, 0, 0};
    m_anchor = m_active = 0;
    m_pressedField = 0;
    m_content = {0, 0, m_inner.right - m_inner.left, 0};
    SetScrollPosition(0);
    m_lineHeights.clear();
    m_linesUsed = 0;
}

int CDataEditor::FindFieldIndex(int id) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i]->m_id == id) return static_cast<int>(i);
    return -1;
}

CEditField* CDataEditor::GetFieldById(int id) const { return GetField(FindFieldIndex(id)); }

CEditField* CDataEditor::GetField(int index) const
{
    return index >= 0 && index < GetFieldCount() ? m_fields[index].get() : nullptr;
}

int CDataEditor::SetFieldText(int id, const WCHAR* text, int length)
{
    const int index = FindFieldIndex(id);
    if (index < 0) return 0;
    m_fields[index]->SetText(text, length);
    if (index == m_sel.field) m_sel.start = m_sel.end = m_anchor = m_active = 0;
    return 1;
}

int CDataEditor::GetFieldText(int id, WCHAR* buffer, int size) const
{
    const CEditField* f = GetFieldById(id);
    if (!f || !buffer || size <= 0) return 0;
    const int n = std::min(f->Count(), size - 1);
    for (int i = 0; i < n; ++i) buffer[i] = CellChar(f->m_text[i]);
    buffer[n] = 0;
    return n;
}

int CDataEditor::SetFieldAttributedText(int id, const DCHAR* text, int length)
{
    const int index = FindFieldIndex(id);
    if (index < 0) return 0;
    CEditField& f = *m_fields[index];
    f.DeleteAt(0, 0);
    if (text) f.InsertAt(0, text, length);
    if (f.IsEditable()) {
        m_sel = {index, 0, 0};
        m_anchor = m_active = 0;
    } else if (index == m_sel.field) {
        m_sel.start = m_sel.end = m_anchor = m_active = 0;
    }
    return f.Count();
}

int CDataEditor::GetFieldAttributedText(int id, DCHAR* buffer, int capacity) const
{
    const CEditField* f = GetFieldById(id);
    if (!f || !buffer || capacity <= 0) return 0;
    const int n = std::min(f->Count(), capacity - 1);
    std::copy_n(f->m_text.begin(), n, buffer);
    buffer[n] = 0;
    return n;
}

int CDataEditor::GetFieldCheck(int id) const
{
    const CEditField* f = GetFieldById(id);
    return f ? f->m_state : 0;
}

void CDataEditor::SetFieldCheck(int id, int state)
{
    const int index = FindFieldIndex(id);
    if (index < 0) return;
    CEditField& f = *m_fields[index];
    if (f.m_kind == kFieldRadio && state)
        for (size_t i = 0; i < m_fields.size(); ++i)
            if (static_cast<int>(i) != index && m_fields[i]->m_kind == kFieldRadio && m_fields[i]->m_state) {
                m_fields[i]->m_state = 0;
                RedrawField(static_cast<int>(i));
            }
    f.m_state = state ? 1 : 0;
    RedrawField(index);
}

int CDataEditor::GetCheckedRadio() const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i]->m_kind == kFieldRadio && m_fields[i]->m_state) return static_cast<int>(i);
    return -1;
}

void CDataEditor::SetFieldKind(int id, int kind, int wrap)
{
    if (CEditField* f = GetFieldById(id)) f->SetKind(kind, wrap);
}

void CDataEditor::SetFieldMaxLength(int id, int maximum)
{
    const int index = FindFieldIndex(id);
    if (index < 0) return;
    CEditField& f = *m_fields[index];
    f.m_maxLength = maximum;
    if (maximum >= 0 && f.Count() > maximum) {
        f.DeleteAt(maximum, 0);
        if (index == m_sel.field) {
            m_sel.start = std::min(m_sel.start, maximum);
            m_sel.end = std::min(m_sel.end, maximum);
            m_anchor = std::min(m_anchor, maximum);
            m_active = std::min(m_active, maximum);
        }
        RelayoutFrom(index, 0, true);
    }
}

void CDataEditor::SetFieldImage(int id, int image)
{
    if (CEditField* f = GetFieldById(id)) f->m_image = image;
}

void CDataEditor::SetFieldBold(int id, bool bold)
{
    if (CEditField* f = GetFieldById(id)) f->m_bold = bold;
}

void CDataEditor::SetFieldColor(int id, int colorIndex)
{
    if (CEditField* f = GetFieldById(id)) f->m_defColor = colorIndex;
}

void CDataEditor::SetFieldReadOnly(int id, bool readOnly)
{
    if (CEditField* f = GetFieldById(id)) f->m_editable = readOnly ? kFieldReadOnly : kFieldEditable;
}

void CDataEditor::SetFieldMargins(int id, int left, int right)
{
    if (CEditField* f = GetFieldById(id)) {
        f->m_marginLeft = left;
        f->m_marginRight = right;
    }
}

void CDataEditor::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    if (m_hWnd) Invalidate();
}

LRESULT CDataEditor::Notify(UINT code, int fieldIndex, int fieldId)
{
    if (!m_hWnd) return 0;
    const HWND parent = ::GetParent(m_hWnd);
    if (!parent) return 0;
    NMDATAEDITOR nm{};
    nm.hdr.hwndFrom = m_hWnd;
    nm.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(m_hWnd));
    nm.hdr.code = code;
    nm.fieldIndex = fieldIndex;
    nm.fieldId = fieldId;
    return ::SendMessageW(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}
