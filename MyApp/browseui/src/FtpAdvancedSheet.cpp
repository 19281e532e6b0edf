// The "FTP Advanced Setting" sheet: its pages hold their values from the
// bag as the FTP and SFTP file systems read them, and the bag is written
// only when the sheet is accepted.
#include <algorithm>
#include <cwctype>
#include <vector>

#include "browseui/FtpPages.h"
#include "desktop/UiServices.h"
#include "foundation/Calendar.h"
#include "foundation/MLangEx.h"
#include "net/BlockingSocketOpenSSL.h"
#include "platform/codepage.h"
#include "platform/mlang.h"
#include "platform/resources.h"
#include "platform/time.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "settingsui/MyPropertyPage.h"
#include "uikit/DialogHelpers.h"
#include "uikit/MyPropertySheet.h"
#include "ResourceIds.h"
#include "14-browseui.h"

namespace {

constexpr const char16_t* kFtpExtDefaultAsciiTypes = u"*.pl;*.php";
constexpr const char16_t* kFtpExtSwitchTypes = u"*.txt;*.htm;*.html;*.js;*.pl;*.php";

// Every value of the sheet, as read from the bag (read defaults when a
// key is missing) and as written back.
struct tagFTPEXT_VALUES {
    int publicKey = 0;
    std::u16string keyFile;
    int transferType = 1;
    std::u16string asciiTypes;
    UINT codePage = 65001;
    int caseConvert = 0;
    int noDecode = 0;
    int accurateTime = 0;
    std::u16string zoneKey;
    REG_TZI_FORMAT rule{};
    int daylightAdjust = 0;
    int modifyAttribute = 0;
    int attributes = 0;
    std::u16string attributeTypes, attributeFolders;
    int cwdFirst = 0;
    int keepAlive = 1;
};

std::u16string FtpExtText(const CVykPropertyBag& bag, const char* key, size_t max, const char16_t* missing = u"")
{
    bool found = false;
    const WCHAR* text = bag.GetString(key, &found);
    std::u16string s = found ? (text ? text : u"") : missing;
    if (s.size() > max) s.resize(max);
    return s;
}

int FtpExtInt(const CVykPropertyBag& bag, const char* key, int missing)
{
    return bag.Find(key) ? bag.GetInt(key) : missing;
}

tagFTPEXT_VALUES ReadFtpExtValues(const CVykPropertyBag& bag)
{
    tagFTPEXT_VALUES v;
    v.publicKey = bag.GetInt("Adv.iPublicKey");
    v.keyFile = FtpExtText(bag, "Adv.szKeyFile", 259);
    v.transferType = FtpExtInt(bag, "Adv.iTransferType", 1);
    v.asciiTypes = FtpExtText(bag, "Adv.szAsciiTypes", 519, kFtpExtDefaultAsciiTypes);
    v.codePage = static_cast<UINT>(FtpExtInt(bag, "Adv.uCodePage", 65001));
    v.caseConvert = bag.GetInt("Adv.iCaseConvert");
    v.noDecode = bag.GetInt("Adv.DonotDecodePercentage");
    v.accurateTime = bag.GetInt("Adv.bGetAccurateTime");
    v.zoneKey = FtpExtText(bag, "Adv.szTimeZoneKey", 35);
    v.rule.Bias = bag.GetInt("Adv.TimeZone.Bias");
    v.rule.StandardBias = bag.GetInt("Adv.TimeZone.StandardBias");
    v.rule.DaylightBias = bag.GetInt("Adv.TimeZone.DaylightBias");
    bag.GetSystemTime("Adv.TimeZone.StandardDate", &v.rule.StandardDate);
    bag.GetSystemTime("Adv.TimeZone.DaylightDate", &v.rule.DaylightDate);
    v.daylightAdjust = bag.GetInt("Adv.bDaylightAdjust");
    v.modifyAttribute = bag.GetInt("Adv.bModifyAttribute");
    v.attributes = bag.GetInt("Adv.wAttributes");
    v.attributeTypes = FtpExtText(bag, "Adv.szAttributeTypes", 519);
    v.attributeFolders = FtpExtText(bag, "Adv.szAttributeFolders", 519);
    v.cwdFirst = bag.GetInt("Adv.bCallCwdFirst");
    v.keepAlive = FtpExtInt(bag, "Adv.bSendHeatBeat", 1);
    return v;
}

void WriteFtpExtValues(const tagFTPEXT_VALUES& v, CVykPropertyBag& bag)
{
    bag.SetInt("Adv.iPublicKey", v.publicKey);
    bag.SetString("Adv.szKeyFile", v.keyFile.c_str());
    bag.SetInt("Adv.iTransferType", v.transferType);
    bag.SetString("Adv.szAsciiTypes", v.asciiTypes.c_str());
    bag.SetInt("Adv.uCodePage", static_cast<int>(v.codePage));
    bag.SetInt("Adv.iCaseConvert", v.caseConvert);
    bag.SetInt("Adv.DonotDecodePercentage", v.noDecode);
    bag.SetInt("Adv.bGetAccurateTime", v.accurateTime);
    bag.SetString("Adv.szTimeZoneKey", v.zoneKey.c_str());
    bag.SetInt("Adv.TimeZone.Bias", v.rule.Bias);
    bag.SetInt("Adv.TimeZone.StandardBias", v.rule.StandardBias);
    bag.SetInt("Adv.TimeZone.DaylightBias", v.rule.DaylightBias);
    SYSTEMTIME standard = v.rule.StandardDate, daylight = v.rule.DaylightDate;
    standard.wDayOfWeek = daylight.wDayOfWeek = 0;
    bag.SetSystemTime("Adv.TimeZone.StandardDate", standard);
    bag.SetSystemTime("Adv.TimeZone.DaylightDate", daylight);
    bag.SetInt("Adv.bDaylightAdjust", v.daylightAdjust);
    bag.SetInt("Adv.bPreserveTimestamp", 1);
    bag.SetInt("Adv.bModifyAttribute", v.modifyAttribute);
    bag.SetInt("Adv.wAttributes", v.attributes);
    bag.SetString("Adv.szAttributeTypes", v.attributeTypes.c_str());
    bag.SetString("Adv.szAttributeFolders", v.attributeFolders.c_str());
    bag.SetInt("Adv.bCallCwdFirst", v.cwdFirst);
    bag.SetInt("Adv.bSendHeatBeat", v.keepAlive);
}

std::u16string FtpExtItemText(HWND page, int id, int capacity)
{
    std::u16string text(static_cast<size_t>(capacity), u'\0');
    text.resize(GetDlgItemTextW(page, id, text.data(), capacity));
    return text;
}

void FtpExtShow(HWND page, int id, bool shown) { ::ShowWindow(::GetDlgItem(page, id), shown ? SW_SHOW : SW_HIDE); }
void FtpExtEnable(HWND page, int id, bool on) { ::EnableWindow(::GetDlgItem(page, id), on); }
bool FtpExtChecked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }

