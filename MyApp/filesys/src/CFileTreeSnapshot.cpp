// The stored forms of the folder tree: the side snapshot kept on a side as
// a meta file, the scan cache's tree stream and the task log's marked tree.
// All integers little-endian; layouts are fixed by files already stored.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "filesys/FileTree.h"
#include "foundation/Buffers.h"
#include "platform/errors.h"
#include "platform/istream.h"
#include "platform/wstr.h"

namespace {

// Times here count units of 100 nanoseconds, so 5 seconds are 5 * 10,000,000 and a day is 86,400
// times 10,000,000.
constexpr uint64_t kFiveSeconds = 50000000ull;
constexpr uint64_t kDay = 864000000000ull;
// The slack is how many bytes a stored name area may run past both the end of its last name and
// the sum of its name sizes before a reader refuses it.
constexpr uint32_t kSnapshotNameSlack = 512;
constexpr uint32_t kStreamNameSlack = 2048;
// 4 bytes name size, 1 state, four 8-byte values and 4 bytes name offset: 4 + 1 + 32 + 4 = 41. The
// writer's Put calls and the reader's offsets in SnapshotAt must both keep to it.
constexpr size_t kSnapshotRecord = 41;

// Result codes that leave the recorded values standing: success, nothing
// run, the transfer layer's non-failures, and a folder not empty.
bool IsFailedResult(int32_t result)
{
    switch (result) {
    case 0: case -1: case -7: case -8: case -11: case -12: case -13: case -14: case 145: return false;
    default: return true;
    }
}

bool IsLogSuccess(int32_t result)
{
    // Narrower than IsFailedResult: -1, -13, -14 and 145 are no failure there, yet no success
    // here. The marked reader uses this to decide whether an action took effect.
    return result == 0 || result == -7 || result == -8 || result == -11 || result == -12;
}

// Display-only entries carry "<" or ">" and are never stored.
bool IsStorable(const CFileTreeItem* item)
{
    // Windows allows neither character in a file name, so no real file is dropped by this test.
    for (const WCHAR* p = item->GetName(); *p; ++p)
        if (*p == u'<' || *p == u'>') return false;
    return item->GetFilterState() != 0;
}

uint32_t StoredNameSize(const CFileTreeItem* item)
{
    // In bytes, with the NUL: "abc" gives (3 + 1) * 2 = 8. PutName writes exactly this many bytes,
    // and the offsets and size forecasts rely on that.
    return static_cast<uint32_t>((WcsLen(item->GetName()) + 1) * sizeof(WCHAR));
}

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    // Written byte by byte with shifts, so the stored order does not depend on the machine's own.
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutName(std::vector<uint8_t>& out, const CFileTreeItem* item)
{
    // The loop has no condition of its own: the NUL has to be written before the break, because
    // readers refuse a name without one.
    for (const WCHAR* p = item->GetName();; ++p) {
        Put16(out, static_cast<uint16_t>(*p));
        if (!*p) break;
    }
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p)
{
    // Each byte is widened before its shift; p[3] << 24 done as int could run into the sign bit
    // and spoil the upper half in Get64.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32; }

// A name size a reader takes: even, room for the NUL, fits the item.
bool IsSaneNameSize(uint32_t size) { return size >= 2 && size % 2 == 0 && size < 0xFFFF; }

// The name at offset in the name area, which must end inside its own span.
bool TakeName(CFileTreeItem* item, const std::vector<uint8_t>& area, uint32_t offset, uint32_t size)
{
    // The offset is tested before the subtraction, which therefore cannot wrap. An offset of
    // 0xFFFFFFFE in a 100-byte area stops at the second test.
    if (offset % 2 || offset > area.size() || size > area.size() - offset) return false;
    std::u16string text;
    // Relies on an even size, which IsSaneNameSize has checked by now; with an odd one the last
    // Get16 would read a byte beyond the span.
    for (uint32_t i = 0; i < size; i += 2) {
        const WCHAR c = static_cast<WCHAR>(Get16(&area[offset + i]));
        // The name ends at its first NUL; what follows in the span is ignored. A SetName that
        // returns null counts as a failed read.
        if (!c) return item->SetName(text.c_str()) != nullptr;
        text.push_back(c);
    }
    return false;
}

void SetSavedState(tagSIDE_INFO* side, int state)
{
    // The state byte packs two values: the current state in bits 0 to 2 and the saved state in
    // bits 3 to 5. Saving 2 over 0x01 gives 0x01 | 2 << 3 = 0x11, with the current state
    // untouched.
    side->state = static_cast<uint8_t>((side->state & ~0x38) | ((state & 7) << 3));
}
void SetCurrentState(tagSIDE_INFO* side, int state)
{
    side->state = static_cast<uint8_t>((side->state & ~7) | (state & 7));
}

// Items made by a reader that have not reached the tree.
struct Detached {
    CFileTreeNode* node;
    std::vector<CFileTreeItem*> items;
    std::vector<uint32_t> offsets;
    explicit Detached(CFileTreeNode* n) : node(n) {}
    ~Detached()
    {
        // Runs on every early return of a reader, so a damaged block leaks no items. A reader that
        // hands an item to the tree must take it out of the vector first, or the tree's item would
        // be freed here.
        for (CFileTreeItem* item : items) node->FreeItem(item);
    }
    // A copy would hold the same pointers and free them a second time.
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;
};

// Reads and checks a name area against the records; 0 or the reader's code.
template <typename ReadFn>
bool ReadNameArea(Detached& d, const std::vector<uint32_t>& sizes, uint32_t total, uint32_t slack, ReadFn read)
{
    // Added in 64 bits, since a stored offset near 4 GB plus a size would wrap in 32. back() needs
    // at least one record; an empty block has returned before this call.
    const uint64_t end = static_cast<uint64_t>(d.offsets.back()) + sizes.back();
    if (total < end || total > end + slack) return false;
    // Names lie back to back: an area beyond their sum is damage, and is
    // not allocated.
    uint64_t sum = 0;
    for (uint32_t size : sizes) sum += size;
    // The end test alone trusts the last offset. Two names of 8 and 10 bytes with a last offset of
    // 1,000,000 and a total of 1,000,010 pass it, but the sum allows no more than 18 + 512 = 530.
    if (total > sum + slack) return false;
    std::vector<uint8_t> area;
    if (!read(area, total)) return false;
    for (size_t i = 0; i < d.items.size(); ++i)
        if (!TakeName(d.items[i], area, d.offsets[i], sizes[i])) return false;
    return true;
}

// --- streams ---------------------------------------------------------------

// Reads exactly n bytes: 0, the stream's failure, or 13 when it runs out.
HRESULT ReadExact(IStream* stream, void* to, ULONG n)
{
    ULONG got = 0;
    const HRESULT hr = stream->Read(to, n, &got);
    if (hr != S_OK) return hr;
    // ERROR_INVALID_DATA is the plain code 13, a positive HRESULT that SUCCEEDED would take for
    // success. That is why results are compared with S_OK throughout.
    return got == n ? S_OK : static_cast<HRESULT>(ERROR_INVALID_DATA);
}

HRESULT WriteAll(IStream* stream, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) return S_OK;
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (hr != S_OK) return hr;
    // A stream may accept fewer bytes and still report S_OK; the short write is turned into an
    // error so that no cut tree passes as complete.
    return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
}

template <typename T>
HRESULT ReadValue(IStream* stream, T* value)
{
    uint8_t bytes[sizeof(T)];
    const HRESULT hr = ReadExact(stream, bytes, sizeof(T));
    if (hr != S_OK) return hr;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    // The records are packed: value may lie off its natural alignment.
    const T t = static_cast<T>(v);
    std::memcpy(value, &t, sizeof(T));
    return S_OK;
}

}   // namespace

