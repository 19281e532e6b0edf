#include "shell/DlgTemplate.h"

#include <cstring>

#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/resources.h"
#include "platform/winuser.h"

namespace {

// Where the y coordinates lie: in the header after style words, count and x;
// in an item after its style words and x.
constexpr size_t kDlgHeightOld = 16, kDlgHeightEx = 24;
constexpr size_t kItemYOld = 10, kItemYEx = 14;

std::u16string DlgTemplateName(LPCWSTR name)
{
    if (IS_INTRESOURCE(name)) return WideFromUtf8(std::to_string(reinterpret_cast<uintptr_t>(name) & 0xFFFF));
    return name ? std::u16string(name) : std::u16string();
}

BOOL DlgTemplateFontToChild(HWND child, LPARAM font)
{
    SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
    return TRUE;
}

}   // namespace

CDlgTemplate::~CDlgTemplate() { Release(); }

void CDlgTemplate::Release()
{
    m_module = nullptr;
    m_resource = nullptr;
    m_locked = nullptr;
    m_size = 0;
    m_copy.clear();
    m_copy.shrink_to_fit();
    m_parsed = tvx_ui::CDlgTemplate{};
}

const void* CDlgTemplate::Load(HINSTANCE module, LPCWSTR name)
{
    Release();
    HRSRC res = FindResourceW(module, name, RT_DIALOG);
    if (!res) return nullptr;
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, res)));
    const size_t size = SizeofResource(module, res);
    std::string error;
    if (!tvx_ui::ParseDialogTemplate(data, size, m_parsed, error)) {
        WCHAR file[1024] = {};
        GetModuleFileNameW(module, file, 1024);
        AppLogPrintf(u"Dialog template %s of %s refused: %s.", DlgTemplateName(name).c_str(), file,
                     WideFromUtf8(error).c_str());
        m_parsed = tvx_ui::CDlgTemplate{};
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    m_module = module;
    m_resource = res;
    m_locked = data;
    m_size = size;
    return m_locked;
}

BOOL CDlgTemplate::MakeCopy()
{
    if (!m_locked) return FALSE;
    if (m_copy.empty()) m_copy.assign(m_locked, m_locked + m_size);
    return TRUE;
}

const void* CDlgTemplate::Data() const { return m_copy.empty() ? static_cast<const void*>(m_locked) : m_copy.data(); }

int CDlgTemplate::GetItemCount() const { return static_cast<int>(m_parsed.items.size()); }

int CDlgTemplate::FirstItem() const { return m_parsed.items.empty() ? -1 : 0; }

int CDlgTemplate::NextItem(int item) const { return item >= 0 && item + 1 < GetItemCount() ? item + 1 : -1; }

DWORD CDlgTemplate::GetItemId(int item) const
{
    return item >= 0 && item < GetItemCount() ? m_parsed.items[static_cast<size_t>(item)].id : 0;
}

LPCWSTR CDlgTemplate::GetItemText(int item) const
{
    if (item < 0 || item >= GetItemCount()) return nullptr;
    const tvx_ui::CNameOrOrd& title = m_parsed.items[static_cast<size_t>(item)].title;
    return title.isOrdinal || title.name.empty() ? nullptr : title.name.c_str();
}

short CDlgTemplate::GetItemY(int item) const
{
    return item >= 0 && item < GetItemCount() ? m_parsed.items[static_cast<size_t>(item)].y : 0;
}

BYTE* CDlgTemplate::Writable(size_t offset) { return m_copy.size() >= offset + 2 ? m_copy.data() + offset : nullptr; }

BOOL CDlgTemplate::SetItemY(int item, short y)
{
    if (item < 0 || item >= GetItemCount()) return FALSE;
    tvx_ui::CDlgItemTemplate& it = m_parsed.items[static_cast<size_t>(item)];
    BYTE* at = Writable(it.offset + (m_parsed.extended ? kItemYEx : kItemYOld));
    if (!at) return FALSE;
    std::memcpy(at, &y, 2);
    it.y = y;
    return TRUE;
}

short CDlgTemplate::GetHeight() const { return m_parsed.cy; }

BOOL CDlgTemplate::SetHeight(short height)
{
    BYTE* at = m_locked ? Writable(m_parsed.extended ? kDlgHeightEx : kDlgHeightOld) : nullptr;
    if (!at) return FALSE;
    std::memcpy(at, &height, 2);
    m_parsed.cy = height;
    return TRUE;
}

int CDlgTemplate::FindItem(UINT id) const
{
    for (int i = FirstItem(); i >= 0; i = NextItem(i))
        if (GetItemId(i) == id) return i;
    return -1;
}

BOOL CDlgTemplate::MoveItemGroups(const UINT* const* groups, int count, UINT anchorId)
{
    const int anchor = FindItem(anchorId);
    if (anchor < 0) return FALSE;
    const short anchorY = GetItemY(anchor);
    int reference = -1;
    for (int g = 0; g < count && groups; ++g) {
        const UINT* group = groups[g];
        if (!group || !*group) continue;
        if (const int first = FindItem(group[0]); first >= 0) reference = first;
        // Without a reference (the first group lacks its first control) the
        // group stays where it is.
        if (reference < 0) continue;
        const int delta = anchorY - GetItemY(reference);
        if (!delta) continue;
        for (const UINT* id = group; *id; ++id) {
            // Every item of that id (a template may repeat an id, -1 statics).
            for (int i = FirstItem(); i >= 0; i = NextItem(i))
                if (GetItemId(i) == *id) SetItemY(i, static_cast<short>(GetItemY(i) + delta));
        }
    }
    return TRUE;
}

void CDlgTemplate::SetWindowTreeFont(HWND window, HFONT font)
{
    if (!window) return;
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    EnumChildWindows(window, DlgTemplateFontToChild, reinterpret_cast<LPARAM>(font));
}

BOOL CDlgTemplate::ReloadDialogTexts(HWND window, HINSTANCE module, UINT dialogId, HFONT font, const UINT* ids,
                                     int count)
{
    if (font) SetWindowTreeFont(window, font);
    CDlgTemplate t;
    if (!t.Load(module, MAKEINTRESOURCEW(dialogId))) return FALSE;
    BOOL set = FALSE;
    for (int k = 0; k < count && ids; ++k) {
        const int item = t.FindItem(ids[k]);
        const LPCWSTR text = item >= 0 ? t.GetItemText(item) : nullptr;
        if (!text) continue;
        if (SetDlgItemTextW(window, static_cast<int>(ids[k]), text)) set = TRUE;
    }
    return set;
}