// The page of one sheet over the shared values.
class CFtpExtPage : public CMyPropertyPage {
public:
    CFtpExtPage(UINT templateId, tagFTPEXT_VALUES& values) : CMyPropertyPage(templateId, 0), m_v(values) {}

protected:
    DWORD HelpContext() const override { return 0x20116; }
    bool BrowseFile(int editId, UINT filterId)
    {
        WCHAR file[260] = {};
        GetDlgItemTextW(m_hWnd, editId, file, 260);
        if (!ShowFileDialog(m_hWnd, file, 260, nullptr, filterId, 0, 0x2A80000, u"*.*", FALSE)) return false;
        SetDlgItemTextW(m_hWnd, editId, file);
        return true;
    }
    tagFTPEXT_VALUES& m_v;
};

// Certificate choice of FTPS: the server's (checked as usual, or trusted
// by its thumbprint on the FTP page) or a certificate file.
class CFtpExtAuthPage : public CFtpExtPage {
public:
    using CFtpExtPage::CFtpExtPage;
    BOOL OnInitDialog() override
    {
        CFtpExtPage::OnInitDialog();
        const int choice = std::clamp(m_v.publicKey, 0, 2);
        CheckRadioButton(m_hWnd, IDC_FTPEXT_CERT_SERVER, IDC_FTPEXT_CERT_FILE, IDC_FTPEXT_CERT_SERVER + choice);
        SetDlgItemTextW(m_hWnd, choice == 1 ? IDC_FTPEXT_THUMBPRINT : IDC_FTPEXT_KEY_FILE, m_v.keyFile.c_str());
        // A stored store choice shows and checks its own controls.
        for (int id : {IDC_FTPEXT_CERT_STORE, IDC_FTPEXT_CERT_STORE_LABEL, IDC_FTPEXT_THUMBPRINT})
            FtpExtShow(m_hWnd, id, choice == 1);
        Follow();
        return TRUE;
    }
    BOOL OnKillActive() override
    {
        const int choice = FtpExtChecked(m_hWnd, IDC_FTPEXT_CERT_FILE) ? 2 : FtpExtChecked(m_hWnd, IDC_FTPEXT_CERT_STORE) ? 1 : 0;
        std::u16string path;
        if (choice != 0) {
            const int edit = choice == 2 ? IDC_FTPEXT_KEY_FILE : IDC_FTPEXT_THUMBPRINT;
            path = FtpExtItemText(m_hWnd, edit, 260);
            std::u16string refusal;
            if (path.empty()) {
                refusal = LoadText(IDS_FTPEXT_INVALID);
            } else if (!IsPemCertificateFile(path.c_str())) {
                WCHAR format[256] = {};
                AfxLoadString(IDS_FTPEXT_NO_CERTIFICATE, format, 256);
                refusal = format;
                const size_t at = refusal.find(u"%s");
                if (at != std::u16string::npos) refusal.replace(at, 2, path);
            }
            if (!refusal.empty()) {
                SetDlgItemTextW(m_hWnd, IDC_FTPEXT_ERROR, refusal.c_str());
                ::SetFocus(::GetDlgItem(m_hWnd, edit));
                return FALSE;
            }
        }
        SetDlgItemTextW(m_hWnd, IDC_FTPEXT_ERROR, u"");
        m_v.publicKey = choice;
        m_v.keyFile = path;
        return TRUE;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        const int id = LOWORD(wParam);
        if (HIWORD(wParam) == BN_CLICKED && id >= IDC_FTPEXT_CERT_SERVER && id <= IDC_FTPEXT_CERT_FILE) {
            Follow();
            return TRUE;
        }
        if (HIWORD(wParam) == BN_CLICKED && id == IDC_FTPEXT_BROWSE_FILE) {
            BrowseFile(IDC_FTPEXT_KEY_FILE, IDS_FTPEXT_CERT_FILTER);
            return TRUE;
        }
        return CFtpExtPage::OnCommand(wParam, lParam);
    }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lParam) == ::GetDlgItem(m_hWnd, IDC_FTPEXT_ERROR)) {
            *result = ::DefWindowProcW(m_hWnd, message, wParam, lParam);
            SetTextColor(reinterpret_cast<HDC>(wParam), RGB(255, 0, 0));
            SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            return TRUE;
        }
        return CFtpExtPage::OnWndMsg(message, wParam, lParam, result);
    }

