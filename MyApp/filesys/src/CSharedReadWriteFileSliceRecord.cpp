// The stored record of a shared file in the resume state.
#include <new>

#include "SharedResumeStreams.h"
#include "filesys/SharedReadWriteFile.h"
#include "foundation/ScopedLock.h"
#include "platform/files.h"
#include "platform/handles.h"

using namespace resumeio;

namespace {

// This magic is followed by the record's own version. A record opened by kOldFileMagic has no such
// field, so LoadRecord works its version out from headerVersion.
constexpr DWORD kFileMagic = 0x55AA55ABu;
constexpr DWORD kOldFileMagic = 0x55AA55AAu;
// Same value as kOldFileMagic; the two are told apart only by where they stand in the stream.
constexpr DWORD kSliceMagic = 0x55AA55AAu;
constexpr DWORD kSliceLayoutVersion = 0x3A000300u;
constexpr DWORD kIdentityVersion = 0x37030003u;
constexpr DWORD kIdVersion = 0x38000002u;
constexpr size_t kMaxTagLength = 256;
// A record can name no more slices than a stream can hold records.
constexpr DWORD kMaxSlices = 0x100000;

// The mask goes first and tells GetDigests which values follow, so both functions must keep the
// same order: MD5, SHA-256, CRC. For MD5 and CRC32 the stream gets the mask, 16 bytes and the CRC.
// With a mask of 0 the pointers are not used and may be null.
bool PutDigests(IStream* st, DWORD kinds, const BYTE* md5, const BYTE* sha256, DWORD crc)
{
    if (!Put32(st, kinds)) return false;
    if ((kinds & SHARED_RW_MD5) && !Put(st, md5, 16)) return false;
    if ((kinds & SHARED_RW_SHA256) && !Put(st, sha256, 32)) return false;
    return !(kinds & SHARED_RW_CRC32) || Put32(st, crc);
}

bool GetDigests(IStream* st, DWORD& kinds, BYTE* md5, BYTE* sha256, DWORD& crc)
{
    if (!Get32(st, kinds)) return false;
    if ((kinds & SHARED_RW_MD5) && !Get(st, md5, 16)) return false;
    if ((kinds & SHARED_RW_SHA256) && !Get(st, sha256, 32)) return false;
    return !(kinds & SHARED_RW_CRC32) || Get32(st, crc);
}

} // namespace

// Writes the fields in exactly the order LoadRecord reads them. The first failed write stops the
// rest through the && chains and the loop condition; the result is then 0 and the stream may
// already hold part of a record.
int CSharedReadWriteFileSlice::SaveRecord(IStream* st)
{
    CScopedLock lock(&m_lock);
    // A verify run is never continued.
    const DWORD mode = m_mode & (SHARED_RW_MODE_MASK | SHARED_RW_CREATED);
    bool ok = Put32(st, kFileMagic) && Put32(st, kResumeStreamVersion) && PutText(st, m_path.c_str()) &&
              Put64(st, m_fileSize) && Put32(st, mode) && Put32(st, m_access) && Put32(st, m_digestKinds) &&
              Put32(st, m_disposition) && Put32(st, m_share) &&
              PutText(st, m_session.empty() ? nullptr : m_session.c_str()) && Put32(st, m_autoAdvance) &&
              Put32(st, m_fixedSlices) && Put32(st, m_sliceCount) && Put32(st, static_cast<DWORD>(m_slices.size()));
    for (size_t i = 0; ok && i < m_slices.size(); ++i) {
        const SHARED_RW_SLICE& s = *m_slices[i];
        // Finished digests and their running states go along only for a
        // slice whose digests describe all of it.
        const DWORD finished = s.runningValid ? s.finishedKinds : 0;
        // The empty first set fills the place that LoadRecord reads into the reserved fields, so
        // it has to be written although it holds nothing but a zero mask.
        ok = Put32(st, kSliceMagic) && Put64(st, s.start) && Put64(st, s.position) && Put64(st, s.end) &&
             PutDigests(st, 0, nullptr, nullptr, 0) && PutDigests(st, finished, s.md5, s.sha256, s.crc);
        // The running states are stored as raw memory. Their size and member layout are therefore
        // part of the format, and a changed struct could no longer read older records.
        if (ok && (finished & SHARED_RW_MD5)) ok = Put(st, &s.md5State, sizeof s.md5State);
        if (ok && (finished & SHARED_RW_SHA256)) ok = Put(st, &s.sha256State, sizeof s.sha256State);
        if (ok && (finished & SHARED_RW_CRC32)) ok = Put32(st, s.crcRunning);
        ok = ok && Put32(st, 0) && PutText(st, s.tag.empty() ? nullptr : s.tag.c_str());
    }
    return ok && PutText(st, m_hasSourcePath ? m_sourcePath.c_str() : nullptr) && Put64(st, m_identityTime) &&
                   Put64(st, m_identitySize) && Put32(st, m_id)
               ? 1
               : 0;
}

