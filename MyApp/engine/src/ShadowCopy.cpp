// Shadow copies: while a snapshot of the source side's volume exists, that
// side is read through the snapshot, so files other programs hold open or
// change during the run are copied as they were when it began. The snapshot
// is counted: the execute phase, its retries, the monitor and the file view
// ask for it in turn, and the last release drops it.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/Kestranehroniser.h"
#include "engine/ShadowCopy.h"
#include "engine/VssHelper.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "platform/files.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"

static bool IsLocalOrShare(DWORD type) { return IsLocalOrShareSideKind(type); }

static bool IsPosixPath(const WCHAR* path) { return path[0] == u'/'; }

// The volume of a resolved folder: for "\\server\share..." up to the
// backslash after the share name (the whole text without one), for a
// drive path its letter and colon, for a POSIX path its mount point.
std::u16string ShadowCopyVolumeOf(const WCHAR* folder)
{
    std::u16string text(folder, std::min<size_t>(WcsLen(folder), 127));
    if (text.empty()) return text;
    if (IsPosixPath(text.c_str())) {
        WCHAR mount[4096];
        if (!GetVolumePathNameW(folder, mount, 4096)) return u"";
        std::u16string volume = mount;
        while (volume.size() > 1 && volume.back() == u'/') volume.pop_back();
        return volume;
    }
    if (text.compare(0, 2, u"\\\\") == 0) {
        const size_t server = text.find(u'\\', 2);
        const size_t share = server == std::u16string::npos ? server : text.find(u'\\', server + 1);
        return share == std::u16string::npos ? text : text.substr(0, share + 1);
    }
    const size_t slash = text.find(u'\\');
    return slash == std::u16string::npos ? text : text.substr(0, slash);
}

// How much of a side path the device path replaces: "\\?\" (with "UNC\"
// eight characters) and a drive letter with its colon; for a POSIX path
// the volume's mount point; otherwise everything before the first
// backslash (all of a path without one).
static size_t VolumePartLength(const std::u16string& path, const std::u16string& volume)
{
    if (IsPosixPath(path.c_str())) {
        if (volume == u"/") return 0;
        const bool under = path.compare(0, volume.size(), volume) == 0 &&
                           (path.size() == volume.size() || path[volume.size()] == u'/');
        return under ? volume.size() : 0;
    }
    if (path.compare(0, 4, u"\\\\?\\") == 0) {
        size_t n = path.compare(4, 4, u"UNC\\") == 0 ? 8 : 4;
        if (n + 1 < path.size() + 1 && path.size() >= n + 2 && path[n + 1] == u':') n += 2;
        return n;
    }
    const size_t slash = path.find(u'\\');
    return slash == std::u16string::npos ? path.size() : slash;
}

// The side whose volume is snapped: the run's source, or in a two-way run
// the first local or share side. -1 when it is neither.
static int ShadowSide(int direction, DWORD type1, DWORD type2)
{
    if (direction == 0) return IsLocalOrShare(type1) ? 0 : -1;
    if (direction == 1) return IsLocalOrShare(type2) ? 1 : -1;
    if (IsLocalOrShare(type1)) return 0;
    return IsLocalOrShare(type2) ? 1 : -1;
}

void CKestranehroniser::OnShadowCopyProgress(void* engine, uint64_t total, uint64_t done)
{
    if (!engine || total == 0) return;
    static_cast<CKestranehroniser*>(engine)->NotifyProgressThrottled(static_cast<int>(done * 10000 / total));
}

int CKestranehroniser::CreateShadowCopy(int log)
{
    try {
        const DWORD type1 = m_task->General.Side1.dwFileSys;
        const DWORD type2 = m_task->General.Side2.dwFileSys;
        if (!m_options.shadowCopy || (!IsLocalOrShare(type1) && !IsLocalOrShare(type2))) return 0;
        if (m_shadowRefs > 0) {
            ++m_shadowRefs;
            return 1;
        }
        const int index = ShadowSide(GetRunDirection(), type1, type2);
        if (index < 0) return 0;
        const WCHAR* folder = (index == 0 ? m_task->General.Side1 : m_task->General.Side2).szRootPath;
        const std::u16string volume = ShadowCopyVolumeOf(folder);
        if (volume.empty()) return 0;

        if (!m_shadowProvider && !m_systemProvider) m_systemProvider = new CVssHelper();
        IShadowCopyProvider* provider = m_shadowProvider ? m_shadowProvider : m_systemProvider;
        PostStatus(RUN_STATUS_SHADOW_COPY, nullptr);
        BeginProgress();
        if (!provider->OpenShadowCopy(volume.c_str(), m_task->VSS.pszWriters, &OnShadowCopyProgress, this)) {
            if (log) AppLogPrintf(u"Failed to create VSS--[%s].", folder);
            provider->CloseShadowCopy();
            NotifyProgressDone();
            return 0;
        }
        if (log) AppLogPrintf(u"Create VSS Successfully--[%s].", folder);
        const WCHAR* device = provider->GetShadowCopyDevice();
        if (device && *device) {
            tagSIDE_CONTEXT& side = m_sides[index];
            const std::u16string path = side.szPath;
            const size_t cut = VolumePartLength(path, volume);
            const std::u16string switched = std::u16string(device) + path.substr(cut);
            if (switched.size() < static_cast<size_t>(kSidePathSize)) {
                free(m_shadowSavedPath);
                m_shadowSavedPath = WcsDup(side.szPath);
                m_shadowSavedRootLength = side.iRootLength;
                m_shadowSide = index;
                SafeCopyW(side.szPath, switched.c_str(), kSidePathSize);
                side.iRootLength += static_cast<int32_t>(WcsLen(device)) - static_cast<int32_t>(cut);
            }
        }
        ++m_shadowRefs;
        NotifyProgressDone();
        return 1;
    } catch (...) {
        return 0;
    }
}

void CKestranehroniser::ReleaseShadowCopy(int force)
{
    IShadowCopyProvider* provider = m_shadowProvider ? m_shadowProvider : m_systemProvider;
    if (!provider || (m_shadowRefs == 0 && !m_shadowSavedPath)) return;
    if (force) {
        m_shadowRefs = 0;
    } else if (m_shadowRefs > 0 && --m_shadowRefs > 0) {
        return;
    }
    provider->CloseShadowCopy();
    if (m_shadowSavedPath && m_shadowSide >= 0) {
        tagSIDE_CONTEXT& side = m_sides[m_shadowSide];
        SafeCopyW(side.szPath, m_shadowSavedPath, kSidePathSize);
        side.iRootLength = m_shadowSavedRootLength;
    }
    free(m_shadowSavedPath);
    m_shadowSavedPath = nullptr;
    m_shadowSide = -1;
}