private:
    static std::u16string LoadText(UINT id)
    {
        WCHAR text[256] = {};
        AfxLoadString(id, text, 256);
        return text;
    }
    void Follow()
    {
        const bool file = FtpExtChecked(m_hWnd, IDC_FTPEXT_CERT_FILE);
        FtpExtEnable(m_hWnd, IDC_FTPEXT_THUMBPRINT, FtpExtChecked(m_hWnd, IDC_FTPEXT_CERT_STORE));
        FtpExtEnable(m_hWnd, IDC_FTPEXT_KEY_FILE, file);
        FtpExtEnable(m_hWnd, IDC_FTPEXT_BROWSE_FILE, file);
    }
};

class CSftpExtAuthPage : public CFtpExtPage {
public:
    using CFtpExtPage::CFtpExtPage;
    BOOL OnInitDialog() override
    {
        CFtpExtPage::OnInitDialog();
        CheckRadioButton(m_hWnd, IDC_SFTPEXT_PASSWORD, IDC_SFTPEXT_BOTH, IDC_SFTPEXT_PASSWORD + std::clamp(m_v.publicKey, 0, 2));
        SetDlgItemTextW(m_hWnd, IDC_FTPEXT_KEY_FILE, m_v.keyFile.c_str());
        Follow();
        return TRUE;
    }
    BOOL OnKillActive() override
    {
        m_v.publicKey = FtpExtChecked(m_hWnd, IDC_SFTPEXT_BOTH) ? 2 : FtpExtChecked(m_hWnd, IDC_SFTPEXT_KEY) ? 1 : 0;
        m_v.keyFile = FtpExtItemText(m_hWnd, IDC_FTPEXT_KEY_FILE, 260);
        return TRUE;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        const int id = LOWORD(wParam);
        if (HIWORD(wParam) == BN_CLICKED && id >= IDC_SFTPEXT_PASSWORD && id <= IDC_SFTPEXT_BOTH) {
            Follow();
            return TRUE;
        }
        if (HIWORD(wParam) == BN_CLICKED && id == IDC_FTPEXT_BROWSE_FILE) {
            BrowseFile(IDC_FTPEXT_KEY_FILE, IDS_FILTER_ALL_FILES);
            return TRUE;
        }
        return CFtpExtPage::OnCommand(wParam, lParam);
    }

private:
    void Follow()
    {
        const bool key = !FtpExtChecked(m_hWnd, IDC_SFTPEXT_PASSWORD);
        FtpExtEnable(m_hWnd, IDC_FTPEXT_KEY_FILE, key);
        FtpExtEnable(m_hWnd, IDC_FTPEXT_BROWSE_FILE, key);
    }
};

