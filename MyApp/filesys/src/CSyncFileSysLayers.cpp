/*
 * Chains several file systems into one pipeline: a store passes a file from the local path through
 * the layers in list order to the stored path, and a fetch walks back from the last layer towards
 * the first. Neighbouring layers hand the file over in temporary staging files, and Transfer
 * drives both directions. Queries, folder work and small reads and writes go to the base layer
 * alone, while settings, connection and abort calls reach each layer in the list. Layers have to
 * be added before these calls; without a base, transfers are refused.
 */
#include "filesys/SyncFileSysLayers.h"

#include <algorithm>
#include <string>

#include "filesys/SharedReadWriteFile.h"
#include "filesys/TempFileMngr.h"
#include "foundation/PathUtils.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sync.h"

namespace {

// Longest staging path in characters; the buffer in Transfer has one more for the terminator.
constexpr int kStagingChars = 520;

// Decides whether a stage stops the chain. A wrong password or damaged data is no success, yet it
// counts as a finished result here, so the staging files are not kept for a resume.
bool IsStageFailure(DWORD result)
{
    return !IsTransferSuccess(result) && result != TRANSFER_WRONG_PASSWORD && result != TRANSFER_DAMAGED;
}

} // namespace

// Release empties the list before it deletes the object, so this loop has work only when the stack
// is destroyed in another way; otherwise each layer would be released twice.
CSyncFileSysLayers::~CSyncFileSysLayers()
{
    for (tagFILESYSLAYER& layer : m_layers) layer.fileSys->Release();
}

int CSyncFileSysLayers::AddLayer(CSyncFileSys* fileSys, int isBase)
{
    if (!fileSys) return 0;
    // Set before the duplicate check, so adding a layer that is already stacked with isBase set
    // turns it into the base without a second entry.
    if (isBase) m_base = fileSys;
    for (const tagFILESYSLAYER& layer : m_layers)
        if (layer.fileSys == fileSys) return 1;
    try {
        // A layer starts enabled. No AddRef is made here although Release and the destructor
        // release it, so the stack takes over the caller's reference.
        m_layers.push_back({fileSys, 1});
    } catch (...) {
        return 0;
    }
    return 1;
}

int CSyncFileSysLayers::IsActivated() { return m_activated; }

// The count of each layer moves together with the count of the stack. A layer added after further
// references were taken would get more Release calls than AddRef calls, so layers are added first.
LONG CSyncFileSysLayers::AddRef()
{
    for (tagFILESYSLAYER& layer : m_layers) layer.fileSys->AddRef();
    return InterlockedIncrement(&m_refCount);
}

LONG CSyncFileSysLayers::Release()
{
    for (tagFILESYSLAYER& layer : m_layers) layer.fileSys->Release();
    // Exchanging 0 for 0 is an atomic read of the count. At 1 or less this is the last reference,
    // and the loop above may already have destroyed the layers, so their pointers are dropped
    // before the destructor can reach them.
    if (InterlockedCompareExchange(&m_refCount, 0, 0) <= 1) {
        m_layers.clear();
        m_base = nullptr;
    }
    // Kept in a local because the members are gone after delete this.
    const LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) delete this;
    return count;
}

void CSyncFileSysLayers::SetSharedFileMngr(CSharedReadWriteFileMngr* manager)
{
    m_sharedFileMngr = manager;
    if (m_base) m_base->SetSharedFileMngr(manager);
}

// The base's manager is the answer once there is a base; the pointer kept by SetSharedFileMngr
// serves only a stack without one. Transfer does not ask here but takes the manager of the front
// layer.
CSharedReadWriteFileMngr* CSyncFileSysLayers::GetSharedFileMngr()
{
    return m_base ? m_base->GetSharedFileMngr() : m_sharedFileMngr;
}

void CSyncFileSysLayers::SetPriority(int priority)
{
    if (m_base) m_base->SetPriority(priority);
}

void CSyncFileSysLayers::SetEventSink(IFileSysNotify* sink, uint64_t cookie)
{
    if (m_base) m_base->SetEventSink(sink, cookie);
    m_sink = sink;
    m_sinkCookie = cookie;
}

