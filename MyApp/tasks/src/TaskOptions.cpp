/*
 * Gives task option sections their starting values, copies them and empties what they hold. The
 * VSS section owns its writer list as a heap block: the destructor, SetDefaults and a failed
 * CopyFrom free it, and the last two also null the pointer so that it is not freed twice. The
 * Destroy functions empty property bags and lists but leave the plain fields as they were.
 */
#include "tasks/TaskOptions.h"

#include <cstdlib>

#include "foundation/FileUtils.h"
#include "platform/wstr.h"
#include "tasks/GlobalSettings.h"

bool tagSYNC_GENERAL::ResolveRootPaths()
{
    // Both calls run before the results are combined, so a failure on the first side does not
    // leave the second unresolved.
    const bool first = Side1.ResolveRootPath(nullptr);
    const bool second = Side2.ResolveRootPath(nullptr);
    return first && second;
}

void tagSYNC_BACKUP::SetDefaults()
{
    bBackup = 0;
    bBackupNewFile = 0;
    bZipBackup = 0;
    bEncryptBackup = 0;
    SideB.Clear();
    dwSubFolderMode = SUBFOLDER_PER_DAY;
    dwFullBackupMinutes = 0;
    iMaxPreservingDays = 60;
    dwSubFolderModeRun = SUBFOLDER_PER_DAY;
}

void DestroyTaskGeneralOptions(tagSYNC_GENERAL* section)
{
    section->Side1.Property.RemoveAll();
    section->Side2.Property.RemoveAll();
}

void DestroyTaskBackupOptions(tagSYNC_BACKUP* section) { section->SideB.Property.RemoveAll(); }

void DestroyTaskExclusionOptions(tagSYNC_EXCLUDEINCLUDE* section)
{
    section->WorkingList.RemoveAll();
    section->ExclusionList.RemoveAll();
}

tagSYNC_VSS::~tagSYNC_VSS() { std::free(pszWriters); }

bool tagSYNC_VSS::CopyFrom(const tagSYNC_VSS& other)
{
    if (this == &other) return true;
    bUseVolumeShadowCopy = other.bUseVolumeShadowCopy;
    bVSSCheckOpen = other.bVSSCheckOpen;
    // The two flags are already taken over at this point, so a false result means the new flags
    // with no writer list.
    if (AssignStringDupW(&pszWriters, other.pszWriters)) return true;
    std::free(pszWriters);   // never a writer list of the old settings
    pszWriters = nullptr;
    return false;
}

void tagSYNC_VSS::SetDefaults()
{
    bUseVolumeShadowCopy = 0;
    bVSSCheckOpen = 0;
    std::free(pszWriters);
    pszWriters = nullptr;
}

const WCHAR* GetDefaultNoCompressTypes()
{
    return u"*.bz2;*.cab;*.gif;*.gz;*.jpg;*.lzh;*.mp3;*.mpg;*.tar;*.tgz;*.z;*.zip";
}


// The sync cycle and mail period are taken from the global settings at construction; a later
// change there does not reach this object.
tagSYNC_MISC::tagSYNC_MISC()
    : CreateMetaFile(1),
      DoFullSyncAtBegin(1),
      bPercentThreshhold(0),
      iPercentCompare(0),
      uPercentThreshhold(95),
      MonitorSyncCycle(GlobalSettings().dwMonitorSync),
      MonitorSyncIdle(900),
      MonitorMail(GlobalSettings().dwMonitorMail),
      MonitorIgnoreSubChange(1),
      MonitorDetailedLog(0)
{
}
