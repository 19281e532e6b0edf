#include "browseui/CloudMetaData.h"

#include "platform/winuser.h"
#include "14-browseui.h"

namespace {

bool IsMetadataBlank(char16_t c) { return c == u' ' || c == u'\r' || c == u'\n'; }

tagCLOUD_METADATA_CHECK MetadataFault(std::u16string text, size_t at, const char16_t* placeholder)
{
    tagCLOUD_METADATA_CHECK r;
    const std::u16string p = placeholder;
    text.insert(at, p);
    r.text = std::move(text);
    r.caret = at;
    r.length = p.size();
    return r;
}

}   // namespace

tagCLOUD_METADATA_CHECK CheckCloudMetadata(const std::u16string& t)
{
    tagCLOUD_METADATA_CHECK result;
    size_t p = 0;
    while (p < t.size() && IsMetadataBlank(t[p])) ++p;
    std::u16string r;
    while (p < t.size()) {
        const size_t q = t.find_first_of(u":=\r\n", p);
        if (q == std::u16string::npos) return MetadataFault(t, t.size(), u":");
        if (t[q] == u'\r' || t[q] == u'\n') return MetadataFault(t, q, u":");
        if (q == p) return MetadataFault(t, q, u"name");
        const std::u16string name = t.substr(p, q - p);
        size_t v = q + 1;
        while (v < t.size() && t[v] == u' ') ++v;
        size_t e = t.find_first_of(u"\r\n", v);
        if (e == std::u16string::npos) e = t.size();
        if (e == v) return MetadataFault(t, e, u"value");
        r += name + u":" + t.substr(v, e - v);
        if (e == t.size()) break;
        r += u"\r\n";
        p = e;
        while (p < t.size() && IsMetadataBlank(t[p])) ++p;
    }
    result.ok = true;
    result.text = std::move(r);
    return result;
}

CDlgCloudMetaData::CDlgCloudMetaData(CWnd* parent) : CDialog(IDD_CLOUD_METADATA, parent ? parent->m_hWnd : nullptr) {}

BOOL CDlgCloudMetaData::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemTextW(m_hWnd, IDC_CLOUD_METADATA_TEXT, m_metadata.c_str());
    return TRUE;
}

void CDlgCloudMetaData::OnOK()
{
    HWND box = GetDlgItem(IDC_CLOUD_METADATA_TEXT);
    const int n = GetWindowTextLengthW(box);
    std::u16string text(static_cast<size_t>(n) + 1, u'\0');
    GetWindowTextW(box, text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    const tagCLOUD_METADATA_CHECK check = CheckCloudMetadata(text);
    if (!check.ok) {
        // The user's text stays, the placeholder marks the fault.
        SetWindowTextW(box, check.text.c_str());
        ::SetFocus(box);
        ::SendMessageW(box, EM_SETSEL, check.caret, check.caret + check.length);
        return;
    }
    m_metadata = check.text;
    CDialog::OnOK();
}