// --- side snapshot -----------------------------------------------------------

int CFileTreeNode::SerializeNode(CBuf* buffer, int side, int write)
{
    // Returns 1 for success and 0 for failure, the reverse of the stream methods below. A side
    // other than 0 or 1 counts as success with the buffer untouched.
    if (side != 0 && side != 1) return 1;
    if (!buffer) return 0;
    return SnapshotAt(buffer, side, write, 1);
}

// A block is magic, version, count, the records, the name area's size, the names, and then per
// item a kind word followed, for a folder, by that folder's own block. Reading does not rebuild
// the tree: it carries recorded times and sizes over to files that are already in it.
int CFileTreeNode::SnapshotAt(CBuf* buffer, int side, int write, int depth)
{
    // Bounds the recursion in both directions, so a deeply nested or damaged buffer cannot exhaust
    // the stack. Writing fails too, as the result could not be read back.
    if (depth > kMaxStoredTreeDepth) return 0;
    if (write) {
        // Chosen once and walked three times, for records, names and kind words. The reader
        // matches these by position, so all three passes must see the same items in the same
        // order.
        std::vector<CFileTreeItem*> chosen;
        for (int i = 0, n = GetCount(); i < n; ++i) {
            CFileTreeItem* item = GetItem(i);
            if (IsStorable(item) && item->Side(side)->Current() != 0) chosen.push_back(item);
        }
        std::vector<uint8_t> out;
        Put32(out, kSideSnapshotMagic);
        Put32(out, kTreeFormatVersion);
        Put32(out, static_cast<uint32_t>(chosen.size()));
        if (!chosen.empty()) {
            uint32_t offset = 0;
            for (CFileTreeItem* item : chosen) {
                const tagSIDE_INFO* s = item->Side(side);
                // After a failed action the saved values are stored instead of the current ones.
                // The record does not say which set it holds; the reader puts either into its
                // saved fields.
                const bool saved = IsFailedResult(item->result);
                const uint32_t size = StoredNameSize(item);
                Put32(out, size);
                // Within a record the state lies at 4, store time at 5, time at 13, second size at
                // 21, size at 29 and name offset at 37.
                out.push_back(static_cast<uint8_t>(saved ? s->Saved() : s->Current()));
                Put64(out, item->StoreTime(side));
                Put64(out, saved ? s->savedTime : s->time);
                Put64(out, saved ? item->SavedSecondSize(side) : item->SecondSize(side));
                Put64(out, saved ? s->savedSize : s->size);
                Put32(out, offset);
                offset += size;
            }
            // The running offset has become the size of the whole name area. Names of 8 and 10
            // bytes get offsets 0 and 8, and 18 is written here.
            Put32(out, offset);
            for (CFileTreeItem* item : chosen) PutName(out, item);
        }
        if (buffer->Append(out.data(), static_cast<uint32_t>(out.size())) != out.size()) return 0;
        for (CFileTreeItem* item : chosen) {
            // Two bytes, low one first, read back as a 16-bit 0 or 1.
            uint8_t kind[2] = {static_cast<uint8_t>(item->child ? 1 : 0), 0};
            if (buffer->Append(kind, 2) != 2) return 0;
            if (item->child && !item->child->SnapshotAt(buffer, side, 1, depth + 1)) return 0;
        }
        return 1;
    }

    uint8_t header[12];
    if (buffer->Read(header, sizeof header) != sizeof header) return 0;
    if (Get32(header) != kSideSnapshotMagic) return 0;
    // Every block carries its own version; the layout has not changed yet,
    // so it is read and not needed.
    const uint32_t count = Get32(header + 8);
    // An empty node's block is these 12 bytes alone; the writer puts no name area size after a
    // count of 0.
    if (count == 0) return 1;
    // Multiplied in 64 bits so that a huge count cannot wrap to a small product. It also stops a
    // damaged count before items are made for records the buffer cannot hold.
    if (static_cast<uint64_t>(count) * kSnapshotRecord > buffer->Remaining()) return 0;

    Detached d(this);
    std::vector<uint32_t> sizes;
    std::vector<uint8_t> record(kSnapshotRecord);
    for (uint32_t i = 0; i < count; ++i) {
        if (buffer->Read(record.data(), kSnapshotRecord) != kSnapshotRecord) return 0;
        const uint32_t size = Get32(&record[0]);
        if (!IsSaneNameSize(size)) return 0;
        // These items only carry the recorded values: none joins the tree, and d frees them all on
        // return, on success as well.
        CFileTreeItem* item = NewItem(0);
        if (!item) return 0;
        d.items.push_back(item);
        tagSIDE_INFO* s = item->Side(side);
        SetSavedState(s, record[4]);
        item->SetStoreTime(side, Get64(&record[5]));
        s->savedTime = Get64(&record[13]);
        // Set before the second size, although it lies after it in the record: the second size may
        // be kept as "the same as this one".
        s->savedSize = Get64(&record[29]);
        item->SetSavedSecondSize(side, Get64(&record[21]));
        d.offsets.push_back(Get32(&record[37]));
        sizes.push_back(size);
    }
    uint8_t word[4];
    if (buffer->Read(word, 4) != 4) return 0;
    const bool named = ReadNameArea(d, sizes, Get32(word), kSnapshotNameSlack, [&](std::vector<uint8_t>& area, uint32_t n) {
        // Tested before the resize, so a size beyond what the buffer still holds allocates
        // nothing.
        if (n > buffer->Remaining()) return false;
        area.resize(n);
        return n == 0 || buffer->Read(area.data(), n) == n;
    });
    if (!named) return 0;

    for (CFileTreeItem* recorded : d.items) {
        uint8_t kindBytes[2];
        if (buffer->Read(kindBytes, 2) != 2) return 0;
        const uint16_t kind = Get16(kindBytes);
        if (kind > 1) return 0;
        CFileTreeItem* live = FindItem(recorded->GetName(), kind);
        const tagSIDE_INFO* r = recorded->Side(side);
        const uint64_t recordedStore = recorded->StoreTime(side);
        // Values pass on only to a file that is still there, was present when recorded, and has
        // both times. For a folder this is skipped and only its block below matters.
        if (live && r->Saved() != 0 && kind == 0 && recordedStore != 0 && r->savedTime != 0) {
            tagSIDE_INFO* s = live->Side(side);
            // A store that lists only the date: its own store time may
            // complete the time of day.
            const uint64_t liveStore = live->StoreTime(side);
            // Whole-day division compares the calendar day: with bit 0 clear, the time of day is
            // filled in only when both times fall on the same day.
            if (!(s->timeFlags & 1) && s->time / kDay == liveStore / kDay) {
                // Day from the listed time, time of day from the store time cut to milliseconds: a
                // remainder of 123,456,789 becomes 12,345 * 10,000 = 123,450,000.
                s->time = s->time / kDay * kDay + (liveStore % kDay) / 10000 * 10000;
                s->timeFlags = static_cast<uint8_t>((s->timeFlags & ~0x0F) | 3);
            }
            // The larger minus the smaller, since unsigned times would wrap on a negative
            // difference.
            const uint64_t gap = s->time > recordedStore ? s->time - recordedStore : recordedStore - s->time;
            // Up to and including 5 seconds the file is taken for the one recorded. Beyond that it
            // has changed since, and the old record must not be laid over it.
            if (gap <= kFiveSeconds) {
                live->SetStoreTime(side, recordedStore);
                s->savedTime = r->savedTime;
                s->savedSize = r->savedSize;
                live->SetSavedSecondSize(side, recorded->SavedSecondSize(side));
                // The recorded time replaces the listed one, so later comparisons see the file's
                // own time instead of the time the store gave it.
                s->time = r->savedTime;
                s->timeFlags = static_cast<uint8_t>((s->timeFlags & ~0x1F) | 0x13);
            }
        }
        if (kind == 1) {
            if (live && live->child) {
                if (!live->child->SnapshotAt(buffer, side, 0, depth + 1)) return 0;
            } else {
                // No folder of that name now: the block is read and dropped
                // to stay in step.
                std::unique_ptr<CFileTreeNode> scratch(CreateChildNode());
                // Nothing is found by name in the scratch node, so folders further down take this
                // path as well. The unique_ptr discards it all once the block has been read.
                if (!scratch || !scratch->SnapshotAt(buffer, side, 0, depth + 1)) return 0;
            }
        }
    }
    return 1;
}