DWORD CSyncFileSysLayers::GetLastErrorCode() { return m_base ? m_base->GetLastErrorCode() : CLastError::GetLastErrorCode(); }

DWORD CSyncFileSysLayers::GetFileSysType() { return FILESYS_LAYER_STACK; }

int CSyncFileSysLayers::IsLocalPath(CSyncFileSys* peer, const WCHAR* source, const WCHAR* target)
{
    // The base has to agree even when it is disabled; the other layers are asked only while
    // enabled.
    if (!m_base || !m_base->IsLocalPath(peer, source, target)) return 0;
    for (tagFILESYSLAYER& layer : m_layers)
        if (layer.enabled && !layer.fileSys->IsLocalPath(peer, source, target)) return 0;
    return 1;
}

int CSyncFileSysLayers::IsLocalStorage()
{
    if (!m_base || !m_base->IsLocalStorage()) return 0;
    for (tagFILESYSLAYER& layer : m_layers)
        if (layer.enabled && !layer.fileSys->IsLocalStorage()) return 0;
    return 1;
}

int CSyncFileSysLayers::HasVtiCnfFiles() { return m_base ? m_base->HasVtiCnfFiles() : 0; }
int CSyncFileSysLayers::CanOpenInPlace() { return m_base ? m_base->CanOpenInPlace() : 0; }

int CSyncFileSysLayers::LoadSettings(CVykPropertyBag* settings)
{
    // Set before a layer answers, so IsActivated tells that the stack was used, not that it
    // succeeded. Disconnect and Abort set it as well.
    m_activated = 1;
    int ok = 1;
    // A failing layer does not end the loop: the rest still get their settings, and one failure
    // makes the whole result 0.
    for (tagFILESYSLAYER& layer : m_layers)
        if (!layer.fileSys->LoadSettings(settings)) ok = 0;
    return ok;
}

int CSyncFileSysLayers::Connect()
{
    m_activated = 1;
    int ok = 1;
    for (tagFILESYSLAYER& layer : m_layers)
        if (!layer.fileSys->Connect()) ok = 0;
    return ok;
}

int CSyncFileSysLayers::Disconnect()
{
    m_activated = 1;
    for (tagFILESYSLAYER& layer : m_layers) layer.fileSys->Disconnect();
    return 1;
}

void CSyncFileSysLayers::Abort()
{
    m_activated = 1;
    for (tagFILESYSLAYER& layer : m_layers) layer.fileSys->Abort();
}

int CSyncFileSysLayers::IsConnected()
{
    // With no layers the loop finds nothing unconnected and the answer is 1.
    for (tagFILESYSLAYER& layer : m_layers)
        if (!layer.fileSys->IsConnected()) return 0;
    return 1;
}

WCHAR CSyncFileSysLayers::GetPathSeparator() { return m_base ? m_base->GetPathSeparator() : u'\\'; }

DWORD CSyncFileSysLayers::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved,
                                     DWORD flags)
{
    if (!m_base) {
        // Both outputs are cleared, so a caller that frees the list after a failure does not free
        // a stale pointer.
        list = nullptr;
        capacity = 0;
        return static_cast<DWORD>(E_FAIL);
    }
    return m_base->ListFolder(path, list, capacity, depth, reserved, flags);
}

DWORD CSyncFileSysLayers::EnumFolder(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback,
                                     int32_t* record)
{
    return m_base ? m_base->EnumFolder(path, callerFlags, callback, record) : static_cast<DWORD>(E_FAIL);
}

const WCHAR* CSyncFileSysLayers::FindNamePart(const WCHAR* path)
{
    return m_base ? m_base->FindNamePart(path) : GetFileNamePart(path);
}

const WCHAR* CSyncFileSysLayers::FindLastSeparator(const WCHAR* path)
{
    return m_base ? m_base->FindLastSeparator(path) : FindLastPathSeparator(path);
}