class CFtpExtModePage : public CFtpExtPage {
public:
    using CFtpExtPage::CFtpExtPage;
    BOOL OnInitDialog() override
    {
        CFtpExtPage::OnInitDialog();
        const int mode = std::clamp(m_v.transferType, 0, 2);
        CheckRadioButton(m_hWnd, IDC_FTPEXT_ASCII, IDC_FTPEXT_BY_TYPE, IDC_FTPEXT_ASCII + mode);
        SendDlgItemMessageW(m_hWnd, IDC_FTPEXT_TYPES, EM_LIMITTEXT, 519, 0);
        Follow(mode);
        return TRUE;
    }
    BOOL OnKillActive() override
    {
        m_v.transferType = FtpExtChecked(m_hWnd, IDC_FTPEXT_BINARY) ? 1 : FtpExtChecked(m_hWnd, IDC_FTPEXT_BY_TYPE) ? 2 : 0;
        m_v.asciiTypes = FtpExtItemText(m_hWnd, IDC_FTPEXT_TYPES, 520);
        return TRUE;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        const int id = LOWORD(wParam);
        if (HIWORD(wParam) == BN_CLICKED && id >= IDC_FTPEXT_ASCII && id <= IDC_FTPEXT_BY_TYPE) {
            m_v.asciiTypes = FtpExtItemText(m_hWnd, IDC_FTPEXT_TYPES, 520);
            Follow(FtpExtChecked(m_hWnd, IDC_FTPEXT_ASCII) ? 0 : FtpExtChecked(m_hWnd, IDC_FTPEXT_BINARY) ? 1 : 2);
            return TRUE;
        }
        return CFtpExtPage::OnCommand(wParam, lParam);
    }

private:
    void Follow(int mode)
    {
        if (mode == 2 && m_v.asciiTypes.empty()) m_v.asciiTypes = kFtpExtSwitchTypes;
        SetDlgItemTextW(m_hWnd, IDC_FTPEXT_TYPES, m_v.asciiTypes.c_str());
        FtpExtShow(m_hWnd, IDC_FTPEXT_TYPES_LABEL, mode == 2);
        FtpExtShow(m_hWnd, IDC_FTPEXT_TYPES, mode == 2);
    }
};

