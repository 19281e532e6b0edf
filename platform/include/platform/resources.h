// String resources. Modules are standard .res files (compiled from
// lang/*.rc): the program module holds the built-in English resources
// embedded in the program, and language modules are .res files loaded from
// a path. The active resource module is where texts are looked up first.
#pragma once

#include "platform/wintypes.h"

constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x2;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x20;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x40;

// Null gives the program module (never null itself, even when the program
// embeds no resources); any other name fails with ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// Loads a resource-only module: one of the LOAD_LIBRARY_AS_* flags above
// is required (ERROR_NOT_SUPPORTED otherwise). Fails with the errors of the
// path model (3, 53, 123, 206), the file's open error (2, 3, 5, ...) or
// ERROR_BAD_EXE_FORMAT (193) when the file is not a
// well-formed .res file or is larger than 64 MiB.
HMODULE LoadLibraryExW(LPCWSTR path, HANDLE file, DWORD flags);
// Fails with ERROR_INVALID_HANDLE for the program module and for handles
// that are not loaded modules.
BOOL FreeLibrary(HMODULE module);

// Copies string resource id into buffer, cut to bufferMax - 1 characters
// and terminated. Returns the characters copied; 0 for a missing or empty
// string (ERROR_RESOURCE_NAME_NOT_FOUND, buffer emptied), an unknown module
// (ERROR_INVALID_HANDLE) or a null buffer or bufferMax below 1
// (ERROR_INVALID_PARAMETER; the read-only pointer form is not offered).
// A null instance is the program module.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

// Resources of any type. type and name are each an ordinal
// (MAKEINTRESOURCEW), "#" and the ordinal in decimal, or a name (ASCII case
// ignored). Null with ERROR_RESOURCE_TYPE_NOT_FOUND,
// ERROR_RESOURCE_NAME_NOT_FOUND or ERROR_INVALID_HANDLE (unknown module;
// null is the program module). The data stays valid while the module is
// loaded; LoadResource needs no freeing.
using HRSRC = struct tagHRSRC*;
using HGLOBAL = HANDLE;
inline LPCWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(id)); }
inline bool IS_INTRESOURCE(LPCWSTR p) { return reinterpret_cast<uintptr_t>(p) < 0x10000; }
#define RT_RCDATA (MAKEINTRESOURCEW(10))
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Calls proc with each name of a resource of the type (once, whatever its
// languages): names first, in the order the module keeps them, then
// ordinals ascending, each as MAKEINTRESOURCEW. The name is valid during
// the call only; proc may look resources up. FALSE with
// ERROR_RESOURCE_TYPE_NOT_FOUND when the module has none of the type,
// ERROR_RESOURCE_ENUM_USER_STOP when proc returned FALSE,
// ERROR_INVALID_HANDLE or ERROR_INVALID_PARAMETER (null type or proc).
constexpr DWORD ERROR_RESOURCE_ENUM_USER_STOP = 15106;
using ENUMRESNAMEPROCW = BOOL (*)(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param);
BOOL EnumResourceNamesW(HMODULE module, LPCWSTR type, ENUMRESNAMEPROCW proc, LONG_PTR param);
// The languages of one resource, in the order the module holds them.
using ENUMRESLANGPROCW = BOOL (*)(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR param);
BOOL EnumResourceLanguagesW(HMODULE module, LPCWSTR type, LPCWSTR name, ENUMRESLANGPROCW proc, LONG_PTR param);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
// The bytes from p to the end of the resource that holds it, 0 when p is
// inside no resource of a loaded module: the bound for readers of
// resources handed over by pointer alone (dialog templates).
DWORD ResourceBytesAt(LPCVOID p);
#define RT_CURSOR (MAKEINTRESOURCEW(1))
#define RT_BITMAP (MAKEINTRESOURCEW(2))
#define RT_ICON (MAKEINTRESOURCEW(3))
#define RT_MENU (MAKEINTRESOURCEW(4))
#define RT_DIALOG (MAKEINTRESOURCEW(5))
#define RT_STRING (MAKEINTRESOURCEW(6))
#define RT_GROUP_CURSOR (MAKEINTRESOURCEW(12))
#define RT_GROUP_ICON (MAKEINTRESOURCEW(14))
// RT_TOOLBAR data reads in the published layout (WORD version 1, image
// width, image height, item count, then WORD command ids, 0 a separator),
// also where windres wrote its TOOLBAR statement with DWORD fields.
#define RT_TOOLBAR (MAKEINTRESOURCEW(241))

// The active resource module: the loaded language module, or the program
// module until one is set. Setting null goes back to the program module.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);
// The program module.
HINSTANCE AfxGetInstanceHandle();

// The module a resource is taken from: the active resource module when it
// holds it, else the program module (which may lack it too).
HINSTANCE AfxFindResourceHandle(LPCWSTR name, LPCWSTR type);

// LoadStringW from the active resource module, then from the program
// module when the active one is another module and lacks the string: the
// look-up every user-visible text takes.
int AfxLoadString(UINT id, LPWSTR buffer, UINT bufferMax);