// --- tree stream -------------------------------------------------------------

// The scan cache holds a few values per item: they pass through a buffer,
// not one stream call each.
class CTreeStreamOut {
public:
    explicit CTreeStreamOut(IStream* stream) : m_stream(stream) { m_bytes.reserve(kStep); }
    // Callers hold this reference across Spill and Flush; that works because the vector is cleared
    // and never replaced.
    std::vector<uint8_t>& Bytes() { return m_bytes; }
    // Sends the buffer on once it holds a step; Flush sends the rest.
    HRESULT Spill() { return m_bytes.size() >= kStep ? Flush() : S_OK; }
    HRESULT Flush()
    {
        const HRESULT hr = WriteAll(m_stream, m_bytes);
        // Cleared even when the write failed, so the bytes are gone and the caller has to stop on
        // the returned code.
        m_bytes.clear();
        return hr;
    }

private:
    static constexpr size_t kStep = 64 * 1024;
    IStream* m_stream;
    std::vector<uint8_t> m_bytes;
};

// Reads the stream in blocks of up to 64 KB and hands out small values from them. It may therefore
// read past the end of the tree, which Finish makes good.
class CTreeStreamIn {
public:
    explicit CTreeStreamIn(IStream* stream) : m_stream(stream) {}
    // Exactly n bytes: S_OK, the stream's failure, or ERROR_INVALID_DATA
    // when it runs out.
    HRESULT Take(void* to, size_t n)
    {
        auto* out = static_cast<uint8_t*>(to);
        while (n) {
            if (m_at == m_end) {
                // A failure sticks: once the stream has failed or run out, later calls that need
                // more data get the same code and do not read again.
                if (m_failed != S_OK) return m_failed;
                ULONG got = 0;
                const HRESULT hr = m_stream->Read(m_buffer, sizeof m_buffer, &got);
                if (hr != S_OK) return m_failed = hr;
                if (got == 0) return m_failed = static_cast<HRESULT>(ERROR_INVALID_DATA);
                m_at = 0;
                m_end = got;
            }
            // A value may straddle two blocks: with 3 bytes left and 8 wanted, 3 are copied, the
            // buffer is refilled and the other 5 follow.
            const size_t step = n < m_end - m_at ? n : m_end - m_at;
            std::memcpy(out, m_buffer + m_at, step);
            m_at += step;
            out += step;
            n -= step;
        }
        return S_OK;
    }
    template <typename T>
    HRESULT Value(T* value)
    {
        uint8_t bytes[sizeof(T)];
        const HRESULT hr = Take(bytes, sizeof(T));
        if (hr != S_OK) return hr;
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
        const T t = static_cast<T>(v);
        std::memcpy(value, &t, sizeof(T));
        return S_OK;
    }
    // Gives back what was read ahead, so the stream stands after the tree.
    void Finish()
    {
        if (m_at == m_end) return;
        LARGE_INTEGER back;
        // With m_at at 100 and m_end at 65,536, the stream is moved back by 65,436 bytes.
        back.QuadPart = -static_cast<long long>(m_end - m_at);
        m_stream->Seek(back, STREAM_SEEK_CUR, nullptr);
        // Marks the buffer as used up, so a later Take would read from the stream at its corrected
        // position.
        m_at = m_end;
    }

private:
    IStream* m_stream;
    uint8_t m_buffer[64 * 1024];
    size_t m_at = 0, m_end = 0;
    HRESULT m_failed = S_OK;
};