int CSyncFileSysLayers::CanSetFileTime() { return m_base ? m_base->CanSetFileTime() : 0; }
int CSyncFileSysLayers::CanQueryFileTime() { return m_base ? m_base->CanQueryFileTime() : 0; }
int CSyncFileSysLayers::ListHasExactTimes() { return m_base ? m_base->ListHasExactTimes() : 0; }
// Answers 0 whatever the base could do.
int CSyncFileSysLayers::CanListRecursively(int, int, int) { return 0; }
int CSyncFileSysLayers::CanResume() { return m_base ? m_base->CanResume() : 0; }
int CSyncFileSysLayers::GetServerTimeBias() { return m_base ? m_base->GetServerTimeBias() : 0; }

int CSyncFileSysLayers::QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision)
{
    return m_base ? m_base->QueryFileTime(path, modified, precision) : 0;
}
int CSyncFileSysLayers::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    return m_base ? m_base->ChangeFileTime(path, modified) : 0;
}
int CSyncFileSysLayers::QueryFileSize(const WCHAR* path, ULONGLONG* size)
{
    return m_base ? m_base->QueryFileSize(path, size) : 0;
}
int CSyncFileSysLayers::GetLogicalSize(const WCHAR* path, ULONGLONG* size)
{
    return m_base ? m_base->GetLogicalSize(path, size) : 0;
}
int CSyncFileSysLayers::QueryListedTime(const WCHAR* path, FILETIME* listed)
{
    return m_base ? m_base->QueryListedTime(path, listed) : 0;
}

int CSyncFileSysLayers::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                      BYTE* precision)
{
    return m_base ? m_base->QueryFileInfo(path, modified, size, attributes, precision) : 0;
}
int CSyncFileSysLayers::ChangeAttributes(const WCHAR* path, DWORD attributes)
{
    return m_base ? m_base->ChangeAttributes(path, attributes) : 0;
}
DWORD CSyncFileSysLayers::QueryCurrentFolder(WCHAR* buffer, DWORD length)
{
    return m_base ? m_base->QueryCurrentFolder(buffer, length) : static_cast<DWORD>(E_FAIL);
}
DWORD CSyncFileSysLayers::MakeFolder(const WCHAR* path)
{
    return m_base ? m_base->MakeFolder(path) : static_cast<DWORD>(E_INVALIDARG);
}
DWORD CSyncFileSysLayers::RemoveFolder(const WCHAR* path)
{
    return m_base ? m_base->RemoveFolder(path) : static_cast<DWORD>(E_INVALIDARG);
}
DWORD CSyncFileSysLayers::MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify)
{
    return m_base ? m_base->MakeFolderTree(path, namesFile, reserved, notify) : static_cast<DWORD>(E_INVALIDARG);
}
DWORD CSyncFileSysLayers::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    return m_base ? m_base->WriteFileData(path, data, length, quiet) : static_cast<DWORD>(E_INVALIDARG);
}
DWORD CSyncFileSysLayers::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet)
{
    return m_base ? m_base->ReadFileData(path, out, maximum, quiet) : static_cast<DWORD>(E_INVALIDARG);
}
DWORD CSyncFileSysLayers::RemoveFile(const WCHAR* path, int reserved1, int reserved2)
{
    return m_base ? m_base->RemoveFile(path, reserved1, reserved2) : static_cast<DWORD>(E_INVALIDARG);
}
DWORD CSyncFileSysLayers::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    return m_base ? m_base->RenameFile(oldPath, newPath) : static_cast<DWORD>(E_INVALIDARG);
}

DWORD CSyncFileSysLayers::VerifyFile(const WCHAR*, const WCHAR*, tagTRANSFER_INFO*, int*, int)
{
    return static_cast<DWORD>(E_NOTIMPL);
}

void CSyncFileSysLayers::GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags)
{
    if (!m_base) {
        *work += size;
        return;
    }
    ULONGLONG sum = 0;
    // Adds up the work of the enabled layers: two layers that each report 100 for a size of 100
    // give 200.
    for (tagFILESYSLAYER& layer : m_layers) {
        if (!layer.enabled) continue;
        // A fresh zero for each layer gives the right sum whether the layer assigns its figure or
        // adds to it.
        ULONGLONG one = 0;
        layer.fileSys->GetFetchTransferSize(size, &one, flags);
        sum += one;
    }
    *work = sum;
}

