// Dialog templates as Windows documents them: DLGTEMPLATE with
// DLGITEMTEMPLATE items, or DLGTEMPLATEEX (dlgVer 1, signature 0xFFFF)
// with DLGITEMTEMPLATEEX items; items start on DWORD boundaries counted
// from the template's start. Read with every field checked against the
// bytes there are; no toolkit needed. Programs read a module's templates
// with LoadTemplate (a language module's dialog texts after a switch, a
// page's controls rearranged).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace tvx_ui {

// A name or ordinal field (sz_Or_Ord).
struct CNameOrOrd {
    WORD ordinal = 0;      // when isOrdinal
    bool isOrdinal = false;
    std::u16string name;   // else; empty when the field is absent
    bool Empty() const { return !isOrdinal && name.empty(); }
};

struct CDlgItemTemplate {
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    CNameOrOrd windowClass;
    CNameOrOrd title;
    std::vector<BYTE> creationData;
    size_t offset = 0;   // where the item starts in the bytes read
};

struct CDlgTemplate {
    bool extended = false;
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    CNameOrOrd menu;
    CNameOrOrd windowClass;
    std::u16string title;
    bool hasFont = false;
    WORD pointSize = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    std::u16string typeface;
    std::vector<CDlgItemTemplate> items;
};

// At most this many items; more is a damaged template.
constexpr size_t kMaxDialogItems = 4096;

// False with a short reason when the bytes are not a whole template.
bool ParseDialogTemplate(const void* data, size_t size, CDlgTemplate& out, std::string& error);
// The RT_DIALOG resource of the module, read as above; false when it is
// missing, or damaged (last error ERROR_INVALID_DATA).
bool LoadTemplate(HINSTANCE instance, LPCWSTR name, CDlgTemplate& t);

} // namespace tvx_ui