namespace {

// One item's record of the tree stream, before its name is known.
struct StreamRecord {
    uint32_t nameSize;
    uint32_t offset;
    uint8_t states[2];
    uint8_t extra;
    uint64_t storeTime[2];
    uint64_t savedTime[2];
    uint64_t savedSecondSize[2];
    uint64_t savedSize[2];
    uint32_t marks;   // where its extra marks start in the marks buffer
};

}   // namespace

// Returns 0 or an error code. When writing, a non-zero keepCurrent stores the current values even
// of items whose action failed; reading does not use it.
int CFileTreeNode::SerializeNodeStream(IStream* stream, int write, uintptr_t, uintptr_t, int keepCurrent)
{
    if (!stream) return E_INVALIDARG;
    if (write) {
        // A stream kept in memory grows once to its final size, not by
        // doubling.
        const LARGE_INTEGER none{};
        ULARGE_INTEGER start{}, grown{};
        STATSTG st{};
        uint64_t bytes = 0;
        // The forecast is a help and no condition: if Seek, Stat, StreamBytes or SetSize fails,
        // the tree is written all the same and the stream grows as it goes. A non-zero grown
        // records that the size was really raised.
        if (stream->Seek(none, STREAM_SEEK_CUR, &start) == S_OK && stream->Stat(&st, STATFLAG_NONAME) == S_OK &&
            StreamBytes(keepCurrent, 1, &bytes) && st.cbSize.QuadPart < start.QuadPart + bytes) {
            grown.QuadPart = start.QuadPart + bytes;
            if (stream->SetSize(grown) != S_OK) grown.QuadPart = 0;
        }
        CTreeStreamOut out(stream);
        int rc = StreamOut(out, keepCurrent, 1);
        if (rc == 0) rc = out.Flush();
        // Room foreseen but not written is not left behind.
        ULARGE_INTEGER now{};
        // Cuts back to the write position but not below the old size, so bytes that were there
        // before stay. With an old size of 1000, room made up to 6000 and a failure at 3000, the
        // stream ends at 3000; had writing stopped at 400, it would end at 1000.
        if (grown.QuadPart && stream->Seek(none, STREAM_SEEK_CUR, &now) == S_OK && now.QuadPart < grown.QuadPart)
            stream->SetSize(now.QuadPart > st.cbSize.QuadPart ? now : st.cbSize);
        return rc;
    }
    // On the heap because the reader contains its 64 KB buffer.
    auto in = std::make_unique<CTreeStreamIn>(stream);
    const int rc = StreamIn(*in, 1);
    // After a failure the read-ahead is not given back, so the stream's position then tells
    // nothing about where the tree went wrong.
    if (rc == 0) in->Finish();
    return rc;
}

// Must count exactly what StreamOut writes, with the same choice of items; a change to one belongs
// in the other. Saved and current values take the same room, so keepCurrent does not alter the
// result.
bool CFileTreeNode::StreamBytes(int keepCurrent, int depth, uint64_t* total) const
{
    if (depth > kMaxStoredTreeDepth) return false;
    // The count is stored in a single byte, so records past 255 are neither counted nor written.
    const uint64_t extra = GetExtraRecordCount() > 255 ? 255 : GetExtraRecordCount();
    uint64_t bytes = 10;   // version, marker, count
    bool any = false;
    for (int i = 0, n = GetCount(); i < n; ++i) {
        // A lone file "a.txt" without extra marks: 4 + 8 + 2 + 64 + 0 + 4 + 12 + 2 = 96 bytes, and
        // with the node's own 10 + 4 its block takes 110.
        const CFileTreeItem* item = GetItem(i);
        if (!IsStorable(item) || (item->side1.Current() == 0 && item->side2.Current() == 0)) continue;
        any = true;
        // record, name, kind word
        bytes += 4 + 8 + 2 + 64 + extra + 4 + StoredNameSize(item) + 2;
        if (item->child && !item->child->StreamBytes(keepCurrent, depth + 1, &bytes)) return false;
    }
    if (any) bytes += 4;   // the name area's size
    *total += bytes;
    return true;
}

