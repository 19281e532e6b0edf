// Property sheets and wizards. The sheet is a dialog made here from a
// template of its own (the page area and its buttons); each page is a
// child dialog from the page's template, made when it is first shown.
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/dlgtemplate.h"
#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/prsht.h"
#include "platform/resources.h"

struct CSheetPage {
    PROPSHEETPAGEW psp{};
    std::u16string templateName;   // a copy when the template is named
    std::u16string title;
    std::u16string headerTitle, headerSubTitle;
};

using namespace tvx_ui;

namespace {

constexpr int kMargin = 7;        // dialog units
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kTabStrip = 16;      // dialog units the tab strip and the body's frame add
constexpr int kTabId = 0x3020;

struct CSheet {
    bool wizard = false;
    bool noApply = false;
    bool hasFinish = false;   // PSH_WIZARDHASFINISH: Finish always shown, beside Next
    std::vector<CSheetPage*> pages;
    std::vector<HWND> windows;   // null until a page is first shown
    std::vector<bool> changed;
    int current = -1;
    int pageX = kMargin, pageY = kMargin;   // dialog units
    bool finished = false;
    INT_PTR result = 0;
    HWND tab = nullptr;   // the strip of a sheet that is no wizard
    std::vector<std::unique_ptr<CSheetPage>> owned;   // pages the sheet destroys
};

CSheet* SheetOf(HWND sheet) { return reinterpret_cast<CSheet*>(GetWindowLongPtrW(sheet, DWLP_USER)); }

bool LoadPageTemplate(const CSheetPage& page, CDlgTemplate& t)
{
    if (page.psp.dwFlags & PSP_DLGINDIRECT) {
        const size_t size = ResourceBytesAt(page.psp.pResource);
        std::string error;
        return page.psp.pResource && ParseDialogTemplate(page.psp.pResource, size ? size : 1u << 20, t, error);
    }
    return LoadTemplate(page.psp.hInstance, page.psp.pszTemplate, t);
}

// The tab text of a page: its own title, else its template's caption.
std::u16string PageTitle(const CSheetPage& page)
{
    if ((page.psp.dwFlags & PSP_USETITLE) && page.psp.pszTitle) {
        if (!IS_INTRESOURCE(page.psp.pszTitle)) return page.psp.pszTitle;
        WCHAR buffer[256] = {};
        LoadStringW(page.psp.hInstance, static_cast<UINT>(reinterpret_cast<uintptr_t>(page.psp.pszTitle)), buffer, 256);
        return buffer;
    }
    CDlgTemplate t;
    return LoadPageTemplate(page, t) ? t.title : std::u16string();
}

LRESULT NotifyPage(HWND sheet, HWND page, UINT code, LPARAM lParam = 0)
{
    if (!page) return 0;
    PSHNOTIFY nm{};
    nm.hdr.hwndFrom = sheet;
    nm.hdr.idFrom = 0;
    nm.hdr.code = code;
    nm.lParam = lParam;
    return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
}

HWND PageWindow(HWND sheet, CSheet& s, int index)
{
    if (index < 0 || index >= static_cast<int>(s.pages.size())) return nullptr;
    if (s.windows[index]) return s.windows[index];
    CDlgTemplate t;
    if (!LoadPageTemplate(*s.pages[index], t)) return nullptr;
    t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE | DS_MODALFRAME)) | WS_CHILD | DS_CONTROL;
    t.exStyle |= WS_EX_CONTROLPARENT;
    t.x = static_cast<short>(s.pageX);
    t.y = static_cast<short>(s.pageY);
    const HWND page = CreateFromTemplate(s.pages[index]->psp.hInstance, t, sheet, s.pages[index]->psp.pfnDlgProc,
                                         reinterpret_cast<LPARAM>(&s.pages[index]->psp));
    if (CSheet* again = SheetOf(sheet); again == &s && page) {
        s.windows[index] = page;
        if (s.tab) {
            // The page fills the body of the tab control.
            RECT r{};
            GetClientRect(s.tab, &r);
            SendMessageW(s.tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
            POINT tl{r.left, r.top};
            ClientToScreen(s.tab, &tl);
            ScreenToClient(sheet, &tl);
            // Next after the strip in the window order, so Tab goes strip,
            // page, buttons; drawn above the strip's body all the same.
            SetWindowPos(page, s.tab, tl.x, tl.y, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE);
            if (CUiWnd* pw = Find(page)) TopWidget(*pw)->raise();
        } else {
            // A wizard's page comes first in the window order: the focus
            // starts in it and Tab goes from its controls to the buttons.
            SetWindowPos(page, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
    }
    return page;
}

void ShowWizardButtons(HWND sheet, DWORD flags, bool hasFinish)
{
    EnableWindow(GetDlgItem(sheet, ID_WIZBACK), (flags & PSWIZB_BACK) != 0);
    EnableWindow(GetDlgItem(sheet, ID_WIZNEXT), (flags & PSWIZB_NEXT) != 0);
    if (hasFinish) {
        ShowWindow(GetDlgItem(sheet, ID_WIZNEXT), SW_SHOW);
        ShowWindow(GetDlgItem(sheet, ID_WIZFINISH), SW_SHOW);
        EnableWindow(GetDlgItem(sheet, ID_WIZFINISH), TRUE);
        return;
    }
    const bool finish = flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH);
    ShowWindow(GetDlgItem(sheet, ID_WIZNEXT), finish ? SW_HIDE : SW_SHOW);
    ShowWindow(GetDlgItem(sheet, ID_WIZFINISH), finish ? SW_SHOW : SW_HIDE);
    EnableWindow(GetDlgItem(sheet, ID_WIZFINISH), (flags & PSWIZB_FINISH) != 0);
}

// Makes a page the current one. The page asked to leave may refuse with
// PSN_KILLACTIVE (unless leaving is already decided); a page that answers
// -1 to PSN_SETACTIVE is passed over in the direction of travel.
bool SetCurrent(HWND sheet, CSheet& s, int to, bool askOld, int step)
{
    const int count = static_cast<int>(s.pages.size());
    if (to < 0 || to >= count) return false;
    const HWND old = s.current >= 0 ? s.windows[s.current] : nullptr;
    if (askOld && old && to != s.current && NotifyPage(sheet, old, PSN_KILLACTIVE)) return false;
    for (; to >= 0 && to < count; to += step ? step : count) {
        const HWND page = PageWindow(sheet, s, to);
        if (!page) return false;
        if (NotifyPage(sheet, page, PSN_SETACTIVE) == -1 && step) continue;
        if (old && old != page) ShowWindow(old, SW_HIDE);
        s.current = to;
        if (s.tab) SendMessageW(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(to), 0);
        ShowWindow(page, SW_SHOW);
        if (!GetFocus() || !IsChild(page, GetFocus())) {
            const HWND first = GetNextDlgTabItem(page, nullptr, FALSE);
            if (first) SetFocus(first);
        }
        return true;
    }
    return false;
}

void InsertTab(const CSheet& s, int at)
{
    std::u16string title = PageTitle(*s.pages[static_cast<size_t>(at)]);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = title.data();
    SendMessageW(s.tab, TCM_INSERTITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
}

// A page into an open sheet (made when first shown, as the others); on
// success the sheet owns it. The page shown stays shown.
bool InsertPage(CSheet& s, int at, HPROPSHEETPAGE page)
{
    CDlgTemplate t;
    if (!page || std::find(s.pages.begin(), s.pages.end(), page) != s.pages.end() || !LoadPageTemplate(*page, t)) return false;
    at = std::clamp(at, 0, static_cast<int>(s.pages.size()));
    s.pages.insert(s.pages.begin() + at, page);
    s.windows.insert(s.windows.begin() + at, nullptr);
    s.changed.insert(s.changed.begin() + at, false);
    if (std::none_of(s.owned.begin(), s.owned.end(), [page](const auto& o) { return o.get() == page; }))
        s.owned.emplace_back(page);
    if (s.current >= at) ++s.current;
    if (s.tab) InsertTab(s, at);
    return true;
}

// Takes a page out: the current one first hands over to the page before
// it (the one after when it is the first), then its window and the page
// itself are destroyed.
bool RemovePage(HWND sheet, CSheet& s, int index)
{
    if (index < 0 || index >= static_cast<int>(s.pages.size())) return false;
    const HWND window = s.windows[static_cast<size_t>(index)];
    CSheetPage* page = s.pages[static_cast<size_t>(index)];
    if (index == s.current && s.pages.size() > 1) SetCurrent(sheet, s, index > 0 ? index - 1 : index + 1, false, 0);
    if (index == s.current) {
        if (window) ShowWindow(window, SW_HIDE);
        s.current = -1;
    }
    s.pages.erase(s.pages.begin() + index);
    s.windows.erase(s.windows.begin() + index);
    s.changed.erase(s.changed.begin() + index);
    if (s.current > index) --s.current;
    if (s.tab) {
        SendMessageW(s.tab, TCM_DELETEITEM, static_cast<WPARAM>(index), 0);
        if (s.current >= 0) SendMessageW(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(s.current), 0);
    }
    if (window) DestroyWindow(window);
    std::erase_if(s.owned, [page](const auto& o) { return o.get() == page; });
    const bool any = std::find(s.changed.begin(), s.changed.end(), true) != s.changed.end();
    if (!s.wizard) EnableWindow(GetDlgItem(sheet, ID_APPLY_NOW), any);
    return true;
}

int IndexOfPage(const CSheet& s, LPARAM page)
{
    const auto it = std::find(s.pages.begin(), s.pages.end(), reinterpret_cast<HPROPSHEETPAGE>(page));
    return it == s.pages.end() ? -1 : static_cast<int>(it - s.pages.begin());
}

int IndexOfTemplate(const CSheet& s, LRESULT id)
{
    for (size_t i = 0; i < s.pages.size(); ++i)
        if (!(s.pages[i]->psp.dwFlags & PSP_DLGINDIRECT) && IS_INTRESOURCE(s.pages[i]->psp.pszTemplate) &&
            reinterpret_cast<uintptr_t>(s.pages[i]->psp.pszTemplate) == static_cast<uintptr_t>(id))
            return static_cast<int>(i);
    return -1;
}

// Back or Next: 0 from the page goes on by one, -1 stays, anything else
// names the template of the page to go to; the page may still refuse to
// be left with PSN_KILLACTIVE.
void Travel(HWND sheet, CSheet& s, int step)
{
    const HWND page = s.windows[s.current];
    const LRESULT r = NotifyPage(sheet, page, step > 0 ? PSN_WIZNEXT : PSN_WIZBACK);
    if (r == -1) return;
    const int to = r == 0 ? s.current + step : IndexOfTemplate(s, r);
    if (to >= 0) SetCurrent(sheet, s, to, true, step);
}

// Sends PSN_APPLY to every page made so far; a page that answers
// PSNRET_INVALID(_NOCHANGEPAGE) stops it (and becomes current for the first).
bool ApplyAll(HWND sheet, CSheet& s, bool closing)
{
    if (s.current >= 0 && NotifyPage(sheet, s.windows[s.current], PSN_KILLACTIVE)) return false;
    for (size_t i = 0; i < s.windows.size(); ++i) {
        if (!s.windows[i]) continue;
        const LRESULT r = NotifyPage(sheet, s.windows[i], PSN_APPLY, closing);
        if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
            if (r == PSNRET_INVALID) SetCurrent(sheet, s, static_cast<int>(i), false, 0);
            return false;
        }
        s.changed[i] = false;
    }
    EnableWindow(GetDlgItem(sheet, ID_APPLY_NOW), FALSE);
    return true;
}

void Finish(HWND sheet, CSheet& s, INT_PTR result)
{
    s.finished = true;
    s.result = result;
    EndDialog(sheet, result);
}

void Command(HWND sheet, CSheet& s, int id)
{
    // A sheet whose pages were all removed can still be closed.
    if (s.finished || (s.current < 0 && id != IDCANCEL && id != IDOK)) return;
    const HWND current = s.current >= 0 ? s.windows[static_cast<size_t>(s.current)] : nullptr;
    switch (id) {
    case ID_WIZBACK:
        if (IsWindowEnabled(GetDlgItem(sheet, id))) Travel(sheet, s, -1);
        break;
    case ID_WIZNEXT:
        if (IsWindowEnabled(GetDlgItem(sheet, id)) && IsWindowVisible(GetDlgItem(sheet, id))) Travel(sheet, s, 1);
        break;
    case ID_WIZFINISH:
        if (IsWindowEnabled(GetDlgItem(sheet, id)) && !NotifyPage(sheet, current, PSN_WIZFINISH)) Finish(sheet, s, 1);
        break;
    case IDOK:
        if (ApplyAll(sheet, s, true)) Finish(sheet, s, 1);
        break;
    case ID_APPLY_NOW:
        if (IsWindowEnabled(GetDlgItem(sheet, id))) ApplyAll(sheet, s, false);
        break;
    case IDCANCEL:
        if (NotifyPage(sheet, current, PSN_QUERYCANCEL)) break;
        for (HWND page : s.windows) NotifyPage(sheet, page, PSN_RESET);
        Finish(sheet, s, 0);
        break;
    default:
        break;
    }
}

INT_PTR SheetProc(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(sheet, DWLP_USER, lParam);
        return TRUE;
    }
    CSheet* s = SheetOf(sheet);
    if (!s) return FALSE;
    auto answer = [sheet](LRESULT r) {
        SetWindowLongPtrW(sheet, DWLP_MSGRESULT, r);
        return TRUE;
    };
    switch (message) {
    case WM_COMMAND:
        if (lParam == 0 || GetParent(reinterpret_cast<HWND>(lParam)) == sheet) Command(sheet, *s, LOWORD(wParam));
        return TRUE;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (!s->tab || hdr->hwndFrom != s->tab) return FALSE;
        // The tab strip asks the current page first; it may refuse to be left.
        if (hdr->code == TCN_SELCHANGING)
            return answer(s->current >= 0 && NotifyPage(sheet, s->windows[s->current], PSN_KILLACTIVE) ? TRUE : FALSE);
        if (hdr->code == TCN_SELCHANGE) {
            const int to = static_cast<int>(SendMessageW(s->tab, TCM_GETCURSEL, 0, 0));
            if (!SetCurrent(sheet, *s, to, false, 0)) SendMessageW(s->tab, TCM_SETCURSEL, static_cast<WPARAM>(s->current), 0);
        }
        return TRUE;
    }
    case PSM_GETTABCONTROL:
        return answer(reinterpret_cast<LRESULT>(s->tab));
    case PSM_SETWIZBUTTONS:
        if (s->wizard) ShowWizardButtons(sheet, static_cast<DWORD>(lParam), s->hasFinish);
        return TRUE;
    case PSM_CHANGED:
    case PSM_UNCHANGED: {
        const auto it = std::find(s->windows.begin(), s->windows.end(), reinterpret_cast<HWND>(wParam));
        if (it == s->windows.end()) return TRUE;
        s->changed[static_cast<size_t>(it - s->windows.begin())] = message == PSM_CHANGED;
        const bool any = std::find(s->changed.begin(), s->changed.end(), true) != s->changed.end();
        EnableWindow(GetDlgItem(sheet, ID_APPLY_NOW), any);
        return TRUE;
    }
    case PSM_APPLY:
        return answer(ApplyAll(sheet, *s, false));
    case PSM_SETCURSEL:
        return answer(SetCurrent(sheet, *s, lParam ? IndexOfPage(*s, lParam) : static_cast<int>(wParam), true, 0));
    case PSM_ADDPAGE:
        return answer(InsertPage(*s, static_cast<int>(s->pages.size()), reinterpret_cast<HPROPSHEETPAGE>(lParam)));
    case PSM_INSERTPAGE: {
        // A small wParam is an index, anything else the page to follow.
        const bool isIndex = wParam < 0x10000;
        const int at = isIndex ? static_cast<int>(wParam) : IndexOfPage(*s, static_cast<LPARAM>(wParam)) + 1;
        if (!isIndex && at == 0) return answer(FALSE);
        return answer(InsertPage(*s, at, reinterpret_cast<HPROPSHEETPAGE>(lParam)));
    }
    case PSM_REMOVEPAGE:
        return answer(RemovePage(sheet, *s, lParam ? IndexOfPage(*s, lParam) : static_cast<int>(wParam)));
    case PSM_PRESSBUTTON: {
        static constexpr int ids[] = {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDOK, ID_APPLY_NOW, IDCANCEL};
        if (wParam < std::size(ids)) PostMessageW(sheet, WM_COMMAND, MAKEWPARAM(ids[wParam], BN_CLICKED), 0);
        return TRUE;
    }
    case PSM_GETCURRENTPAGEHWND:
        return answer(reinterpret_cast<LRESULT>(s->current >= 0 ? s->windows[s->current] : nullptr));
    case PSM_INDEXTOHWND:
        return answer(reinterpret_cast<LRESULT>(wParam < s->windows.size() ? s->windows[wParam] : nullptr));
    case PSM_HWNDTOINDEX: {
        const auto it = std::find(s->windows.begin(), s->windows.end(), reinterpret_cast<HWND>(wParam));
        return answer(it == s->windows.end() ? -1 : it - s->windows.begin());
    }
    case WM_CLOSE:
        Command(sheet, *s, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

CDlgItemTemplate Button(const char16_t* text, int id, int x, int y, DWORD style)
{
    CDlgItemTemplate b;
    b.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | style;
    b.x = static_cast<short>(x);
    b.y = static_cast<short>(y);
    b.cx = kButtonWidth;
    b.cy = kButtonHeight;
    b.id = static_cast<DWORD>(id);
    b.windowClass.isOrdinal = true;
    b.windowClass.ordinal = 0x80;
    b.title.name = text;
    return b;
}

} // namespace

HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page)
{
    if (!page || (!(page->dwFlags & PSP_DLGINDIRECT) && !page->pszTemplate)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_unique<CSheetPage>();
    p->psp = *page;
    if (!(page->dwFlags & PSP_DLGINDIRECT) && !IS_INTRESOURCE(page->pszTemplate)) {
        p->templateName = page->pszTemplate;
        p->psp.pszTemplate = reinterpret_cast<LPCWSTR>(p->templateName.c_str());
    }
    if ((page->dwFlags & PSP_USETITLE) && page->pszTitle && !IS_INTRESOURCE(page->pszTitle)) {
        p->title = page->pszTitle;
        p->psp.pszTitle = reinterpret_cast<LPCWSTR>(p->title.c_str());
    }
    if ((page->dwFlags & PSP_USEHEADERTITLE) && page->pszHeaderTitle && !IS_INTRESOURCE(page->pszHeaderTitle)) {
        p->headerTitle = page->pszHeaderTitle;
        p->psp.pszHeaderTitle = reinterpret_cast<LPCWSTR>(p->headerTitle.c_str());
    }
    if ((page->dwFlags & PSP_USEHEADERSUBTITLE) && page->pszHeaderSubTitle && !IS_INTRESOURCE(page->pszHeaderSubTitle)) {
        p->headerSubTitle = page->pszHeaderSubTitle;
        p->psp.pszHeaderSubTitle = reinterpret_cast<LPCWSTR>(p->headerSubTitle.c_str());
    }
    return p.release();
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page)
{
    delete page;
    return TRUE;
}

INT_PTR PropertySheetW(const PROPSHEETHEADERW* header)
{
    if (!header || header->nPages == 0 || (header->dwFlags & PSH_PROPSHEETPAGE ? !header->ppsp : !header->phpage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    CSheet s;
    s.wizard = (header->dwFlags & (PSH_WIZARD | PSH_WIZARD97)) != 0;
    s.noApply = (header->dwFlags & PSH_NOAPPLYNOW) != 0;
    s.hasFinish = s.wizard && (header->dwFlags & PSH_WIZARDHASFINISH) != 0;
    for (UINT i = 0; i < header->nPages; ++i) {
        if (header->dwFlags & PSH_PROPSHEETPAGE) {
            s.owned.emplace_back(CreatePropertySheetPageW(&header->ppsp[i]));
            if (!s.owned.back()) return -1;
            s.pages.push_back(s.owned.back().get());
        } else {
            if (!header->phpage[i]) return -1;
            s.pages.push_back(header->phpage[i]);
        }
    }
    s.windows.assign(s.pages.size(), nullptr);
    s.changed.assign(s.pages.size(), false);
    // The page area is the largest page.
    int width = 0, height = 0;
    for (CSheetPage* p : s.pages) {
        CDlgTemplate t;
        if (!LoadPageTemplate(*p, t)) return -1;
        width = std::max<int>(width, t.cx);
        height = std::max<int>(height, t.cy);
    }
    CDlgTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    CDlgItemTemplate tab;
    if (!s.wizard) {
        // The pages sit in the body of a tab strip.
        tab.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS;
        tab.x = kMargin;
        tab.y = kMargin;
        tab.cx = static_cast<short>(width + 4);
        tab.cy = static_cast<short>(height + kTabStrip);
        tab.id = kTabId;
        tab.windowClass.name = WC_TABCONTROLW;
        width += 4;
        height += kTabStrip;
    }
    t.cx = static_cast<short>(width + 2 * kMargin);
    t.cy = static_cast<short>(height + 3 * kMargin + kButtonHeight);
    t.title = header->pszCaption && !IS_INTRESOURCE(header->pszCaption) ? std::u16string(header->pszCaption) : std::u16string();
    t.hasFont = true;
    t.pointSize = 8;
    t.typeface = u"MS Shell Dlg";
    const int y = kMargin * 2 + height;
    int x = t.cx - kMargin - kButtonWidth;
    auto add = [&](const char16_t* text, int id, DWORD style) {
        t.items.push_back(Button(text, id, x, y, style));
        x -= kButtonWidth + 4;
    };
    if (s.wizard) {
        add(u"Cancel", IDCANCEL, BS_PUSHBUTTON);
        add(u"Finish", ID_WIZFINISH, BS_PUSHBUTTON);
        if (s.hasFinish) add(u"&Next >", ID_WIZNEXT, BS_DEFPUSHBUTTON);   // its own place beside Finish
        else t.items.push_back(Button(u"&Next >", ID_WIZNEXT, x + kButtonWidth + 4, y, BS_DEFPUSHBUTTON));
        add(u"< &Back", ID_WIZBACK, BS_PUSHBUTTON);
        std::reverse(t.items.begin(), t.items.end());   // tab order left to right
    } else {
        if (!s.noApply) add(u"&Apply", ID_APPLY_NOW, BS_PUSHBUTTON | WS_DISABLED);
        add(u"Cancel", IDCANCEL, BS_PUSHBUTTON);
        add(u"OK", IDOK, BS_DEFPUSHBUTTON);
        std::reverse(t.items.begin(), t.items.end());
        t.items.insert(t.items.begin(), tab);
    }
    const HWND sheet = CreateFromTemplate(header->hInstance, t, header->hwndParent, SheetProc, reinterpret_cast<LPARAM>(&s));
    if (!sheet) return -1;
    if (s.wizard) {
        ShowWindow(GetDlgItem(sheet, ID_WIZFINISH), SW_HIDE);
        ShowWizardButtons(sheet, PSWIZB_NEXT | (header->nPages > 1 ? 0 : PSWIZB_FINISH), s.hasFinish);
    } else {
        s.tab = GetDlgItem(sheet, kTabId);
        SetPropW(sheet, kSheetTabProp, s.tab);   // for the dialog keys that turn pages
        for (size_t i = 0; i < s.pages.size(); ++i) InsertTab(s, static_cast<int>(i));
    }
    const int start = (header->dwFlags & PSH_USEPSTARTPAGE) ? 0 : static_cast<int>(std::min(header->nStartPage, header->nPages - 1));
    if (!SetCurrent(sheet, s, start, false, 1)) {
        DestroyWindow(sheet);
        return -1;
    }
    RunModal(sheet, header->hwndParent);
    return s.finished ? s.result : 0;
}
