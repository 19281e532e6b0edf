/*
 * Supplies the default behaviour of a file system, and the helpers that set up, copy and free
 * transfer records. A derived class brings the real work: EnumFolder and QueryListedTime here
 * build on its ListFolder and QueryFileInfo. Events go to one sink, which is asked for its mask
 * before each record, so without a sink or the matching bit nothing is sent. TakeProgressValues
 * stores the values a transfer's progress records carry, so it has to run before the first of
 * them.
 */
#include "filesys/SyncFileSys.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/Strings.h"
#include "platform/sync.h"

// Aims at about 500 reports per file, held between 64 KiB and 10 MiB. A size of 1000 gives 1000,
// 10 MiB gives 64 KiB, 100 MiB gives 209715 bytes, and 10 GiB gives the upper limit. Size 0 gives
// 64 KiB, so the step is never zero.
uint64_t ProgressStep(uint64_t size)
{
    if (size < 0x10000) return size ? size : 0x10000;
    return std::clamp<uint64_t>(size / 500, 0x10000, 0xA00000);
}

void InitTransferSlice(tagTRANSFER_SLICE* slice)
{
    std::memset(slice, 0, sizeof(*slice));
    slice->end = static_cast<uint64_t>(-1);
    slice->extra = -1;
}

// A new record needs this before FreeTransferInfo or CopyTransferInfo sees it, since both free
// whatever the slices pointer holds.
void InitTransferInfo(tagTRANSFER_INFO* info) { std::memset(info, 0, sizeof(*info)); }

void FreeTransferInfo(tagTRANSFER_INFO* info)
{
    std::free(info->slices);
    info->slices = nullptr;
    info->sliceCount = 0;
}

// Gives the target its own slice array. The struct assignment also copies the source's pointer,
// which is cleared at once so that two records never own one array. If memory runs out, the target
// keeps the plain fields and has no slices. Copying a record to itself must stop early, or its
// slices would be freed first.
void CopyTransferInfo(tagTRANSFER_INFO* target, const tagTRANSFER_INFO* source)
{
    if (target == source) return;
    FreeTransferInfo(target);
    *target = *source;
    target->slices = nullptr;
    target->sliceCount = 0;
    if (source->sliceCount <= 0 || !source->slices) return;
    auto* slices = static_cast<tagTRANSFER_SLICE*>(std::malloc(sizeof(tagTRANSFER_SLICE) * source->sliceCount));
    if (!slices) return;
    for (int32_t i = 0; i < source->sliceCount; ++i) {
        // Fields not copied below keep their initial values, such as -1 in extra.
        InitTransferSlice(&slices[i]);
        const tagTRANSFER_SLICE& from = source->slices[i];
        slices[i].index = from.index;
        slices[i].flag = from.flag;
        slices[i].start = from.start;
        slices[i].position = from.position;
        slices[i].end = from.end;
        slices[i].value = from.value;
    }
    target->slices = slices;
    target->sliceCount = source->sliceCount;
}

LONG CSyncFileSys::AddRef() { return InterlockedIncrement(&m_refCount); }

LONG CSyncFileSys::Release()
{
    // The count is kept in a local because no member may be touched after the delete.
    const LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) delete this;
    return count;
}

void CSyncFileSys::SetSharedFileMngr(CSharedReadWriteFileMngr* manager) { m_sharedFileMngr = manager; }
CSharedReadWriteFileMngr* CSyncFileSys::GetSharedFileMngr() { return m_sharedFileMngr; }
void CSyncFileSys::SetTaskName(const WCHAR* name) { m_taskName = name; }
const WCHAR* CSyncFileSys::GetTaskName() { return m_taskName; }
void CSyncFileSys::SetPriority(int priority) { m_priority = priority; }
int CSyncFileSys::GetPriority() { return m_priority; }
void CSyncFileSys::ClearCache() {}
int CSyncFileSys::Flush() { return 1; }
WCHAR CSyncFileSys::GetPathSeparator() { return u'\\'; }

DWORD CSyncFileSys::EnumFolder(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback, int32_t* record)
{
    if (!callback) return 0;
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const int depth = record ? record[6] : 1;
    const int reserved = record ? record[0] : 0;
    const DWORD result = ListFolder(path, list, capacity, depth, reserved, 0);
    // The callback runs even when the listing failed and learns that from result. The list is
    // freed right afterwards, so the callback must copy what it wants to keep.
    callback(path, callerFlags, list, capacity, result, record);
    std::free(list);
    return result;
}

int CSyncFileSys::CanSetFileTime() { return 1; }
int CSyncFileSys::CanQueryFileTime() { return 1; }

int CSyncFileSys::QueryListedTime(const WCHAR* path, FILETIME* listed)
{
    // Only a result of 1 counts. CSyncFileSysBasic returns 2 for a folder, which gives 0 here
    // although the time has been filled in.
    return QueryFileInfo(path, listed, nullptr, nullptr, nullptr) == 1 ? 1 : 0;
}
int CSyncFileSys::ListHasExactTimes() { return 1; }
int CSyncFileSys::CanListRecursively(int, int, int) { return 0; }
int CSyncFileSys::CanResume() { return 1; }
int CSyncFileSys::GetServerTimeBias() { return 0; }

void CSyncFileSys::GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD) { *work = size; }
void CSyncFileSys::GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD) { *work = size; }

CSyncFileSys* CSyncFileSys::GetTopLayer() { return this; }
CSyncFileSys* CSyncFileSys::GetBottomLayer() { return this; }
int CSyncFileSys::EnableTopLayer(int) { return 0; }
int CSyncFileSys::EnableBottomLayer(int) { return 0; }
void CSyncFileSys::CopyStateFrom(CSyncFileSys*) {}

const WCHAR* CSyncFileSys::GetStoredName(const WCHAR* path, CWString& out, int, int)
{
    out.SetText(path);
    return out.GetText();
}

void CSyncFileSys::SetEventSink(IFileSysNotify* sink, uint64_t cookie)
{
    m_sink = sink;
    m_sinkCookie = cookie;
}

IFileSysNotify* CSyncFileSys::GetEventSink() { return m_sink; }

void CSyncFileSys::NotifyProgress(uint64_t rangeStart, uint64_t position, uint64_t total, uint64_t delta,
                                  int32_t stage, uint64_t context, int32_t flag)
{
    if (!m_sink || !(m_sink->GetFileSysNotifyMask() & FILESYS_NOTIFY_PROGRESS)) return;
    // The values are matched to the members by position, with flag before stage, unlike the
    // parameters. The record lives on the stack, so a sink must not keep its address.
    const tagFILESYS_PROGRESS record = {m_sinkCookie, rangeStart, position, total, delta, context, flag, stage};
    m_sink->OnFileSysProgress(&record);
}

void CSyncFileSys::NotifyLog(int32_t level, const WCHAR* text)
{
    if (!text || !m_sink || !(m_sink->GetFileSysNotifyMask() & FILESYS_NOTIFY_MESSAGES)) return;
    m_sink->OnFileSysMessage(m_sinkCookie, level, text);
}

void CSyncFileSys::TakeProgressValues(const tagTRANSFER_INFO* info)
{
    m_progressContext = info ? info->progressContext : 0;
    m_progressStage = info ? info->stageCount : 0;
    m_progressFlag = info ? info->progressFlag : 0;
}
