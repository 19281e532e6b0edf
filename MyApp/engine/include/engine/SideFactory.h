// The side kinds the engine's factory can build. The engine itself knows
// the local folder and the network share; every other back-end library
// (zip, content and name encryption, cloud RAID, FTP, SFTP, WebDAV, object
// stores, cloud drives, mail stores, web download) registers its kind with
// RegisterSideKind when the program starts, so the engine links nothing
// above it. Registration is an explicit call of the program's start-up,
// never a static constructor: a library member nothing references is never
// linked, and its registration would silently never run.
//
// A kind that nobody registered fails to open with "<kind> sides are not
// available in this build."; a code that names no kind at all fails with
// "Unknown side type 0x%08X.".
#pragma once

#include "platform/wintypes.h"

class CCryptFileName;
class CKestranehroniser;
class CSyncFileSys;
class CVykPropertyBag;
struct tagSIDE_CONTEXT;
struct tagSYNC_ITEM;
struct tagSYNC_SIDE;

// What a kind's steps are handed for one side of one file-system set.
struct tagSIDE_FACTORY_ARGS {
    CKestranehroniser* engine;
    tagSYNC_ITEM* task;
    int sideIndex;              // 0 side 1, 1 side 2, 2 the backup side
    int worker;                 // 0 the engine's own set
    tagSIDE_CONTEXT* context;
    tagSYNC_SIDE* side;
};

struct tagSIDE_KIND_ENTRY {
    DWORD sideKinds;            // the task's side kind codes it builds (a mask; 0 the local folder)
    DWORD kindCode;             // stored in the side context
    const WCHAR* name;          // as the failure line names it: "Failed to initilize <name>.-<title>"
    // The failure line's format with %s for the task title, when it is not
    // the one above ("Failed to connect to SFTP Server.-%s").
    const WCHAR* failureFormat;
    int nameRule;               // the kind's names need bit 8 of the name-encryption flags
    // A new file system with one reference, or null when memory runs out.
    CSyncFileSys* (*construct)(const tagSIDE_FACTORY_ARGS& args);
    // After the common hand-over (title, shared files, error table, sink)
    // and before LoadSettings: the kind's own (rate limiter, proxy or
    // firewall copy, values written into settings, a copy of the side's
    // bag). Null when there is nothing.
    void (*prepare)(CSyncFileSys* fileSys, const tagSIDE_FACTORY_ARGS& args, CVykPropertyBag* settings);
    // After settings were loaded. Null when there is nothing.
    void (*loaded)(CSyncFileSys* fileSys, const tagSIDE_FACTORY_ARGS& args);
};

// Adds the kind, or replaces the entry of the same kinds. 0 when the table
// is full or the entry has no constructor.
int RegisterSideKind(const tagSIDE_KIND_ENTRY& entry);
// Removes the entry of exactly these kinds (tests, a library unloaded).
void UnregisterSideKind(DWORD sideKinds);

// How the factory finds a side's kind: the first kind in the order below
// that shares a bit with the code, or the local folder for 0.
enum class SIDE_KIND_LOOKUP { Found, NotAvailable, Unknown };
SIDE_KIND_LOOKUP FindSideKind(DWORD sideType, const tagSIDE_KIND_ENTRY** entry);
// The kind's name for messages ("SFTP", "AmazonS3", ...); null for an
// unknown code.
const WCHAR* GetSideKindName(DWORD sideType);

// The layers the factory stacks on the side that holds encrypted data,
// registered by the library of the encrypting file systems. Each answers a
// new object with one reference, or null.
struct tagSIDE_LAYER_FACTORY {
    // The content-encrypting file system; options: bIgnoreReparsePoint.
    CSyncFileSys* (*newContentCrypt)(DWORD options, const WCHAR* noCompressTypes);
    // A layer stack over the two, top first (the content encryption, then
    // the side's own file system, disabled flags 0 and 1); it takes over
    // one reference of each.
    CSyncFileSys* (*newLayerStack)(CSyncFileSys* top, CSyncFileSys* bottom);
    // The name-encryption layer placed over lower (whose reference it
    // takes over).
    CSyncFileSys* (*newNameLayer)(int mode, CCryptFileName* names, int once, int realFolders, int asZip,
                                  CSyncFileSys* lower);
};
void RegisterSideLayers(const tagSIDE_LAYER_FACTORY* layers);   // null removes them
const tagSIDE_LAYER_FACTORY* GetSideLayers();                   // null until registered