int CFileTreeNode::StreamOut(CTreeStreamOut& stream, int keepCurrent, int depth)
{
    if (depth > kMaxStoredTreeDepth) return ERROR_INVALID_DATA;
    HRESULT hr;
    std::vector<CFileTreeItem*> chosen;
    for (int i = 0, n = GetCount(); i < n; ++i) {
        CFileTreeItem* item = GetItem(i);
        // One record serves both sides, so being present on either is enough.
        if (IsStorable(item) && (item->side1.Current() != 0 || item->side2.Current() != 0)) chosen.push_back(item);
    }
    // The same buffer is shared by the whole recursion: a child's block lands directly behind its
    // kind word, whether or not the buffer was sent on in between.
    std::vector<uint8_t>& out = stream.Bytes();
    Put32(out, kTreeFormatVersion);
    Put16(out, kTreeStreamMarker);
    Put32(out, static_cast<uint32_t>(chosen.size()));
    if (!chosen.empty()) {
        const int extra = GetExtraRecordCount() > 255 ? 255 : GetExtraRecordCount();
        uint32_t offset = 0;
        for (CFileTreeItem* item : chosen) {
            item->owner = this;
            // Unlike the side snapshot, this also needs an action: an item with a failed result
            // but action 0 is stored with its current values.
            const bool saved = !keepCurrent && item->action != 0 && IsFailedResult(item->result);
            const tagSIDE_INFO* s[2] = {&item->side1, &item->side2};
            const uint32_t size = StoredNameSize(item);
            Put32(out, size);
            // The count and seven zero bytes make up the 8-byte head that StreamIn takes in one
            // piece.
            out.push_back(static_cast<uint8_t>(extra));
            out.insert(out.end(), 7, 0);
            // Each field is written for both sides before the next field starts. The reader's
            // version tests switch whole pairs on, so this order is part of the format.
            for (auto* r : s) out.push_back(static_cast<uint8_t>(saved ? r->Saved() : r->Current()));
            for (int k = 0; k < 2; ++k) Put64(out, item->StoreTime(k));
            for (auto* r : s) Put64(out, saved ? r->savedTime : r->time);
            for (int k = 0; k < 2; ++k) Put64(out, saved ? item->SavedSecondSize(k) : item->SecondSize(k));
            for (auto* r : s) Put64(out, saved ? r->savedSize : r->size);
            for (int j = 0; j < extra; ++j) out.push_back((item->GetExtraRecord(j)->state & 0x40) ? 1 : 0);
            Put32(out, offset);
            offset += size;
            if ((hr = stream.Spill()) != S_OK) return hr;
        }
        Put32(out, offset);
        for (CFileTreeItem* item : chosen) {
            PutName(out, item);
            if ((hr = stream.Spill()) != S_OK) return hr;
        }
    }
    for (CFileTreeItem* item : chosen) {
        Put16(out, item->child ? 1 : 0);
        if ((hr = stream.Spill()) != S_OK) return hr;
        if (item->child && (hr = item->child->StreamOut(stream, keepCurrent, depth + 1)) != 0) return hr;
    }
    return 0;
}

