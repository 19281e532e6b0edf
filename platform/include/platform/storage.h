// Structured storage in the Win32 shape: compound files (the published
// compound file binary format, versions 3 and 4) with storages and
// streams.
//
// How it is kept here: opening reads the whole tree into memory; a commit
// writes the whole new file under a temporary name in the same folder,
// flushes it to disk and renames it over the old one, so a file is never
// left half-written. Transacted roots write on Commit only (Revert goes
// back to the last commit, releasing without Commit drops the changes);
// direct roots also write on every Commit, and on the release of the last
// object of the file when something changed. The file stays open with the
// sharing of the root's STGM_SHARE_* flags, so another open that conflicts
// fails with STG_E_SHAREVIOLATION. Streams and storages inside a file are
// opened with STGM_SHARE_EXCLUSIVE, one object at a time (an element that
// is already open gives STG_E_ACCESSDENIED). Element names compare
// case-insensitively; they have 1 to 31 characters, none of / \ : ! or a
// control character (STG_E_INVALIDNAME otherwise).
#pragma once

#include "platform/istream.h"

constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003u);
constexpr HRESULT STG_E_TOOMANYOPENFILES = static_cast<HRESULT>(0x80030004u);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT STG_E_INVALIDHANDLE = static_cast<HRESULT>(0x80030006u);
constexpr HRESULT STG_E_NOMOREFILES = static_cast<HRESULT>(0x80030012u);
constexpr HRESULT STG_E_DISKISWRITEPROTECTED = static_cast<HRESULT>(0x80030013u);
constexpr HRESULT STG_E_SEEKERROR = static_cast<HRESULT>(0x80030019u);
constexpr HRESULT STG_E_SHAREVIOLATION = static_cast<HRESULT>(0x80030020u);
constexpr HRESULT STG_E_LOCKVIOLATION = static_cast<HRESULT>(0x80030021u);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);
constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);
constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FBu);
constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FCu);
constexpr HRESULT STG_E_UNKNOWN = static_cast<HRESULT>(0x800300FDu);
constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = static_cast<HRESULT>(0x800300FEu);
constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FFu);
constexpr HRESULT STG_E_INUSE = static_cast<HRESULT>(0x80030100u);
constexpr HRESULT STG_E_NOTCURRENT = static_cast<HRESULT>(0x80030101u);
constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102u);
constexpr HRESULT STG_E_CANTSAVE = static_cast<HRESULT>(0x80030103u);
constexpr HRESULT STG_E_DOCFILECORRUPT = static_cast<HRESULT>(0x80030109u);
constexpr HRESULT STG_E_DOCFILETOOLARGE = static_cast<HRESULT>(0x80030111u);

// Access, sharing and creation flags (grfMode).
constexpr DWORD STGM_READ = 0x0;
constexpr DWORD STGM_WRITE = 0x1;
constexpr DWORD STGM_READWRITE = 0x2;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x40;
constexpr DWORD STGM_SHARE_DENY_READ = 0x30;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x20;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
constexpr DWORD STGM_PRIORITY = 0x40000;
constexpr DWORD STGM_CREATE = 0x1000;
constexpr DWORD STGM_CONVERT = 0x20000;
constexpr DWORD STGM_FAILIFTHERE = 0x0;
constexpr DWORD STGM_DIRECT = 0x0;
constexpr DWORD STGM_TRANSACTED = 0x10000;
constexpr DWORD STGM_NOSCRATCH = 0x100000;
constexpr DWORD STGM_NOSNAPSHOT = 0x200000;
constexpr DWORD STGM_SIMPLE = 0x8000000;
constexpr DWORD STGM_DELETEONRELEASE = 0x4000000;

// Commit flags (every commit is a full, safe rewrite; the last one leaves
// the flush to the disk to the system).
constexpr DWORD STGC_DEFAULT = 0;
constexpr DWORD STGC_OVERWRITE = 1;
constexpr DWORD STGC_ONLYIFCURRENT = 2;
constexpr DWORD STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4;

