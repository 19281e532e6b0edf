#include "engine/FileSysSides.h"

#include <new>

#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "filesys/SyncFileSysCrypt.h"
#include "filesys/SyncFileSysCryptName.h"
#include "filesys/SyncFileSysLayers.h"
#include "filesys/SyncFileSysRaid.h"
#include "filesys/SyncFileSysZip.h"
#include "foundation/FileUtils.h"
#include "foundation/PropertyBag.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncSide.h"

namespace {

CSyncFileSys* NewZip(const tagSIDE_FACTORY_ARGS& args)
{
    // The backup side's archive is one for the whole run, written under
    // the engine's lock by the walk and every worker.
    if (args.sideIndex == 2)
        return new (std::nothrow) CSyncFileSysZipBak(args.engine ? args.engine->GetZipBackupLock() : nullptr);
    return new (std::nothrow) CSyncFileSysZip();
}

// The archive is the side's resolved root; its folders are made first.
void PrepareZip(CSyncFileSys*, const tagSIDE_FACTORY_ARGS& args, CVykPropertyBag* settings)
{
    // The context's path is the root inside the archive once the set-up
    // has run ("\"): a second set-up of the run takes the side's root.
    const WCHAR* archive = args.context ? args.context->szPath : nullptr;
    if (args.sideIndex < 2 && args.side && args.side->szRootPath[0]) archive = args.side->szRootPath;
    // A zipped backup writes the run's dated archive.
    if (args.sideIndex == 2 && args.engine && args.engine->GetBackupTarget()[0]) archive = args.engine->GetBackupTarget();
    if (!archive || !*archive) return;
    CreateDirectoryTree(archive, 1, 0);
    settings->SetString("szZipFile", archive);
}

CSyncFileSys* NewContentCrypt(DWORD, const WCHAR* noCompressTypes)
{
    auto* crypt = new (std::nothrow) CSyncFileSysCrypt();
    if (crypt && noCompressTypes && *noCompressTypes) crypt->LoadFilter(noCompressTypes);
    return crypt;
}

// The stack takes over the reference of each layer it is handed; the
// engine keeps one of its own on the bottom one (the side's primary file
// system, released on its own).
CSyncFileSys* NewLayerStack(CSyncFileSys* top, CSyncFileSys* bottom)
{
    auto* stack = new (std::nothrow) CSyncFileSysLayers();
    if (!stack) return nullptr;
    if (!stack->AddLayer(top, 0) || !stack->AddLayer(bottom, 1)) {
        stack->Release();
        return nullptr;
    }
    return stack;
}

// Stored folders are always real folders here, so realFolders changes nothing.
CSyncFileSys* NewNameLayer(int mode, CCryptFileName* names, int once, int, int asZip, CSyncFileSys* lower)
{
    auto* layer = new (std::nothrow) CSyncFileSys_CryptNameLayer(mode, names, once, asZip);
    if (layer) layer->SetLowerFileSys(lower);
    return layer;
}

CSyncFileSys* NewRaid(const tagSIDE_FACTORY_ARGS&) { return new (std::nothrow) CSyncFileSys_RAID(); }

// A RAID member's back-end is made as a side of its kind is, without an
// engine or a task (the kinds then take no rate limiter of a run).
constexpr tagSIDE_FACTORY_ARGS kMemberArgs{nullptr, nullptr, 1, 0, nullptr, nullptr};

CSyncFileSys* NewRaidMember(DWORD memberKind)
{
    const tagSIDE_KIND_ENTRY* entry = nullptr;
    if (FindSideKind(memberKind, &entry) != SIDE_KIND_LOOKUP::Found) return nullptr;
    return entry->construct(kMemberArgs);
}

void PrepareRaidMember(CSyncFileSys* fileSys, DWORD memberKind, CVykPropertyBag* settings)
{
    const tagSIDE_KIND_ENTRY* entry = nullptr;
    if (FindSideKind(memberKind, &entry) == SIDE_KIND_LOOKUP::Found && entry->prepare)
        entry->prepare(fileSys, kMemberArgs, settings);
}

constexpr tagSIDE_KIND_ENTRY kZipKind{SIDE_ZIP, FILESYS_ZIP, u"ZIP", nullptr, 0, &NewZip, &PrepareZip, nullptr};
constexpr tagSIDE_KIND_ENTRY kRaidKind{SIDE_RAID, FILESYS_RAID, u"RAID", nullptr, 0, &NewRaid, nullptr, nullptr};
constexpr tagSIDE_LAYER_FACTORY kLayers{&NewContentCrypt, &NewLayerStack, &NewNameLayer};
constexpr tagRAID_MEMBER_FACTORY kRaidMembers{&NewRaidMember, &PrepareRaidMember};

} // namespace

void RegisterFileSysSides()
{
    RegisterSideKind(kZipKind);
    RegisterSideKind(kRaidKind);
    RegisterSideLayers(&kLayers);
    SetRaidMemberFactory(&kRaidMembers);
    // Members are named by their kind's short name in messages and logs.
    SetRaidShortNameLookup(&GetFileSysTypeShortName);
}

void UnregisterFileSysSides()
{
    UnregisterSideKind(SIDE_ZIP);
    UnregisterSideKind(SIDE_RAID);
    RegisterSideLayers(nullptr);
    SetRaidMemberFactory(nullptr);
    SetRaidShortNameLookup(nullptr);
}