// Reads straight into the members after dropping the present slices. A result of 0 therefore
// leaves the object partly filled, not in its earlier state.
int CSharedReadWriteFileSlice::LoadRecord(IStream* st, DWORD headerVersion)
{
    CScopedLock lock(&m_lock);
    FreeSlices();
    DWORD magic = 0, version = 0;
    if (!Get32(st, magic)) return 0;
    if (magic == kFileMagic) {
        if (!Get32(st, version)) return 0;
    } else if (magic == kOldFileMagic) {
        // The cap of 0x3A000012 lies below kSliceLayoutVersion but above kIdentityVersion and
        // kIdVersion: such a record is read with the old slice layout, yet still with its source
        // path, times and id.
        version = headerVersion > kSliceLayoutVersion ? 0x3A000012u : headerVersion;
    } else {
        return 0;
    }
    bool present = false;
    DWORD count = 0;
    std::u16string session;
    if (!GetText(st, m_path, present) || !present || !Get64(st, m_fileSize) || !Get32(st, m_mode) ||
        !Get32(st, m_access) || !Get32(st, m_digestKinds) || !Get32(st, m_disposition) || !Get32(st, m_share) ||
        !GetText(st, m_session, present) || !Get32(st, m_autoAdvance) || !Get32(st, m_fixedSlices) ||
        !Get32(st, m_sliceCount) || !Get32(st, count) || count > kMaxSlices)
        return 0;
    const DWORD mode = m_mode & SHARED_RW_MODE_MASK;
    if (mode == 0 || mode == SHARED_RW_VERIFY) return 0;
    // The disposition of later slices never truncates what was written.
    if (m_disposition == CREATE_ALWAYS || m_disposition == TRUNCATE_EXISTING) m_disposition = OPEN_ALWAYS;
    // Stored values are brought into range here: unknown digest bits are dropped, flags become 0
    // or 1, and a slice count of 0 becomes 1.
    m_digestKinds &= SHARED_RW_MD5 | SHARED_RW_CRC32 | SHARED_RW_SHA256;
    m_autoAdvance = m_autoAdvance ? 1 : 0;
    m_fixedSlices = m_fixedSlices ? 1 : 0;
    if (!m_sliceCount) m_sliceCount = 1;
    try {
        for (DWORD i = 0; i < count; ++i) {
            auto* s = new SHARED_RW_SLICE;
            m_slices.push_back(s);
            DWORD sliceMagic = 0;
            if (!Get32(st, sliceMagic) || sliceMagic != kSliceMagic || !Get64(st, s->start) ||
                !Get64(st, s->position) || !Get64(st, s->end))
                return 0;
            // Must come before GetDigests, which fills in only what its mask names; the other
            // digests keep what is set here.
            ResetDigests(s);
            DWORD crc = 0, finished = 0;
            bool ok = true;
            if (version >= kSliceLayoutVersion) {
                ok = GetDigests(st, s->reservedKinds, s->reservedMd5, s->reservedSha256, s->reservedCrc) &&
                     GetDigests(st, finished, s->md5, s->sha256, s->crc);
                if (ok && (finished & SHARED_RW_MD5)) ok = Get(st, &s->md5State, sizeof s->md5State);
                if (ok && (finished & SHARED_RW_SHA256)) ok = Get(st, &s->sha256State, sizeof s->sha256State);
                if (ok && (finished & SHARED_RW_CRC32)) ok = Get32(st, crc);
                if (ok && (finished & SHARED_RW_CRC32)) s->crcRunning = crc;
            } else {
                // The older layout has fixed fields: MD5 and CRC are present even when the flag
                // byte is 0, so they must be read in any case to stay in step with the stream. The
                // flag decides only whether they count.
                BYTE flag = 0;
                ok = Get(st, &flag, 1) && Get(st, s->reservedMd5, 16) && Get32(st, s->reservedCrc);
                s->reservedKinds = flag ? 1 : 0;
                ok = ok && Get(st, &flag, 1) && Get(st, s->md5, 16) && Get32(st, s->crc);
                finished = flag ? SHARED_RW_MD5 : 0;
                ok = ok && Get(st, &s->md5State, sizeof s->md5State) && Get32(st, crc);
                if (ok && flag) s->crcRunning = crc;
            }
            DWORD reserved = 0;
            if (!ok || !Get32(st, reserved) || !GetText(st, s->tag, present, kMaxTagLength)) return 0;
            // Out of order or overlapping ranges: a damaged record.
            const ULONGLONG before = i ? m_slices[i - 1]->end : 0;
            if (s->start > s->position || s->position > s->end || s->start < before) return 0;
            // Only a complete slice keeps finished digests; the running
            // digests of every other slice are rebuilt from the file when
            // it is taken again.
            s->finishedKinds = s->position >= s->end ? finished : 0;
            // A slice from 0 to 100 at position 40 loses its finished digests and gets fresh
            // running states. At position 0 nothing has been digested yet, so its states still
            // hold.
            s->runningValid = s->finishedKinds != 0 || s->position == s->start;
            if (!s->runningValid) {
                Md5Init(&s->md5State);
                Sha256Init(&s->sha256State, 0);
                s->crcRunning = 0xFFFFFFFFu;
            }
            s->filePointer = 0;
            s->done = 0;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Cleared first because records below kIdentityVersion end before these fields, and the object
    // may hold values from earlier use.
    m_sourcePath.clear();
    m_hasSourcePath = false;
    m_identityTime = m_identitySize = 0;
    m_id = 0;
    if (version >= kIdentityVersion) {
        if (!GetText(st, m_sourcePath, m_hasSourcePath) || !Get64(st, m_identityTime) || !Get64(st, m_identitySize))
            return 0;
        if (version >= kIdVersion && !Get32(st, m_id)) return 0;
    }
    // These values are not in the record and restart at fixed settings, with slice sizes of 5 MiB
    // and 50 MiB.
    m_minSliceSize = 0x500000;
    m_maxSliceSize = 0x3200000;
    m_convertLineEnds = 0;
    m_attributes = 0;
    return 1;
}