constexpr DWORD STGMOVE_MOVE = 0;
constexpr DWORD STGMOVE_COPY = 1;

constexpr DWORD STGFMT_STORAGE = 0;
constexpr DWORD STGFMT_FILE = 3;
constexpr DWORD STGFMT_ANY = 4;
constexpr DWORD STGFMT_DOCFILE = 5;

// Names left out of a copy or an open: a null-terminated array of names.
using SNB = LPWSTR*;

struct IEnumSTATSTG : IUnknown {
    // S_OK when count entries were returned, S_FALSE when fewer. Names are
    // freed by the caller with CoTaskMemFree.
    virtual HRESULT Next(ULONG count, STATSTG* out, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumSTATSTG** out) = 0;

protected:
    ~IEnumSTATSTG() = default;
};

struct IStorage : IUnknown {
    virtual HRESULT CreateStream(LPCWSTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** out) = 0;
    virtual HRESULT OpenStream(LPCWSTR name, void* reserved1, DWORD mode, DWORD reserved2, IStream** out) = 0;
    virtual HRESULT CreateStorage(LPCWSTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStorage** out) = 0;
    virtual HRESULT OpenStorage(LPCWSTR name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                                IStorage** out) = 0;
    // Copies every element (streams replace, storages merge), the class
    // and the state bits into dest; interface exclusions are ignored.
    virtual HRESULT CopyTo(DWORD excludeCount, const GUID* excludeIids, SNB exclude, IStorage* dest) = 0;
    virtual HRESULT MoveElementTo(LPCWSTR name, IStorage* dest, LPCWSTR newName, DWORD flags) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** out) = 0;
    virtual HRESULT DestroyElement(LPCWSTR name) = 0;
    virtual HRESULT RenameElement(LPCWSTR oldName, LPCWSTR newName) = 0;
    // Creation and modification times of storages (streams keep none).
    virtual HRESULT SetElementTimes(LPCWSTR name, const FILETIME* creation, const FILETIME* access,
                                    const FILETIME* modification) = 0;
    virtual HRESULT SetClass(const GUID& clsid) = 0;
    virtual HRESULT SetStateBits(DWORD bits, DWORD mask) = 0;
    virtual HRESULT Stat(STATSTG* out, DWORD flags) = 0;

protected:
    ~IStorage() = default;
};

inline constexpr GUID IID_IStorage = {0x0000000B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Options of the Ex functions: usVersion 1 with sector size 512 (version 3
// files), usVersion 2 allows 4096 (version 4 files).
struct STGOPTIONS {
    USHORT usVersion;
    USHORT reserved;
    ULONG ulSectorSize;
    LPCWSTR pwcsTemplateFile;
};

// Creates a compound file at once (empty). Needs write access; without
// STGM_CREATE an existing file gives STG_E_FILEALREADYEXISTS. The
// file is written as version 3 unless the options ask for 4096-byte sectors.
HRESULT StgCreateDocfile(LPCWSTR name, DWORD mode, DWORD reserved, IStorage** out);
HRESULT StgCreateStorageEx(LPCWSTR name, DWORD mode, DWORD format, DWORD attributes, STGOPTIONS* options,
                           void* reserved, const GUID& iid, void** out);
// STG_E_FILENOTFOUND / STG_E_PATHNOTFOUND when missing,
// STG_E_FILEALREADYEXISTS when the file is not a compound file,
// STG_E_INVALIDHEADER or STG_E_DOCFILECORRUPT when it is damaged,
// STG_E_SHAREVIOLATION when its sharing conflicts with another open.
HRESULT StgOpenStorage(LPCWSTR name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved, IStorage** out);
HRESULT StgOpenStorageEx(LPCWSTR name, DWORD mode, DWORD format, DWORD attributes, STGOPTIONS* options,
                         void* reserved, const GUID& iid, void** out);
// S_OK for a compound file, S_FALSE for another file, else the open error.
HRESULT StgIsStorageFile(LPCWSTR name);
// Sets the storage's class identifier (IStorage::SetClass).
HRESULT WriteClassStg(IStorage* storage, const GUID& clsid);
