// Meta files and link folders. A side that cannot keep the files' times
// (a server that stamps uploads with the upload time, or lists coarse
// times) gets a snapshot of what the engine knows about it in its root;
// the next scan puts the remembered times back into the listed items, so
// untouched files do not look changed. A source folder that is a link into
// its own root is made again as a link on a local target, re-based into
// the target's root; any other target gets a link file in the folder.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/Kestranehroniser.h"
#include "foundation/Buffers.h"
#include "foundation/Digests.h"
#include "foundation/MsgLog.h"
#include "foundation/Strings.h"
#include "platform/errors.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

const WCHAR kMetaFileName[] = u"_Tarvenix_Meta.dat_";
const WCHAR kLinkFileName[] = u"_TARVENIX_LINK_.KV_";

namespace {

constexpr DWORD kMetaFileLimit = 100u << 20;   // a larger meta file is not read

void DigestOf(const CBuf& buffer, BYTE* digest)
{
    Sha256Context sha;
    Sha256Init(&sha, 0);
    Sha256Update(&sha, buffer.Data(), buffer.Size());
    Sha256Final(&sha, digest);
}

std::u16string WithoutTrailingSeparator(std::u16string path)
{
    while (path.size() > 1 && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
    return path;
}

}   // namespace

int CKestranehroniser::UsesMetaFile(int side)
{
    CSyncFileSys* fs = side >= 0 && side < 2 ? m_sides[side].pFileSys : nullptr;
    if (!fs || !m_task->Misc.CreateMetaFile || m_sides[side].iRootLength <= 0) return 0;
    return !fs->ListHasExactTimes() || !fs->CanSetFileTime();
}

std::u16string CKestranehroniser::MetaFilePath(int side) const
{
    const tagSIDE_CONTEXT& c = m_sides[side];
    std::u16string path(c.szPath, static_cast<size_t>(c.iRootLength));
    const WCHAR separator = c.szSeparator[0] ? c.szSeparator[0] : u'/';
    if (!path.empty() && path.back() != u'/' && path.back() != u'\\') path += separator;
    return path + kMetaFileName;
}

int CKestranehroniser::ReadMetaFiles()
{
    if (!m_task->Misc.CreateMetaFile) return 0;
    int result = 1;
    for (int side = 0; side < 2; ++side) {
        if (!UsesMetaFile(side)) continue;
        // A first run, a deleted or a damaged file: the listed values stay.
        CBuf buffer;
        const std::u16string path = MetaFilePath(side);
        m_metaDigestKnown[side] = false;
        result = m_sides[side].pFileSys->ReadFileData(path.c_str(), &buffer, kMetaFileLimit, 1) == 0 && buffer.Size();
        if (!result) continue;
        DigestOf(buffer, m_metaDigest[side]);
        m_metaDigestKnown[side] = true;
        buffer.Seek(0, 0, false);
        EnterCriticalSection(&m_workerLock);
        m_tree.SerializeNode(&buffer, side, 0);
        LeaveCriticalSection(&m_workerLock);
    }
    return result;
}

int CKestranehroniser::WriteMetaFiles()
{
    AskStoredTimes();
    if (!m_task->Misc.CreateMetaFile) return 0;
    int result = 1;
    for (int side = 0; side < 2; ++side)
        if (UsesMetaFile(side)) result = WriteMetaFile(side);
    return result;
}

int CKestranehroniser::WriteMetaFile(int side)
{
    CBuf buffer;
    EnterCriticalSection(&m_workerLock);
    const int made = m_tree.SerializeNode(&buffer, side, 1);
    LeaveCriticalSection(&m_workerLock);
    if (!made || !buffer.Size()) return 0;
    // What the side holds already is not sent again (an unchanged run
    // writes nothing on the side).
    BYTE digest[32];
    DigestOf(buffer, digest);
    if (m_metaDigestKnown[side] && std::memcmp(digest, m_metaDigest[side], sizeof digest) == 0) return 1;
    OnFileSysMessage(0, 5, u"Saving the meta data.");
    const std::u16string path = MetaFilePath(side);
    const DWORD code = m_sides[side].pFileSys->WriteFileData(path.c_str(), buffer.Data(), buffer.Size(), 1);
    const int result = code == 0;
    m_metaDigestKnown[side] = result;
    if (result) std::memcpy(m_metaDigest[side], digest, sizeof digest);
    if (!result) AppLogPrintf(u"Failed to save the meta data [%s].-%s", path.c_str(), m_title);
    return result;
}

void CKestranehroniser::WriteFolderRecords()
{
    const tagSYNC_ITEM* t = m_task;
    if (!m_sides[0].bEncryptedNames && !m_sides[1].bEncryptedNames) return;
    if (!IsRemoteSideKind(t->General.Side1.dwFileSys) && !IsRemoteSideKind(t->General.Side2.dwFileSys)) return;
    if (m_planTotal <= 0) return;
    const int direction = GetRunDirection();
    bool begun = false;
    for (int side = 0; side < 2; ++side) {
        if ((side == 0 && direction == DIRECTION_1_TO_2) || (side == 1 && direction == DIRECTION_2_TO_1)) continue;
        if (!UsesMetaFile(side)) continue;
        AskStoredTimes();
        if (!begun) {
            PostStatus(RUN_STATUS_FINISHING, nullptr);
            NotifyProgress(0, 0);
            begun = true;
        }
        WriteMetaFile(side);
    }
    if (begun) NotifyProgress(10000, 0);
}

// The stored time of a file just written on a side that does not keep the
// source's time: the meta file pairs it with the source's. It is the time
// the next listing will show (a store's upload time, not the file's own
// time it keeps beside the object), or that listing would not be known
// again and every file would be sent anew. It is asked when
// the execute phase is over, in the order of the paths, so a side that
// lists a whole folder to answer (FTP) lists each folder once, not once
// per file written into it.
void CKestranehroniser::NoteStoredTime(CSyncFileSys* fs, const WCHAR* path, CFileTreeItem* item, int side)
{
    if (!fs || !path || (fs->CanSetFileTime() && fs->ListHasExactTimes())) return;
    if (m_monitorRunning) {
        // A monitor changes the tree as events come: asked at once.
        FILETIME stored{};
        if (fs->QueryListedTime(path, &stored))
            item->SetStoreTime(side, (uint64_t(stored.dwHighDateTime) << 32) | stored.dwLowDateTime);
        return;
    }
    std::lock_guard<std::mutex> guard(m_storedTimeLock);
    m_storedTimeQueries.push_back(tagSTORED_TIME_QUERY{path, item, side});
}

// On the task thread, no worker busy: the side's own connection is free.
void CKestranehroniser::AskStoredTimes()
{
    std::vector<tagSTORED_TIME_QUERY> queries;
    {
        std::lock_guard<std::mutex> guard(m_storedTimeLock);
        queries.swap(m_storedTimeQueries);
    }
    std::stable_sort(queries.begin(), queries.end(),
                     [](const tagSTORED_TIME_QUERY& a, const tagSTORED_TIME_QUERY& b) { return a.path < b.path; });
    if (queries.empty()) return;
    for (tagSIDE_CONTEXT& c : m_sides)
        if (c.pFileSys) c.pFileSys->BeginListedTimes();
    for (const tagSTORED_TIME_QUERY& q : queries) {
        CSyncFileSys* fs = q.side >= 0 && q.side < 2 ? m_sides[q.side].pFileSys : nullptr;
        FILETIME stored{};
        if (fs && fs->QueryListedTime(q.path.c_str(), &stored))
            q.item->SetStoreTime(q.side, (uint64_t(stored.dwHighDateTime) << 32) | stored.dwLowDateTime);
    }
    for (tagSIDE_CONTEXT& c : m_sides)
        if (c.pFileSys) c.pFileSys->EndListedTimes();
}

DWORD CKestranehroniser::MakeLinkFolder(int side, CFileTreeItem* folder, int* handled)
{
    *handled = 0;
    const int from = 1 - side;
    const tagSIDE_INFO* source = folder->Side(from);
    tagSIDE_CONTEXT& s = m_sides[from];
    tagSIDE_CONTEXT& t = m_sides[side];
    if (!source->Current() || !(source->attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !s.pFileSys || !t.pFileSys)
        return 0;
    // Only a link into its own root is made again, pointing into the
    // target's root; one that leads elsewhere was walked as a folder and
    // is copied as one (a link out of the root on the target would let
    // later copies write wherever it points).
    const std::u16string sourcePath = WithoutTrailingSeparator(ItemPath(from + 1, folder));
    if (!m_linkGuards[from].IsLinkInsideRoot(sourcePath.c_str())) return 0;
    CWString relative(65001);
    int kind = 0;
    if (!m_linkGuards[from].ReadLinkRelative(sourcePath.c_str(), folder->Tag(from), relative, kind) || !relative.GetText())
        return 0;
    const WCHAR separator = t.szSeparator[0] ? t.szSeparator[0] : u'/';
    std::u16string rebased(t.szPath, static_cast<size_t>(t.iRootLength));
    if (!rebased.empty() && rebased.back() != u'/' && rebased.back() != u'\\') rebased += separator;
    std::u16string rest = relative.GetText();
    while (!rest.empty() && (rest[0] == u'\\' || rest[0] == u'/')) rest.erase(0, 1);
    for (char16_t& c : rest)
        if (c == u'\\' || c == u'/') c = separator;
    rebased += rest;
    if (rebased.empty() || rebased.back() != separator) rebased += separator;
    const std::u16string path = WithoutTrailingSeparator(ItemPath(side + 1, folder));
    if (path.empty()) return static_cast<DWORD>(E_FAIL);
    // A link to itself is a plain folder.
    if (WithoutTrailingSeparator(rebased) == path) return 0;
    *handled = 1;
    const DWORD type = t.pFileSys->GetFileSysType();
    DWORD code;
    if ((type & 0x2FFFFFFF) == 0) {
        if (kind != kLinkSymbolic && kind != kLinkMountPoint) return static_cast<DWORD>(E_FAIL);
        const std::u16string parent = path.substr(0, path.find_last_of(u"/\\") + 1);
        code = t.pFileSys->MakeFolderTree(parent.c_str(), 0, 0, 0);
        if (code == ERROR_ALREADY_EXISTS) code = 0;
        if (code == 0) code = m_linkGuards[side].CreateSymbolicLink(path.c_str(), rebased.c_str(), TRUE);
    } else {
        code = t.pFileSys->MakeFolderTree(path.c_str(), 0, 0, 0);
        if (code == ERROR_ALREADY_EXISTS) code = 0;
        if (code == 0) {
            // "_LINK_", a line feed and the re-based target, UTF-16LE
            // without a byte-order mark or terminator.
            std::u16string text = u"_LINK_\n" + rebased;
            std::string bytes;
            for (char16_t c : text) {
                bytes.push_back(static_cast<char>(c & 0xFF));
                bytes.push_back(static_cast<char>(c >> 8));
            }
            const std::u16string file = path + separator + kLinkFileName;
            code = t.pFileSys->WriteFileData(file.c_str(), bytes.data(), static_cast<DWORD>(bytes.size()), 1);
        }
    }
    if (code == 0) {
        tagSIDE_INFO* r = folder->Side(side);
        r->state = static_cast<uint8_t>((r->state & ~7) | 1);
    }
    return code;
}