// Items are prepared completely, names included, before the first joins the node; kind words and
// child blocks are read after that. Every child block states its own version and is read by the
// same method.
int CFileTreeNode::StreamIn(CTreeStreamIn& stream, int depth)
{
    if (depth > kMaxStoredTreeDepth) return ERROR_INVALID_DATA;
    HRESULT hr;
    uint16_t first = 0;
    // The first 16 bits decide the form: either the marker, or the low half of a version with its
    // high half and the marker behind it. 0x0100 followed by 0x3602 gives 0x36020100. A version
    // whose low half equalled the marker could not be told from the oldest form.
    if ((hr = stream.Value(&first)) != S_OK) return hr;
    uint32_t version = 0x20006004;   // the oldest form has no version
    if (first != kTreeStreamMarker) {
        uint16_t high = 0, marker = 0;
        if ((hr = stream.Value(&high)) != S_OK) return hr;
        if ((hr = stream.Value(&marker)) != S_OK) return hr;
        if (marker != kTreeStreamMarker) return ERROR_INVALID_DATA;
        version = static_cast<uint32_t>(high) << 16 | first;
    }
    uint32_t count = 0;
    if ((hr = stream.Value(&count)) != S_OK) return hr;
    if (count == 0) return 0;

    // The count is the stream's word: room is made only for what a sane
    // stream can hold, the rest grows as read.
    std::vector<StreamRecord> records;
    std::vector<uint8_t> marks;
    if (count <= 1u << 20) {
        records.reserve(count);
        ReserveItems(static_cast<int>(count));
    }
    for (uint32_t i = 0; i < count; ++i) {
        StreamRecord r{};
        if ((hr = stream.Value(&r.nameSize)) != S_OK) return hr;
        // Has to stand before the general size test, which refuses 0xFFFF too but with a different
        // code.
        if (r.nameSize == 0xFFFF) return E_FAIL;
        if (!IsSaneNameSize(r.nameSize)) return ERROR_INVALID_DATA;
        // Each version test adds fields later forms gained, in stream order. Skipping or moving
        // one would shift everything read after it.
        if (version >= 0x20006005) {
            uint8_t head[8];
            if ((hr = stream.Take(head, 8)) != S_OK) return hr;
            r.extra = head[0];
        }
        if ((hr = stream.Take(r.states, 2)) != S_OK) return hr;
        if (version >= 0x30010009)
            for (auto& v : r.storeTime)
                if ((hr = stream.Value(&v)) != S_OK) return hr;
        if (version >= 0x35040105) {
            for (auto& v : r.savedTime)
                if ((hr = stream.Value(&v)) != S_OK) return hr;
            for (auto& v : r.savedSecondSize)
                if ((hr = stream.Value(&v)) != S_OK) return hr;
        }
        if (version >= 0x36020100)
            for (auto& v : r.savedSize)
                if ((hr = stream.Value(&v)) != S_OK) return hr;
        // An index and not a pointer, because marks is moved in memory as it grows.
        r.marks = static_cast<uint32_t>(marks.size());
        if (version >= 0x3A000000 && r.extra) {
            marks.resize(marks.size() + r.extra);
            if ((hr = stream.Take(marks.data() + r.marks, r.extra)) != S_OK) return hr;
        } else {
            // Forms in between state a count but store no marks; it is zeroed so the loop that
            // applies marks reads none.
            r.extra = 0;
        }
        if ((hr = stream.Value(&r.offset)) != S_OK) return hr;
        records.push_back(r);
    }
    uint32_t total = 0;
    if ((hr = stream.Value(&total)) != S_OK) return hr;
    // Names lie back to back: an area beyond their sum is damage, and is
    // not allocated.
    const uint64_t end = static_cast<uint64_t>(records.back().offset) + records.back().nameSize;
    uint64_t sum = 0;
    for (const StreamRecord& r : records) sum += r.nameSize;
    if (total < end || total > end + kStreamNameSlack || total > sum + kStreamNameSlack) return ERROR_INVALID_DATA;
    std::vector<uint8_t> area;
    // In steps, so that memory follows what the stream really holds.
    for (uint32_t done = 0; done < total;) {
        // A stream that claims 100 MB of names but holds 1 KB fails in the first step, with 64 KB
        // allocated.
        const uint32_t step = total - done < 65536 ? total - done : 65536;
        area.resize(done + step);
        if ((hr = stream.Take(area.data() + done, step)) != S_OK) return hr;
        done += step;
    }

    // The items, made together with room for their names; every name is
    // checked before the first item joins the tree.
    std::vector<uint16_t> nameSizes;
    nameSizes.reserve(records.size());
    for (const StreamRecord& r : records) {
        if (r.offset % 2 || r.offset > area.size() || r.nameSize > area.size() - r.offset) return ERROR_INVALID_DATA;
        uint32_t length = 0;
        while (length * 2 < r.nameSize && Get16(&area[r.offset + length * 2])) ++length;
        // No NUL inside the span: the name would run into its neighbour.
        if (length * 2 >= r.nameSize) return ERROR_INVALID_DATA;
        // Room is asked for the real name and not for its span: "ab" in a span of 20 bytes needs
        // (2 + 1) * 2 = 6. The cast loses nothing, as spans are below 0xFFFF.
        nameSizes.push_back(static_cast<uint16_t>((length + 1) * 2));
    }
    Detached d(this);
    d.items.resize(records.size());
    if (!NewItems(nameSizes.data(), static_cast<int>(nameSizes.size()), d.items.data())) {
        // Emptied so that the destructor of d does not go through slots of a request that failed.
        d.items.clear();
        return ERROR_OUTOFMEMORY;
    }
    std::u16string text;
    for (size_t n = 0; n < records.size(); ++n) {
        const StreamRecord& r = records[n];
        CFileTreeItem* item = d.items[n];
        const uint32_t length = nameSizes[n] / 2 - 1;
        text.resize(length);
        for (uint32_t k = 0; k < length; ++k) text[k] = static_cast<WCHAR>(Get16(&area[r.offset + k * 2]));
        if (!item->SetName(text.c_str())) return ERROR_INVALID_DATA;
        tagSIDE_INFO* s[2] = {&item->side1, &item->side2};
        for (int k = 0; k < 2; ++k) {
            s[k]->mark |= 0x18;
            // What was recorded goes into the saved state and saved fields; the current state is
            // not set here.
            SetSavedState(s[k], r.states[k]);
            // Values an older form lacks keep the item's defaults.
            if (version >= 0x30010009) item->SetStoreTime(k, r.storeTime[k]);
            // The saved size first: the saved logical size may be kept as
            // the same.
            if (version >= 0x36020100) s[k]->savedSize = r.savedSize[k];
            if (version >= 0x35040105) {
                s[k]->savedTime = r.savedTime[k];
                item->SetSavedSecondSize(k, r.savedSecondSize[k]);
            }
        }
        for (int j = 0; j < r.extra; ++j) {
            tagEXTRA_RECORD* x = item->GetExtraRecord(j);
            // The stream may hold more marks than this tree has extra records; those without a
            // record are dropped.
            if (x && marks[r.marks + j]) x->state |= 0x40;
        }
    }
    // Released before going down: otherwise each level of nesting would keep its names and records
    // until all the folders below were read.
    std::vector<uint8_t>().swap(area);
    std::vector<uint8_t>().swap(marks);
    std::vector<StreamRecord>().swap(records);

    // Taken by reference so that a slot can be emptied once its item is dealt with. On a failure
    // from here on, items already joined stay in the tree and d frees the rest.
    for (CFileTreeItem*& recorded : d.items) {
        uint16_t kind = 0;
        if ((hr = stream.Value(&kind)) != S_OK) return hr;
        if (kind > 1) return ERROR_INVALID_DATA;
        int index;
        if (FindIndex(recorded->GetName(), kind) < 0) {
            // A name not in the node yet (always so in a fresh tree): the
            // item itself joins it.
            if (kind) {
                recorded->child = CreateChildNode();
                if (!recorded->child) return ERROR_OUTOFMEMORY;
                recorded->child->m_parentItem = recorded;
            }
            recorded->owner = this;
            index = InsertSorted(recorded);
            if (index < 0) return ERROR_OUTOFMEMORY;
        } else {
            // The name is there already: AddItem gives the index of the entry to go on with, and
            // the read item is not needed any more.
            index = AddItem(recorded, kind);
            FreeItem(recorded);
            if (index < 0) {
                // It was freed just above; left in the slot, it would be freed again by d.
                recorded = nullptr;
                return ERROR_OUTOFMEMORY;
            }
        }
        // The item now belongs to the tree or is freed, so d must let go of it.
        recorded = nullptr;
        // Looked up at once, since a later sorted insert can shift the index.
        CFileTreeItem* entry = GetItem(index);
        if (entry && entry->child) {
            if ((hr = entry->child->StreamIn(stream, depth + 1)) != 0) return hr;
        } else if (kind == 1) {
            // A folder merged onto an entry already there lost its node:
            // its block is read and dropped so the next item stays in step.
            std::unique_ptr<CFileTreeNode> scratch(CreateChildNode());
            if (!scratch) return ERROR_OUTOFMEMORY;
            if ((hr = scratch->StreamIn(stream, depth + 1)) != 0) return hr;
        }
    }
    d.items.clear();
    return 0;
}