void CSyncFileSysLayers::GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags)
{
    if (!m_base) {
        *work = size;
        return;
    }
    ULONGLONG sum = 0;
    // Disabled layers count too, since a store in Transfer runs through all layers; only a fetch
    // looks at the enabled mark.
    for (tagFILESYSLAYER& layer : m_layers) {
        ULONGLONG one = 0;
        layer.fileSys->GetStoreTransferSize(size, &one, flags);
        sum += one;
    }
    *work = sum;
}

CSyncFileSys* CSyncFileSysLayers::GetTopLayer() { return m_layers.empty() ? nullptr : m_layers.front().fileSys; }
CSyncFileSys* CSyncFileSysLayers::GetBottomLayer() { return m_layers.empty() ? nullptr : m_layers.back().fileSys; }

// Hands back the previous mark so that the caller can restore it. A disabled top layer makes a
// fetch end one layer earlier, leaving the file in the form that layer would have read. An empty
// stack gives 0, the same as a layer that was disabled.
int CSyncFileSysLayers::EnableTopLayer(int enable)
{
    if (m_layers.empty()) return 0;
    const int previous = m_layers.front().enabled;
    m_layers.front().enabled = enable;
    return previous;
}

int CSyncFileSysLayers::EnableBottomLayer(int enable)
{
    if (m_layers.empty()) return 0;
    const int previous = m_layers.back().enabled;
    m_layers.back().enabled = enable;
    return previous;
}

DWORD CSyncFileSysLayers::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                    int quiet)
{
    // The paths change places: a fetch names the stored file first, Transfer takes the local one
    // first.
    return Transfer(false, local, stored, info, resume, quiet);
}

DWORD CSyncFileSysLayers::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                    int quiet)
{
    return Transfer(true, local, stored, info, resume, quiet);
}