class CFtpExtNamePage : public CFtpExtPage {
public:
    using CFtpExtPage::CFtpExtPage;
    BOOL OnInitDialog() override
    {
        CFtpExtPage::OnInitDialog();
        HWND box = ::GetDlgItem(m_hWnd, IDC_FTPEXT_CODE_PAGE);
        struct Entry {
            std::u16string text;
            UINT codePage;
        };
        std::vector<Entry> entries;
        WCHAR none[128] = {};
        AfxLoadString(IDS_FTPEXT_NO_CODE_PAGE, none, 128);
        CMLangEx lang;
        if (lang.Open() && lang.m_pMLang) {
            IEnumCodePage* list = nullptr;
            if (lang.m_pMLang->EnumCodePages(MIMECONTF_VALID | MIMECONTF_BROWSER, 0, &list) == S_OK && list) {
                MIMECPINFO batch[10];
                ULONG fetched = 0;
                do {
                    fetched = 0;
                    list->Next(10, batch, &fetched);
                    for (ULONG i = 0; i < fetched; ++i) {
                        const MIMECPINFO& r = batch[i];
                        std::u16string charset = r.wszBodyCharset;
                        std::u16string lower = charset;
                        for (auto& c : lower) c = static_cast<char16_t>(std::towlower(c));
                        if (lower.rfind(u"_autodetect", 0) == 0 || r.uiCodePage == 50000) continue;
                        char number[16];
                        snprintf(number, sizeof number, "%04u", r.uiCodePage);
                        entries.push_back({WideFromUtf8(number) + u"--" + charset + u"--" + r.wszDescription, r.uiCodePage});
                    }
                } while (fetched == 10);
                list->Release();
            }
        }
        // A sorted list: the entries in text order after the first.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.text < b.text; });
        entries.insert(entries.begin(), Entry{none, 0});
        for (const Entry& e : entries) {
            const LRESULT at = ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.text.c_str()));
            ::SendMessageW(box, CB_SETITEMDATA, static_cast<WPARAM>(at), e.codePage);
            if (e.codePage == m_v.codePage) ::SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
        }
        CheckRadioButton(m_hWnd, IDC_FTPEXT_CASE_KEEP, IDC_FTPEXT_CASE_LOWER, IDC_FTPEXT_CASE_KEEP + std::clamp(m_v.caseConvert, 0, 2));
        CheckDlgButton(m_hWnd, IDC_FTPEXT_NO_DECODE, m_v.noDecode ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    }
    BOOL OnKillActive() override
    {
        const LRESULT at = SendDlgItemMessageW(m_hWnd, IDC_FTPEXT_CODE_PAGE, CB_GETCURSEL, 0, 0);
        if (at >= 0) m_v.codePage = static_cast<UINT>(SendDlgItemMessageW(m_hWnd, IDC_FTPEXT_CODE_PAGE, CB_GETITEMDATA, at, 0));
        m_v.caseConvert = FtpExtChecked(m_hWnd, IDC_FTPEXT_CASE_UPPER) ? 1 : FtpExtChecked(m_hWnd, IDC_FTPEXT_CASE_LOWER) ? 2 : 0;
        m_v.noDecode = FtpExtChecked(m_hWnd, IDC_FTPEXT_NO_DECODE) ? 1 : 0;
        return TRUE;
    }
};