// --- marked log tree ---------------------------------------------------------

namespace {
// Bytes the marked writer puts down for a node and its marked sub-tree.
bool MarkedBytes(const CFileTreeNode* node, int depth, uint64_t* total)
{
    // Mirrors the writing half of MarkedStreamAt and has to change with it. The 6 bytes per node
    // are its 2-byte marker and 4-byte count.
    if (depth > kMaxStoredTreeDepth) return false;
    *total += 6;
    for (int i = 0, n = node->GetCount(); i < n; ++i) {
        const CFileTreeItem* item = node->GetItem(i);
        // A marked file "a.txt" takes a 59-byte head, 12 for the name, 3 flag bytes and a 2-byte
        // kind word, 76 in all. A folder's kind word is followed by its 4-byte listing result,
        // hence 6.
        if (!(item->marks & kMarkVisit)) continue;
        *total += 59 + StoredNameSize(item) + 3 + (item->child ? 6 : 2);
        if (item->child && !MarkedBytes(item->child, depth + 1, total)) return false;
    }
    return true;
}
}   // namespace

int CFileTreeNode::SerializeMarkedNodeStream(IStream* stream, int write, uintptr_t pass, uint32_t logVersion)
{
    if (!stream) return E_INVALIDARG;
    // Reading goes to the stream value by value with no read-ahead, so after success it stands
    // right behind the tree without a Finish.
    if (!write) return MarkedStreamAt(stream, write, pass, logVersion, 1);
    // A stream kept in memory grows once to its final size, not by doubling
    // (a large run's log would hold twice its bytes while it grows).
    const LARGE_INTEGER none{};
    ULARGE_INTEGER start{}, grown{};
    STATSTG st{};
    uint64_t bytes = 0;
    if (stream->Seek(none, STREAM_SEEK_CUR, &start) == S_OK && stream->Stat(&st, STATFLAG_NONAME) == S_OK &&
        MarkedBytes(this, 1, &bytes) && st.cbSize.QuadPart < start.QuadPart + bytes) {
        grown.QuadPart = start.QuadPart + bytes;
        if (stream->SetSize(grown) != S_OK) grown.QuadPart = 0;
    }
    // The result is held back until the stream has been trimmed, so a failed write also gives up
    // its unused room.
    const int rc = MarkedStreamAt(stream, write, pass, logVersion, 1);
    ULARGE_INTEGER now{};
    if (grown.QuadPart && stream->Seek(none, STREAM_SEEK_CUR, &now) == S_OK && now.QuadPart < grown.QuadPart)
        stream->SetSize(now.QuadPart > st.cbSize.QuadPart ? now : st.cbSize);
    return rc;
}