// Runs one stage per layer and stops at the first stage failure; the return value is the result of
// the last stage reached. What can be resumed is settled only after the loop, when the outcome of
// the whole chain is known.
DWORD CSyncFileSysLayers::Transfer(bool store, const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info,
                                   int* resume, int quiet)
{
    if (!m_base) return static_cast<DWORD>(E_FAIL);
    if (!local || !stored) return static_cast<DWORD>(E_INVALIDARG);
    const int n = static_cast<int>(m_layers.size());
    // Name 0 the local path, n the stored path, the staging files between.
    std::vector<std::u16string> names;
    try {
        names.resize(static_cast<size_t>(n) + 1);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // With three layers, names 1 and 2 are staging files. A store runs 0 to 1, 1 to 2 and 2 to 3;
    // a fetch runs 3 to 2, 2 to 1 and 1 to 0.
    names[0] = local;
    names[static_cast<size_t>(n)] = stored;
    if (!GetTempFolderPath()[0]) SetupTempFolder();
    for (int i = 1; i < n; ++i) {
        WCHAR staging[kStagingChars + 1];
        const uint64_t size = info ? info->size : 0;
        const FILETIME time = info ? info->modified : FILETIME{0, 0};
        // Staging file i lies between layers i-1 and i. Resume entries are looked up by path, so a
        // later attempt finds them only if the same task, position, layer types, end paths, time
        // and size lead to the same name again.
        CTempFileMngr::MakeTransferTempPath(info ? static_cast<uint32_t>(info->taskId) : 0, static_cast<uint32_t>(i),
                                            m_layers[static_cast<size_t>(i)].fileSys->GetFileSysType(), stored,
                                            m_layers[static_cast<size_t>(i) - 1].fileSys->GetFileSysType(), local,
                                            &time, &size, staging, kStagingChars + 1);
        // An empty name means that none could be made: either there is no temp folder, or the path
        // did not fit the buffer.
        if (!staging[0]) return GetTempFolderPath()[0] ? ERROR_FILENAME_EXCED_RANGE : ERROR_PATH_NOT_FOUND;
        names[static_cast<size_t>(i)] = staging;
    }

    int first = 0;   // the first enabled layer ends a fetch
    if (!store) {
        first = -1;
        for (int i = 0; i < n && first < 0; ++i)
            if (m_layers[static_cast<size_t>(i)].enabled) first = i;
        // With no layer enabled a fetch runs through the whole stack, as if all were.
        if (first < 0) first = 0;
    }
    CSharedReadWriteFileMngr* mngr = n ? m_layers.front().fileSys->GetSharedFileMngr() : nullptr;
    // Remembered because each stage overwrites stageCode in the shared info; it is put back at the
    // end. Layer codes count up from it, so a stack entered with code 10 runs its layer 2 under
    // code 12.
    const int32_t entryStage = info ? info->stageCode : 0;
    const int askedResume = resume ? *resume : 0;

    // What became of one stage, kept until the outcome is known. The path pointers point into
    // names, which must not change size from here on.
    struct tagSTAGE {
        const WCHAR* source;
        const WCHAR* target;
        DWORD code;
        DWORD result;
        int resume;
        bool hadEntry;
        bool ran;
    };
    std::vector<tagSTAGE> stages;
    DWORD result = 0;
    bool anyResumable = false;
    // A fetch leaves out the layers before the first enabled one: with three layers and first 1
    // there are two steps, for layers 2 and 1.
    for (int step = 0; step < n - (store ? 0 : first); ++step) {
        const int j = store ? step : n - 1 - step;
        tagSTAGE s{};
        if (store) {
            s.source = names[static_cast<size_t>(j)].c_str();
            s.target = names[static_cast<size_t>(j) + 1].c_str();
        } else {
            s.source = names[static_cast<size_t>(j) + 1].c_str();
            // The last fetch stage writes straight to the local path, even when layers before it
            // are left out.
            s.target = j == first ? names[0].c_str() : names[static_cast<size_t>(j)].c_str();
        }
        s.code = static_cast<DWORD>(entryStage + (info ? j : 0));
        int state = askedResume;
        if (mngr) {
            // The manager's record of this very stage replaces the caller's resume flag: 0 is no
            // entry, 2 is a finished stage, and other values ask the layer to resume.
            state = mngr->CheckTempResume(s.target, s.source, s.code);
            s.hadEntry = state != 0;
        }
        if (info) {
            info->stageCode = entryStage + j;
            ++info->stageCount;
        }
        // The value 2 skips a stage only when it comes from the manager; from the caller alone it
        // just means resume.
        if (state == 2 && mngr) {
            s.result = 0;   // done in an earlier attempt
        } else {
            // Lives to the end of this block and so spans the whole layer call.
            CTempFileInUse inUse(s.target);
            // Goes in as the wish to resume and comes back as the layer's word on whether its
            // target can be resumed.
            s.resume = state ? 1 : 0;
            CSyncFileSys* layer = m_layers[static_cast<size_t>(j)].fileSys;
            s.result = store ? layer->StoreFile(s.source, s.target, info, &s.resume, quiet)
                             : layer->FetchFile(s.source, s.target, info, &s.resume, quiet);
            s.ran = true;
        }
        if (s.resume) anyResumable = true;
        stages.push_back(s);
        result = s.result;
        if (IsStageFailure(s.result)) break;
    }

    const bool failed = IsStageFailure(result);
    for (const tagSTAGE& s : stages) {
        if (!mngr) continue;
        // After a failure, finished and resumable stages are recorded for the next attempt, and
        // the others lose their entry. After a success, the entries found at the start are
        // removed, since their staging files go too.
        if (failed && (s.resume || IsTransferSuccess(s.result)))
            mngr->AddTempResume(s.target, s.source, s.code, s.result);
        else if (failed || s.hadEntry)
            mngr->RemoveTempResume(s.target, s.source, s.code);
    }
    // Deletion starts at 1 or higher because name 0 is the user's local file; staging files below
    // first were not written by this fetch.
    if (!failed) {
        // The staging files have served; a failure keeps them for the resume.
        for (int i = std::max(first, 1); i < n; ++i) DeleteFileW(names[static_cast<size_t>(i)].c_str());
    }
    if (info) info->stageCode = entryStage;
    if (resume) *resume = anyResumable ? 1 : 0;
    return result;
}