class CFtpExtAttributesPage : public CFtpExtPage {
public:
    using CFtpExtPage::CFtpExtPage;
    static constexpr int kBits[9] = {0x400, 0x200, 0x100, 0x040, 0x020, 0x010, 0x004, 0x002, 0x001};
    BOOL OnInitDialog() override
    {
        CFtpExtPage::OnInitDialog();
        CheckDlgButton(m_hWnd, IDC_FTPEXT_MODIFY, m_v.modifyAttribute ? BST_CHECKED : BST_UNCHECKED);
        SendDlgItemMessageW(m_hWnd, IDC_FTPEXT_TYPES, EM_LIMITTEXT, 519, 0);
        SendDlgItemMessageW(m_hWnd, IDC_FTPEXT_FOLDERS, EM_LIMITTEXT, 519, 0);
        SetDlgItemTextW(m_hWnd, IDC_FTPEXT_TYPES, m_v.attributeTypes.c_str());
        SetDlgItemTextW(m_hWnd, IDC_FTPEXT_FOLDERS, m_v.attributeFolders.c_str());
        ShowPermissions();
        EnableControls(m_v.modifyAttribute != 0);
        return TRUE;
    }
    BOOL OnKillActive() override
    {
        m_v.modifyAttribute = FtpExtChecked(m_hWnd, IDC_FTPEXT_MODIFY) ? 1 : 0;
        m_v.attributeTypes = FtpExtItemText(m_hWnd, IDC_FTPEXT_TYPES, 520);
        m_v.attributeFolders = FtpExtItemText(m_hWnd, IDC_FTPEXT_FOLDERS, 520);
        return TRUE;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        const int id = LOWORD(wParam);
        if (HIWORD(wParam) == BN_CLICKED && id == IDC_FTPEXT_MODIFY) {
            const bool on = FtpExtChecked(m_hWnd, IDC_FTPEXT_MODIFY);
            EnableControls(on);
            if (on) {
                if (FtpExtItemText(m_hWnd, IDC_FTPEXT_TYPES, 520).empty()) SetDlgItemTextW(m_hWnd, IDC_FTPEXT_TYPES, u"*.pl;");
                if (m_v.attributes == 0) m_v.attributes = 0x755;
                ShowPermissions();
            }
            return TRUE;
        }
        if (HIWORD(wParam) == BN_CLICKED && id >= IDC_FTPEXT_PERMISSION_FIRST && id < IDC_FTPEXT_PERMISSION_FIRST + 9) {
            const int bit = kBits[id - IDC_FTPEXT_PERMISSION_FIRST];
            m_v.attributes = FtpExtChecked(m_hWnd, id) ? (m_v.attributes | bit) : (m_v.attributes & ~bit);
            ShowPermissions();
            return TRUE;
        }
        return CFtpExtPage::OnCommand(wParam, lParam);
    }

private:
    void ShowPermissions()
    {
        for (int i = 0; i < 9; ++i)
            CheckDlgButton(m_hWnd, IDC_FTPEXT_PERMISSION_FIRST + i, (m_v.attributes & kBits[i]) ? BST_CHECKED : BST_UNCHECKED);
        char text[16];
        snprintf(text, sizeof text, "%03X", static_cast<unsigned>(m_v.attributes & 0xFFFF));
        SetDlgItemTextW(m_hWnd, IDC_FTPEXT_PERMISSION_TEXT, WideFromUtf8(text).c_str());
    }
    void EnableControls(bool on)
    {
        FtpExtEnable(m_hWnd, IDC_FTPEXT_TYPES, on);
        FtpExtEnable(m_hWnd, IDC_FTPEXT_FOLDERS, on);
        for (int i = 0; i < 9; ++i) FtpExtEnable(m_hWnd, IDC_FTPEXT_PERMISSION_FIRST + i, on);
    }
};

