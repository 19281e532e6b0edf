// How a side's location is shown in its two-field editor (a read-only
// label, such as "ftps://host:2121", "NAS:\\srv\data" or a volume's label,
// and the path) and which side kind a typed location means.
#pragma once

#include <string>

#include "foundation/PropertyBag.h"
#include "platform/wintypes.h"

class CDataEditor;
struct tagSYNC_SIDE;

struct tagSIDE_LOCATION_FIELDS {
    std::u16string label;   // field 1
    std::u16string path;    // field 2
};

// The two fields for a side of the kind with its settings and the text
// (null: empty); fromPicker: the text is an address as the picker gives it.
tagSIDE_LOCATION_FIELDS MakeSideLocation(DWORD kind, const CVykPropertyBag& bag, const WCHAR* text, bool fromPicker);
void ShowSideLocation(CDataEditor& editor, const tagSYNC_SIDE& side, const WCHAR* text, bool fromPicker);

// A field of a location editor (at most size characters), and the side's
// folder as the editor shows it: for a share field 1 without its "NAS:"
// and one trailing blank, then field 2; for other kinds field 2.
std::u16string EditorFieldText(const CDataEditor& editor, int id, int size);
std::u16string SideFolderFromEditor(const CDataEditor& editor, DWORD kind);

// A local path's volume as field 1 shows it: the label, or the mount
// point in brackets ("[/mnt/usb]") when the volume has none.
std::u16string LocalVolumeLabel(const WCHAR* path);

// The kind a typed location means: 0 a local path ("/home/ann",
// "C:\x"), 32 a ".zip" file, 0x400 a share ("\\server\share",
// "//server/share", "smb://server/share"), 0x100 an http(s) address, 0x1
// an ftp address; -1 for anything else, an address without a host too.
int ClassifyTypedLocation(const WCHAR* text);

// The label's part of a share's text: "\\srv\data" of "\\srv\data\x\"
// (also "//srv/data" and "smb://srv/data"); its length, 0 when the text
// is no share.
size_t ShareRootLength(const std::u16string& text);
