/*
 * Turns a side's type code into the entry that can construct its file system. A code is first
 * mapped to a slot in a fixed order of kinds; the slot then leads to a registered entry or,
 * failing that, to a built-in one for local folders and shares. Registration takes no lock, so it
 * has to be finished before tasks start looking kinds up.
 */
#include "engine/SideFactory.h"

#include <new>
#include <string>

#include "engine/Kestranehroniser.h"
#include "filesys/SyncFileSysBasic.h"
#include "filesys/SyncFileSysNetShare.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"

namespace {

// One place in the order the factory tests a side's code.
struct tagKIND_SLOT {
    // May combine several flags, so that different codes lead to one kind, as the three FTP flags
    // do.
    DWORD mask;
    const WCHAR* name;
};

} // namespace

// The order of the tests; a code with stray bits is decided by the first
// slot it shares a bit with.
static constexpr tagKIND_SLOT kKindOrder[] = {
    {SIDE_SFTP, u"SFTP"},
    {SIDE_FTP | SIDE_FTP_LEGACY_8 | SIDE_FTP_LEGACY_10, u"FTP"},
    {SIDE_ZIP, u"ZIP"},
    {SIDE_S3, u"AmazonS3"},
    {SIDE_GOOGLE_STORAGE, u"GoogleStorage"},
    {SIDE_AZURE, u"Azure"},
    {SIDE_RACKSPACE, u"Rackspace"},
    {SIDE_GOOGLE_DRIVE, u"GoogleDrive"},
    {SIDE_AMAZON_DRIVE, u"AmazonDrive"},
    {SIDE_ONEDRIVE, u"OneDrive"},
    {SIDE_ONEDRIVE_BUSINESS, u"OneDriveBZ"},
    {SIDE_DROPBOX, u"DropBox"},
    {SIDE_WEBDAV | SIDE_ANDROID, u"WebDav"},
    {SIDE_WEB_DOWNLOAD, u"WebDownload"},
    {SIDE_RAID, u"RAID"},
    {SIDE_GLACIER, u"AmazonGlacier"},
    {SIDE_OUTLOOK, u"MAPI"},
    {SIDE_WINDOWS_MAIL, u"Windows Mail"},
    {SIDE_SHARE, u"NetShare"},
    {SIDE_LOCAL, u"Local"},
};
static constexpr int kSlotCount = sizeof kKindOrder / sizeof kKindOrder[0];

// A local side writes below its task's folder only through folders opened
// beneath it.
static CSyncFileSys* NewLocalFileSys(const tagSIDE_FACTORY_ARGS& args)
{
    auto* fs = new (std::nothrow) CSyncFileSysBasic();
    if (fs && args.context && args.context->szPath[0]) {
        // A positive iRootLength cuts szPath down to its root part; otherwise the whole path
        // becomes the write root.
        const size_t length = args.context->iRootLength > 0 ? size_t(args.context->iRootLength) : WcsLen(args.context->szPath);
        fs->SetWriteRoot(std::u16string(args.context->szPath, length).c_str());
    }
    return fs;
}
static CSyncFileSys* NewShareFileSys(const tagSIDE_FACTORY_ARGS&) { return new (std::nothrow) CSyncFileSysNetShare(); }

// The kinds of the engine's own library.
static constexpr tagSIDE_KIND_ENTRY kBuiltIn[] = {
    {SIDE_SHARE, FILESYS_NETSHARE, u"NetShare", nullptr, 0, &NewShareFileSys, nullptr, nullptr},
    {SIDE_LOCAL, FILESYS_LOCAL, u"Local", nullptr, 0, &NewLocalFileSys, nullptr, nullptr},
};

// Registered at program start, before any task runs; zero until then.
static tagSIDE_KIND_ENTRY g_registered[kSlotCount];
static const tagSIDE_LAYER_FACTORY* g_layers;

// Wants the slot's whole mask, unlike SlotForCode: FTP is registered with its three flags
// combined, not with one of them.
static int SlotOf(DWORD sideKinds)
{
    for (int i = 0; i < kSlotCount; ++i)
        if (kKindOrder[i].mask == sideKinds) return i;
    return -1;
}

// The plain local code is answered first, before the bit tests could give it to an earlier slot.
static int SlotForCode(DWORD sideType)
{
    if (sideType == SIDE_LOCAL) return SlotOf(SIDE_LOCAL);
    for (int i = 0; i < kSlotCount; ++i)
        if (kKindOrder[i].mask & sideType) return i;
    return -1;
}

int RegisterSideKind(const tagSIDE_KIND_ENTRY& entry)
{
    const int slot = SlotOf(entry.sideKinds);
    // A null construct marks an empty slot, so an entry without one is refused.
    if (slot < 0 || !entry.construct) return 0;
    // The entry is copied, and replaces an earlier one for the same kind.
    g_registered[slot] = entry;
    return 1;
}

void UnregisterSideKind(DWORD sideKinds)
{
    const int slot = SlotOf(sideKinds);
    if (slot >= 0) g_registered[slot] = tagSIDE_KIND_ENTRY{};
}

SIDE_KIND_LOOKUP FindSideKind(DWORD sideType, const tagSIDE_KIND_ENTRY** entry)
{
    *entry = nullptr;
    const int slot = SlotForCode(sideType);
    if (slot < 0) return SIDE_KIND_LOOKUP::Unknown;
    // Registered entries come first, so one for SIDE_LOCAL or SIDE_SHARE takes the place of the
    // built-in.
    if (g_registered[slot].construct) {
        *entry = &g_registered[slot];
        return SIDE_KIND_LOOKUP::Found;
    }
    for (const tagSIDE_KIND_ENTRY& builtIn : kBuiltIn) {
        if (builtIn.sideKinds != kKindOrder[slot].mask) continue;
        *entry = &builtIn;
        return SIDE_KIND_LOOKUP::Found;
    }
    // The code has a slot and a name, but nothing here can construct it; Unknown means it matched
    // no slot.
    return SIDE_KIND_LOOKUP::NotAvailable;
}

const WCHAR* GetSideKindName(DWORD sideType)
{
    const int slot = SlotForCode(sideType);
    return slot < 0 ? nullptr : kKindOrder[slot].name;
}

void RegisterSideLayers(const tagSIDE_LAYER_FACTORY* layers) { g_layers = layers; }

const tagSIDE_LAYER_FACTORY* GetSideLayers() { return g_layers; }
