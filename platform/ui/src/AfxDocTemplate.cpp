// The class library's application services: the command line, the
// profile and its recent-file list, the single-document template and the
// window procedures' exceptions.
#include <algorithm>
#include <cstdlib>

#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/wstr.h"

namespace {

std::u16string AfxDecimal(int n)
{
    std::u16string text;
    for (char c : std::to_string(n)) text += static_cast<char16_t>(c);
    return text;
}

// "File%d" with the number.
std::u16string AfxFormatEntry(const std::u16string& format, int n)
{
    std::u16string name = format;
    const size_t at = name.find(u"%d");
    if (at != std::u16string::npos) name.replace(at, 2, AfxDecimal(n));
    else name += AfxDecimal(n);
    return name;
}

}   // namespace

// ---- command line

void CCommandLineInfo::ParseParam(const std::u16string& param, BOOL flag, BOOL)
{
    // Flags of the class library's own (automation, DDE, printing) mean
    // nothing here; the first plain argument is the file.
    if (flag || !m_strFileName.empty()) return;
    m_strFileName = param;
    m_nShellCommand = FileOpen;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) const
{
    for (size_t i = 0; i < m_args.size(); ++i) {
        const std::u16string& a = m_args[i];
        const bool flag = !a.empty() && (a[0] == u'-' || (a[0] == u'/' && a.find(u'/', 1) == std::u16string::npos));
        info.ParseParam(flag ? a.substr(1) : a, flag, i + 1 == m_args.size());
    }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info)
{
    switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        return m_pDocTemplate && m_pDocTemplate->OpenDocumentFile(nullptr, FALSE) != nullptr;
    case CCommandLineInfo::FileOpen:
        return m_pDocTemplate && m_pDocTemplate->OpenDocumentFile(info.m_strFileName.c_str(), FALSE) != nullptr;
    default:
        return TRUE;
    }
}

// ---- documents and their template

void CWinApp::AddDocTemplate(CSingleDocTemplate* docTemplate)
{
    if (docTemplate == m_pDocTemplate) return;
    delete m_pDocTemplate;
    m_pDocTemplate = docTemplate;
}

CDocument* CWinApp::OpenDocumentFile(LPCWSTR path)
{
    return m_pDocTemplate ? m_pDocTemplate->OpenDocumentFile(path) : nullptr;
}

void CWinApp::OnFileNew()
{
    if (m_pDocTemplate) m_pDocTemplate->OpenDocumentFile(nullptr);
}

CSingleDocTemplate::CSingleDocTemplate(UINT resourceId, DocumentFactory document, FrameFactory frame, ViewFactory view)
    : m_nIDResource(resourceId), m_document(document), m_frame(frame), m_view(view)
{
}

CSingleDocTemplate::~CSingleDocTemplate()
{
    // The frame owns itself; a document that does not delete itself goes here.
    if (m_pOnlyDoc && !m_pOnlyDoc->m_bAutoDelete) delete m_pOnlyDoc;
}

BOOL CSingleDocTemplate::GetDocString(std::u16string& text, DocStringIndex index) const
{
    text.clear();
    WCHAR buffer[1024] = {};
    if (AfxLoadString(m_nIDResource, buffer, 1024) <= 0) return FALSE;
    const std::u16string all = buffer;
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = all.find(u'\n', start);
        if (start == std::u16string::npos) return FALSE;
        ++start;
    }
    text = all.substr(start, all.find(u'\n', start) - start);
    return TRUE;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(LPCWSTR path, BOOL makeVisible)
{
    if (!m_pOnlyDoc) {
        CDocument* doc = m_document ? m_document() : nullptr;
        if (!doc) return nullptr;
        CCreateContext context;
        context.m_pNewView = m_view ? m_view() : nullptr;
        context.m_pCurrentDoc = doc;
        CFrameWnd* frame = m_frame ? m_frame() : nullptr;
        if (!frame || !frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) {
            // A frame that was never a window is not deleted by itself.
            if (frame && !frame->GetSafeHwnd()) delete frame;
            delete doc;
            return nullptr;
        }
        m_pOnlyDoc = doc;
        if (CWinApp* app = AfxGetApp(); app && !app->m_pMainWnd) app->m_pMainWnd = frame;
    } else if (!m_pOnlyDoc->SaveModified()) {
        return nullptr;
    }
    CDocument* doc = m_pOnlyDoc;
    if (path && *path) {
        if (!doc->OnOpenDocument(path)) return nullptr;
    } else {
        if (!doc->OnNewDocument()) return nullptr;
    }
    // The views' first update comes with the first document they show.
    if (!m_bUpdated)
        if (CView* view = doc->Views().empty() ? nullptr : doc->Views().front())
            if (auto* frame = dynamic_cast<CFrameWnd*>(CWnd::FromHandlePermanent(::GetParent(view->GetSafeHwnd())))) {
                frame->InitialUpdateFrame(doc, makeVisible);
                m_bUpdated = true;
            }
    return doc;
}

// ---- the profile and the recent-file list

