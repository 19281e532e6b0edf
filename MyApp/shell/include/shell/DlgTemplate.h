// A dialog template of a module, read with the layer's checked reader, so
// that dialog texts can be reloaded after a language switch and a page's
// controls rearranged. A damaged template is refused (and logged), never
// read short. Items are named by their index; -1 is none.
#pragma once

#include <string>
#include <vector>

#include "platform/dlgtemplate.h"
#include "platform/resources.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "platform/wintypes.h"

class CDlgTemplate {
public:
    CDlgTemplate() = default;
    virtual ~CDlgTemplate();
    CDlgTemplate(const CDlgTemplate&) = delete;
    CDlgTemplate& operator=(const CDlgTemplate&) = delete;

    // Releases what it held, then the RT_DIALOG resource of the module:
    // its bytes, or null when it is missing or damaged.
    const void* Load(HINSTANCE module, LPCWSTR name);
    // An owned copy of the whole template in place of the module's bytes,
    // so that it can be changed; FALSE when nothing is loaded.
    BOOL MakeCopy();
    void Release();
    // The template as DialogBoxIndirectParamW takes it (the copy once made).
    const void* Data() const;
    bool IsExtended() const { return m_parsed.extended; }

    int GetItemCount() const;
    int FirstItem() const;
    int NextItem(int item) const;
    DWORD GetItemId(int item) const;
    // Null when the item's text is an ordinal or absent.
    LPCWSTR GetItemText(int item) const;
    short GetItemY(int item) const;
    // Changes need the copy: FALSE without one.
    BOOL SetItemY(int item, short y);
    short GetHeight() const;
    BOOL SetHeight(short height);
    // groups: zero-terminated lists of control ids. Each group moves so that
    // its first control lies on the anchor's line (a group without its
    // first control moves as the group before it did); FALSE when no item
    // has the anchor id.
    BOOL MoveItemGroups(const UINT* const* groups, int count, UINT anchorId);

    // WM_SETFONT (with redraw) to the window and all its child windows.
    static void SetWindowTreeFont(HWND window, HFONT font);
    // With a font, SetWindowTreeFont first; then each listed control of the
    // window gets the text of the template item of its id in the module's
    // dialog. TRUE when at least one text was set.
    static BOOL ReloadDialogTexts(HWND window, HINSTANCE module, UINT dialogId, HFONT font, const UINT* ids, int count);

private:
    int FindItem(UINT id) const;
    BYTE* Writable(size_t offset);
    HINSTANCE m_module = nullptr;
    HRSRC m_resource = nullptr;
    const BYTE* m_locked = nullptr;
    size_t m_size = 0;
    std::vector<BYTE> m_copy;
    tvx_ui::CDlgTemplate m_parsed;
};