class CFtpExtTimePage : public CFtpExtPage {
public:
    CFtpExtTimePage(UINT templateId, tagFTPEXT_VALUES& values, bool sftp) : CFtpExtPage(templateId, values), m_sftp(sftp) {}
    BOOL OnInitDialog() override
    {
        CFtpExtPage::OnInitDialog();
        if (m_sftp) {
            CheckDlgButton(m_hWnd, IDC_FTPEXT_ACCURATE_TIME, BST_UNCHECKED);
            FtpExtEnable(m_hWnd, IDC_FTPEXT_ACCURATE_TIME, false);
        } else {
            CheckDlgButton(m_hWnd, IDC_FTPEXT_ACCURATE_TIME, m_v.accurateTime ? BST_CHECKED : BST_UNCHECKED);
        }
        HWND box = ::GetDlgItem(m_hWnd, IDC_FTPEXT_ZONE);
        WCHAR automatic[128] = {};
        AfxLoadString(IDS_FTPEXT_AUTO_ZONE, automatic, 128);
        ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(automatic));
        ::SendMessageW(box, CB_SETITEMDATA, 0, 0);
        tagTIMEZONE_ENTRY* list = nullptr;
        int count = 0;
        if (LoadTimeZoneList(&list, &count) && list) {
            m_zones.assign(list, list + count);
            free(list);
        }
        // By bias, then by key name ignoring case.
        std::sort(m_zones.begin(), m_zones.end(), [](const tagTIMEZONE_ENTRY& a, const tagTIMEZONE_ENTRY& b) {
            if (a.tzi.Bias != b.tzi.Bias) return a.tzi.Bias < b.tzi.Bias;
            return WcsICmp(a.keyName, b.keyName) < 0;
        });
        int selected = m_v.zoneKey.empty() ? 0 : -1;
        // Task files made on Windows hold Windows zone names.
        const WCHAR* stored = ZoneNameOfWindowsZone(m_v.zoneKey.c_str());
        if (!stored) stored = m_v.zoneKey.c_str();
        for (size_t i = 0; i < m_zones.size(); ++i) {
            const LRESULT at = ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m_zones[i].display));
            ::SendMessageW(box, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i + 1));
            if (!m_v.zoneKey.empty() && WcsICmp(m_zones[i].keyName, stored) == 0) selected = static_cast<int>(i + 1);
        }
        // A zone of another system's naming: the last zone with the same
        // daylight bias.
        if (selected < 0)
            for (size_t i = 0; i < m_zones.size(); ++i)
                if (m_zones[i].tzi.DaylightBias == m_v.rule.DaylightBias) selected = static_cast<int>(i + 1);
        if (selected >= 0) ::SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
        FollowZone(selected, true);
        return TRUE;
    }
    BOOL OnKillActive() override
    {
        if (!m_sftp) m_v.accurateTime = FtpExtChecked(m_hWnd, IDC_FTPEXT_ACCURATE_TIME) ? 1 : 0;
        else m_v.accurateTime = 0;
        const LRESULT at = SendDlgItemMessageW(m_hWnd, IDC_FTPEXT_ZONE, CB_GETCURSEL, 0, 0);
        if (at < 0) return TRUE;
        const size_t zone = static_cast<size_t>(SendDlgItemMessageW(m_hWnd, IDC_FTPEXT_ZONE, CB_GETITEMDATA, at, 0));
        if (zone == 0 || zone > m_zones.size()) {
            m_v.zoneKey.clear();
            m_v.rule = REG_TZI_FORMAT{};
            m_v.daylightAdjust = 0;
            return TRUE;
        }
        const tagTIMEZONE_ENTRY& z = m_zones[zone - 1];
        // Written as Windows names where there is one, so task files
        // stay readable on both systems.
        const WCHAR* windows = WindowsZoneOfZoneName(z.keyName);
        m_v.zoneKey = windows ? windows : z.keyName;
        m_v.rule = z.tzi;
        m_v.daylightAdjust = HasRule(z) && FtpExtChecked(m_hWnd, IDC_FTPEXT_DAYLIGHT) ? 1 : 0;
        return TRUE;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        if (LOWORD(wParam) == IDC_FTPEXT_ZONE && HIWORD(wParam) == CBN_SELCHANGE) {
            const LRESULT at = SendDlgItemMessageW(m_hWnd, IDC_FTPEXT_ZONE, CB_GETCURSEL, 0, 0);
            FollowZone(at < 0 ? -1 : static_cast<int>(SendDlgItemMessageW(m_hWnd, IDC_FTPEXT_ZONE, CB_GETITEMDATA, at, 0)), false);
            return TRUE;
        }
        return CFtpExtPage::OnCommand(wParam, lParam);
    }

