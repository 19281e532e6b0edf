#include "browseui/MailPages.h"

#include <set>

#include "desktop/UiServices.h"
#include "mailstore/MailItemNames.h"
#include "mailstore/SyncFileSysMapi.h"
#include "mailstore/SyncFileSysWindowsMail.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "ResourceIds.h"
#include "14-browseui.h"

CDlgBrowse_MailStore::CDlgBrowse_MailStore(CWnd* picker, const char16_t* storeName)
    : CDlgBrowse_FileSys(IDD_BROWSE_MY_COMPUTER, picker), m_storeName(storeName)
{
    m_tree.m_joinSeparator = u'\\';
    // Folders and messages show their titles, not their stored names.
    m_tree.m_shownName = [](const std::u16string& name) {
        WCHAR title[260] = {};
        if (!GetMailItemTitle(name.c_str(), title, 260)) return name;
        // Signs the store could not keep in a name come back as typed.
        std::u16string plain;
        return DecodeSafeNameChars(title, static_cast<int>(std::char_traits<char16_t>::length(title)), plain)
                   ? plain
                   : std::u16string(title);
    };
}

CDlgBrowse_MailStore::~CDlgBrowse_MailStore()
{
    m_tree.StopLoader();
    CloseFileSys();
}

CSyncFileSys* CDlgBrowse_MailStore::OpenFileSys()
{
    if (CSyncFileSys* held = m_fileSys.load()) return held;
    // Only the window's thread may ask the user; the loader gets what is held.
    if (!m_onWindowThread) return nullptr;
    CSyncFileSys* fs = NewMailFileSys();
    if (!fs) {
        ResMessageBoxEx(m_hWnd, 0, MB_OK | MB_ICONWARNING, IDS_MEMORY_ALLOCATION_FAILED);
        return nullptr;
    }
    CVykPropertyBag settings;
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        settings.CopyFrom(m_bag);
    }
    HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    const int loaded = fs->LoadSettings(&settings);
    SetCursor(old);
    if (!loaded) {
        const DWORD code = fs->GetLastErrorCode();
        WCHAR text[512] = {};
        const int n = code ? fs->FormatErrorMessage(code, text, 512) : 0;
        const int answer = n > 0 ? ResMessageBoxEx(m_hWnd, 0, MB_YESNO | MB_ICONWARNING, IDS_BROWSE_CONNECT_FAILED_ERROR,
                                                   m_storeName, text)
                                 : ResMessageBoxEx(m_hWnd, 0, MB_YESNO | MB_ICONWARNING, IDS_BROWSE_CONNECT_FAILED,
                                                   m_storeName);
        if (answer != IDYES) {
            fs->Release();
            return nullptr;
        }
    }
    m_fileSys = fs;
    return fs;
}

void CDlgBrowse_MailStore::CloseFileSys()
{
    if (CSyncFileSys* fs = m_fileSys.exchange(nullptr)) {
        fs->Abort();
        fs->Release();
    }
}

BOOL CDlgBrowse_MailStore::OnInitDialog()
{
    CDlgBrowse_FileSys::OnInitDialog();
    // Each favourite once in the history box.
    std::set<std::u16string> seen;
    const HWND box = GetDlgItem(IDC_BROWSE_PATH);
    for (LRESULT i = 0; i < SendMessageW(box, CB_GETCOUNT, 0, 0);) {
        const LRESULT n = SendMessageW(box, CB_GETLBTEXTLEN, i, 0);
        std::u16string text(static_cast<size_t>(n > 0 ? n : 0) + 1, u'\0');
        SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<size_t>(n > 0 ? n : 0));
        if (!seen.insert(text).second) SendMessageW(box, CB_DELETESTRING, i, 0);
        else ++i;
    }
    // Made while the user moves through the kinds: the focus stays there.
    return FALSE;
}

BOOL CDlgBrowse_MailStore::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_USER && wParam == 0x55AA55AA && lParam == static_cast<LPARAM>(0xAA55AA55)) {
        // The store opened here first; refused, the tree stays without items.
        m_onWindowThread = true;
        CSyncFileSys* fs = OpenFileSys();
        m_onWindowThread = false;
        if (!fs) {
            m_treeStarted = true;
            *result = 0;
            return TRUE;
        }
    }
    return CDlgBrowse_FileSys::OnWndMsg(message, wParam, lParam, result);
}

CDlgBrowse_MAPI::CDlgBrowse_MAPI(CWnd* picker) : CDlgBrowse_MailStore(picker, u"Outlook") {}

CSyncFileSys* CDlgBrowse_MAPI::NewMailFileSys() { return new CSyncFileSysMapiEx(); }

CDlgBrowse_WMail::CDlgBrowse_WMail(CWnd* picker) : CDlgBrowse_MailStore(picker, u"Windows Mail") {}

CSyncFileSys* CDlgBrowse_WMail::NewMailFileSys() { return new CSyncFileSysWindowsMail(); }