int CFileTreeNode::MarkedStreamAt(IStream* stream, int write, uintptr_t pass, uint32_t logVersion, int depth)
{
    if (depth > kMaxStoredTreeDepth) return ERROR_INVALID_DATA;
    HRESULT hr;
    if (write) {
        std::vector<CFileTreeItem*> chosen;
        // Only marked items are followed, so a marked item below an unmarked folder is not
        // written.
        for (int i = 0, n = GetCount(); i < n; ++i)
            if (GetItem(i)->marks & kMarkVisit) chosen.push_back(GetItem(i));
        std::vector<uint8_t> out;
        // This form carries no version of its own; the reader depends on the logVersion its caller
        // passes.
        Put16(out, kTreeStreamMarker);
        Put32(out, static_cast<uint32_t>(chosen.size()));
        for (CFileTreeItem* item : chosen) {
            // The log values: a log's own, or the version a run backed up.
            tagITEM_LOG_RECORD backup{};
            // Three cases: the item's own log record, the backup values, or zeros if there is
            // neither. backup is declared inside the loop, so no value is carried over from the
            // item before.
            const tagITEM_LOG_RECORD* log = item->LogRecord();
            if (!log && item->GetBackupRecord(&backup.time, &backup.size, &backup.attributes)) log = &backup;
            // The mask removes bits that would spoil the exact comparisons: action 0x202 becomes 2
            // and picks side2. An action of 3 matches none of the four and takes side1.
            const uint32_t masked = item->action & 0x27FC9FF;
            const tagSIDE_INFO* s =
                masked == 2 || masked == 8 || masked == 256 || masked == 0x20000 ? &item->side2 : &item->side1;
            // The head is 4 + 1 + 2 + 3 * 4 + 4 * 8 + 2 * 4 = 59 bytes, the array size the reader
            // uses and the figure in MarkedBytes.
            Put32(out, StoredNameSize(item));
            out.push_back(1);
            Put16(out, static_cast<uint16_t>(item->secondPartOffset & 0x7FF));
            Put32(out, item->action);
            Put32(out, static_cast<uint32_t>(item->result));
            Put32(out, static_cast<uint32_t>(item->SecondResult()));
            Put64(out, s->size);
            Put64(out, log ? log->size : 0);
            Put64(out, s->time);
            Put64(out, log ? log->time : 0);
            Put32(out, s->attributes);
            Put32(out, log ? log->attributes : 0);
            PutName(out, item);
            out.push_back(item->itemFlags & 3);
            out.push_back(item->side1.origin & 0x0F);
            out.push_back(item->side2.origin & 0x0F);
        }
        // The heads of the files up to the next folder go with the block
        // in one write, not one stream write (a system call on a file) each.
        for (CFileTreeItem* item : chosen) {
            Put16(out, item->child ? 1 : 0);
            if (!item->child) continue;
            Put32(out, item->child->listingResult);
            // Must go out before the child writes, because the child has a buffer of its own and
            // its block has to follow this kind word.
            if ((hr = WriteAll(stream, out)) != S_OK) return hr;
            out.clear();
            if ((hr = item->child->MarkedStreamAt(stream, 1, pass, logVersion, depth + 1)) != 0) return hr;
        }
        // What is left are the kind words behind the last folder, or the entire block when there
        // was no folder.
        return out.empty() ? 0 : WriteAll(stream, out);
    }

    flagA = 0;
    // A log's tree keeps the log values of its items (its folders inherit).
    SetLogRecords(1);
    uint16_t marker = 0;
    if ((hr = ReadValue(stream, &marker)) != S_OK) return hr;
    // Returns the bare value 1 and not an error code: a caller has to compare with 0, not use
    // FAILED.
    if (marker != kTreeStreamMarker) return 1;
    uint32_t count = 0;
    if ((hr = ReadValue(stream, &count)) != S_OK) return hr;
    // The kind words further down belong to the items added here, not to those the node held
    // before.
    const int firstNew = GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t head[59];
        if ((hr = ReadExact(stream, head, sizeof head)) != S_OK) return hr;
        const uint32_t size = Get32(head);
        if (size == 0xFFFF) return E_FAIL;
        if (!IsSaneNameSize(size)) return ERROR_INVALID_DATA;
        const uint16_t secondPart = Get16(head + 5) & 0x7FF;
        // The offset counts bytes, so it must be even and lie inside the name; 0 means there is no
        // second part.
        if (secondPart % 2 || (secondPart && secondPart >= size)) return ERROR_INVALID_DATA;
        std::vector<uint8_t> nameBytes(size);
        if ((hr = ReadExact(stream, nameBytes.data(), size)) != S_OK) return hr;

        // The name was read: room for it is made with the item.
        CFileTreeItem* item = NewItem(static_cast<uint16_t>(size));
        if (!item) return ERROR_OUTOFMEMORY;
        // Tested again against the name as set: it may end before its span does, and the offset
        // must not point at the NUL or past it.
        if (!TakeName(item, nameBytes, 0, size) || (secondPart && secondPart >= item->nameSize - 2)) {
            FreeItem(item);
            return ERROR_INVALID_DATA;
        }
        item->marks &= static_cast<uint8_t>(~0x20);
        if (head[4]) item->marks |= 0x03;
        item->secondPartOffset = secondPart;
        item->action = Get32(head + 7);
        item->result = static_cast<int32_t>(Get32(head + 11));
        item->SetSecondResult(static_cast<int32_t>(Get32(head + 15)));
        // Whichever side the writer picked, the stored values are read into side1 first.
        item->side1.size = Get64(head + 19);
        // Used without a test: it depends on SetLogRecords(1) having been called before the item
        // was made.
        tagITEM_LOG_RECORD* log = item->LogRecord();
        log->size = Get64(head + 27);
        item->side1.time = Get64(head + 35);
        log->time = Get64(head + 43);
        item->side1.attributes = Get32(head + 51);
        log->attributes = Get32(head + 55);
        item->itemFlags &= static_cast<uint8_t>(~3);
        item->side1.origin &= static_cast<uint8_t>(~0x0F);
        // Older logs lack these bytes, and reading them anyway would eat into the next item's
        // head. Until the item is appended nothing else owns it, so each exit must free it.
        if (logVersion >= 0x36020101) {
            uint8_t flags = 0;
            if ((hr = ReadExact(stream, &flags, 1)) != S_OK) {
                FreeItem(item);
                return hr;
            }
            item->itemFlags |= flags & 3;
        }
        if (logVersion >= 0x38000003) {
            uint8_t origins[2];
            if ((hr = ReadExact(stream, origins, 2)) != S_OK) {
                FreeItem(item);
                return hr;
            }
            item->side1.origin |= origins[0] & 0x0F;
        }
        // Works from the item's side1, so it has to stay behind the last of the values read into
        // it.
        item->TakeSide(1, item, 0);

        // The side states follow from what the action did.
        const uint32_t a = item->action;
        const bool ok = IsLogSuccess(item->result);
        int first = 0, second = 0;
        // The first test that matches decides. Action 1 with a failed result gives first = 1 and
        // second = 0, as the origin is still there; after success both are 1.
        if (a & 3) {
            first = ok || (a & 1) ? 1 : 0;
            second = ok || (a & 2) ? 1 : 0;
        } else if (a & 0x10000) {
            second = ok ? 1 : 0;
        } else if (a & 0x20000) {
            first = ok ? 1 : 0;
        } else if (a & 4) {
            // A removal turns it round: success leaves nothing, failure leaves the entry. Result
            // 145, a folder not empty, is no success here, so the folder still counts as present.
            first = ok ? 0 : 1;
        } else if (a & 8) {
            second = ok ? 0 : 1;
        } else if (a & 0xC0000) {
            first = second = 1;
        }
        SetCurrentState(&item->side1, first);
        SetCurrentState(&item->side2, second);
        item->itemFlags &= static_cast<uint8_t>(~0x1C);
        if (IsLogSuccess(item->SecondResult())) item->itemFlags |= 0x04;

        item->owner = this;
        // Appended, not inserted by name: the kind words follow in the order of the heads and are
        // matched by index below.
        if (m_items.Append(item) < 0) {
            FreeItem(item);
            return ERROR_OUTOFMEMORY;
        }
    }
    for (int i = firstNew, n = GetCount(); i < n; ++i) {
        uint16_t kind = 0;
        if ((hr = ReadValue(stream, &kind)) != S_OK) return hr;
        if (kind == 0) continue;
        if (kind != 1) return ERROR_INVALID_DATA;
        CFileTreeItem* item = GetItem(i);
        CFileTreeNode* node = CreateChildNode();
        if (!node) return ERROR_OUTOFMEMORY;
        // Attached before its block is read, so after a failure the half-read folder hangs on its
        // item and is not lost.
        item->child = node;
        node->m_parentItem = item;
        // Logs up to and including 0x30060000 have no listing result; the node then keeps the
        // value it was created with.
        if (logVersion > 0x30060000 && (hr = ReadValue(stream, &node->listingResult)) != S_OK) return hr;
        if ((hr = node->MarkedStreamAt(stream, 0, pass, logVersion, depth + 1)) != 0) return hr;
    }
    return 0;
}