private:
    static bool HasRule(const tagTIMEZONE_ENTRY& z) { return z.tzi.StandardDate.wMonth != 0; }
    void FollowZone(int zone, bool opening)
    {
        if (zone <= 0 || static_cast<size_t>(zone) > m_zones.size()) {
            FtpExtShow(m_hWnd, IDC_FTPEXT_DAYLIGHT, false);
            return;
        }
        const bool rule = HasRule(m_zones[static_cast<size_t>(zone) - 1]);
        FtpExtShow(m_hWnd, IDC_FTPEXT_DAYLIGHT, rule);
        CheckDlgButton(m_hWnd, IDC_FTPEXT_DAYLIGHT, rule && (!opening || m_v.daylightAdjust) ? BST_CHECKED : BST_UNCHECKED);
    }
    bool m_sftp;
    std::vector<tagTIMEZONE_ENTRY> m_zones;
};

class CFtpExtMiscPage : public CFtpExtPage {
public:
    using CFtpExtPage::CFtpExtPage;
    BOOL OnInitDialog() override
    {
        CFtpExtPage::OnInitDialog();
        CheckDlgButton(m_hWnd, IDC_FTPEXT_CWD_FIRST, m_v.cwdFirst ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(m_hWnd, IDC_FTPEXT_KEEP_ALIVE, m_v.keepAlive ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    }
    BOOL OnKillActive() override
    {
        m_v.cwdFirst = FtpExtChecked(m_hWnd, IDC_FTPEXT_CWD_FIRST) ? 1 : 0;
        m_v.keepAlive = FtpExtChecked(m_hWnd, IDC_FTPEXT_KEEP_ALIVE) ? 1 : 0;
        return TRUE;
    }
};

}   // namespace

int ShowFtpAdvancedSheet(HWND parent, CVykPropertyBag* bag, int sftp)
{
    if (!bag) return 0;
    tagFTPEXT_VALUES values = ReadFtpExtValues(*bag);
    // SFTP keeps its time precision from the listing.
    if (sftp) values.accurateTime = 0;
    CFtpExtAuthPage ftpAuth(IDD_FTPEXT_AUTH, values);
    CSftpExtAuthPage sftpAuth(IDD_SFTPEXT_AUTH, values);
    CFtpExtModePage mode(IDD_FTPEXT_MODE, values);
    CFtpExtNamePage name(IDD_FTPEXT_NAME, values);
    CFtpExtAttributesPage attributes(IDD_FTPEXT_ATTRIBUTES, values);
    CFtpExtTimePage time(IDD_FTPEXT_TIME, values, sftp != 0);
    CFtpExtMiscPage misc(IDD_FTPEXT_MISC, values);
    WCHAR caption[128] = {};
    AfxLoadString(IDS_FTPEXT_CAPTION, caption, 128);
    CMyPropertySheet sheet(caption, parent, 0);
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
    if (sftp) {
        for (CPropertyPage* p : std::initializer_list<CPropertyPage*>{&sftpAuth, &mode, &name, &attributes, &time})
            sheet.AddPage(p);
    } else {
        for (CPropertyPage* p : std::initializer_list<CPropertyPage*>{&ftpAuth, &mode, &name, &attributes, &time, &misc})
            sheet.AddPage(p);
    }
    const INT_PTR result = sheet.DoModal();
    if (result != IDOK && result != ID_WIZFINISH) return 0;
    WriteFtpExtValues(values, *bag);
    return 1;
}