std::u16string CWinApp::ProfileKeyPath() const
{
    const std::u16string& profile = m_strProfileName.empty() ? m_strAppName : m_strProfileName;
    return u"Software\\" + m_strRegistryKey + u"\\" + profile;
}

std::u16string CWinApp::GetProfileStringW(LPCWSTR section, LPCWSTR entry, LPCWSTR defaultText) const
{
    std::u16string value = defaultText ? defaultText : u"";
    HKEY key = nullptr;
    const std::u16string path = ProfileKeyPath() + u"\\" + (section ? section : u"");
    if (m_strRegistryKey.empty() || RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    std::vector<WCHAR> text(4096, 0);
    DWORD bytes = static_cast<DWORD>((text.size() - 1) * sizeof(WCHAR));
    DWORD type = 0;
    if (RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) == ERROR_SUCCESS &&
        type == REG_SZ)
        value.assign(text.data());
    RegCloseKey(key);
    return value;
}

BOOL CWinApp::WriteProfileStringW(LPCWSTR section, LPCWSTR entry, LPCWSTR value) const
{
    if (m_strRegistryKey.empty()) return FALSE;
    HKEY key = nullptr;
    const std::u16string path = ProfileKeyPath() + u"\\" + (section ? section : u"");
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return FALSE;
    LSTATUS r;
    if (value)
        r = RegSetValueExW(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                           static_cast<DWORD>((WcsLen(value) + 1) * sizeof(WCHAR)));
    else
        r = RegDeleteValueW(key, entry);
    RegCloseKey(key);
    return r == ERROR_SUCCESS || (!value && r == ERROR_FILE_NOT_FOUND);
}

UINT CWinApp::GetProfileIntW(LPCWSTR section, LPCWSTR entry, int defaultValue) const
{
    HKEY key = nullptr;
    const std::u16string path = ProfileKeyPath() + u"\\" + (section ? section : u"");
    if (m_strRegistryKey.empty() || RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return static_cast<UINT>(defaultValue);
    DWORD value = 0, bytes = sizeof value, type = 0;
    const bool ok = RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) == ERROR_SUCCESS &&
                    type == REG_DWORD;
    RegCloseKey(key);
    return ok ? value : static_cast<UINT>(defaultValue);
}

void CWinApp::LoadStdProfileSettings(UINT maxEntries)
{
    delete m_pRecentFileList;
    m_pRecentFileList = nullptr;
    if (maxEntries) {
        m_pRecentFileList = new CRecentFileList(0, u"Recent File List", u"File%d", static_cast<int>(maxEntries));
        m_pRecentFileList->ReadList();
    }
    m_nNumPreviewPages = GetProfileIntW(u"Settings", u"PreviewPages", 0);
}

void CWinApp::AddToRecentFileList(LPCWSTR path)
{
    if (!m_pRecentFileList || !path || !*path) return;
    m_pRecentFileList->Add(path);
    m_pRecentFileList->WriteList();
}

CRecentFileList::CRecentFileList(UINT, LPCWSTR section, LPCWSTR entryFormat, int size, int maxDisplayLength)
    : m_section(section ? section : u""), m_entryFormat(entryFormat ? entryFormat : u"File%d"), m_size(std::max(0, size)),
      m_maxDisplayLength(maxDisplayLength)
{
}

std::u16string CRecentFileList::EntryName(int index) const { return AfxFormatEntry(m_entryFormat, index + 1); }

void CRecentFileList::ReadList()
{
    m_entries.clear();
    const CWinApp* app = AfxGetApp();
    if (!app) return;
    for (int i = 0; i < m_size; ++i) {
        std::u16string path = app->GetProfileStringW(m_section.c_str(), EntryName(i).c_str());
        if (!path.empty()) m_entries.push_back(std::move(path));
    }
}

void CRecentFileList::WriteList() const
{
    const CWinApp* app = AfxGetApp();
    if (!app) return;
    for (int i = 0; i < m_size; ++i) {
        const bool used = static_cast<size_t>(i) < m_entries.size();
        app->WriteProfileStringW(m_section.c_str(), EntryName(i).c_str(), used ? m_entries[i].c_str() : nullptr);
    }
}

void CRecentFileList::Add(LPCWSTR path)
{
    if (!path || !*path) return;
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (WcsICmp(m_entries[i].c_str(), path) == 0) {
            m_entries.erase(m_entries.begin() + static_cast<long>(i));
            break;
        }
    m_entries.insert(m_entries.begin(), path);
    if (m_entries.size() > static_cast<size_t>(m_size)) m_entries.resize(static_cast<size_t>(m_size));
}

void CRecentFileList::Remove(int index)
{
    if (index >= 0 && static_cast<size_t>(index) < m_entries.size()) m_entries.erase(m_entries.begin() + index);
}

// ---- exceptions in window procedures

LRESULT CWinApp::ProcessWndProcException(const MSG* msg)
{
    if (msg && msg->message == WM_CREATE) return -1;
    if (msg && msg->message == WM_PAINT) ::ValidateRect(msg->hwnd, nullptr);
    return 0;
}
