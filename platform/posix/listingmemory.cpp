// The listing memory (platform/listingmemory.h).
//
// A record per folder (device, file system id, inode): when its last whole
// listing started, the inodes it saw and those of them with stored DOS
// attributes. An entry's attributes are taken from the record only when
// its inode is one the listing saw and its change time lies more than the
// margin before that listing's start: setting, changing or removing the
// attribute stamps the change time, so the attribute is the one the
// listing read. An inode number given to a new file after that listing
// carries a later change time. The margin covers file systems that stamp
// times from a clock a tick behind. Entries on another device (mount
// points) and links are always read. The clock must not have been set
// since the record was made: a record of another boot is not used, nor
// one across which the clock moved otherwise than the time since boot.
#include "platform/listingmemory.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "files_internal.h"

namespace tvx_files {

namespace {

constexpr long long kMarginNs = 2'000'000'000LL;
constexpr long long kKeptNs = 60LL * 24 * 3600 * 1'000'000'000LL;
constexpr char kMagic[8] = {'T', 'V', 'X', 'L', 'M', 'E', 'M', '1'};
constexpr size_t kMostBytes = size_t(1) << 30;

struct Key {
    unsigned long long dev, fsid, ino;
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<unsigned long long>()(k.ino * 0x9E3779B97F4A7C15ull ^ k.dev ^ (k.fsid << 1)); }
};
// The inodes as growing differences in 7-bit groups: files made one after
// another in a folder have neighbouring numbers, a byte or two each.
struct Record {
    long long start = 0, bootStart = 0;
    std::string files;
    std::vector<std::pair<unsigned long long, DWORD>> stored;
};

std::mutex g_lock;
std::unordered_map<Key, Record, KeyHash> g_records;
std::atomic<bool> g_active{false};
std::atomic<unsigned long long> g_reads{0};

long long BootTimeNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// This boot's id (36 characters), empty when it cannot be read.
const std::string& BootId()
{
    static const std::string id = [] {
        char text[64] = {};
        const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::string();
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        return n >= 36 ? std::string(text, 36) : std::string();
    }();
    return id;
}

void PutVarint(std::string& out, unsigned long long v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

bool GetVarint(const std::string& in, size_t& at, unsigned long long& v)
{
    v = 0;
    for (int shift = 0; shift < 64 && at < in.size(); shift += 7) {
        const unsigned char c = static_cast<unsigned char>(in[at++]);
        v |= static_cast<unsigned long long>(c & 0x7F) << shift;
        if (!(c & 0x80)) return true;
    }
    return false;
}

std::string Encode(const std::vector<unsigned long long>& sorted)
{
    std::string out;
    unsigned long long last = 0;
    for (unsigned long long v : sorted) {
        PutVarint(out, v - last);
        last = v;
    }
    return out;
}

bool Decode(const std::string& in, std::vector<unsigned long long>& out)
{
    out.clear();
    unsigned long long last = 0, v = 0;
    for (size_t at = 0; at < in.size();) {
        if (!GetVarint(in, at, v)) return false;
        last += v;
        out.push_back(last);
    }
    return true;
}

unsigned long long Sum(const std::string& bytes)
{
    unsigned long long h = 0xCBF29CE484222325ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

void Put64(std::string& out, unsigned long long v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

struct Reader {
    const std::string& in;
    size_t at = 0;
    bool Get64(unsigned long long& v)
    {
        if (in.size() - at < 8) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<unsigned long long>(static_cast<unsigned char>(in[at + i])) << (8 * i);
        at += 8;
        return true;
    }
};

// File systems known to stamp the change time when an extended attribute
// is set or removed (the kernel's own: ext2-4, XFS, Btrfs, tmpfs, F2FS).
// Others (FUSE, network file systems, overlays) are always read.
bool StampsAttributeChanges(long type)
{
    switch (static_cast<unsigned long>(type)) {
    case 0xEF53:       // ext2, ext3, ext4
    case 0x58465342:   // XFS
    case 0x9123683E:   // Btrfs
    case 0x01021994:   // tmpfs
    case 0xF2F52010:   // F2FS
        return true;
    default:
        return false;
    }
}

} // namespace

long long RealTimeNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void CountListingRead() { g_reads.fetch_add(1, std::memory_order_relaxed); }

void BeginFolderMemory(int folder, long long start, FolderMemory& m)
{
    m = FolderMemory{};
    if (!g_active.load(std::memory_order_relaxed)) return;
    struct statx sx{};
    struct statfs fs{};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_INO, &sx) != 0 || ::fstatfs(folder, &fs) != 0) return;
    if (!StampsAttributeChanges(fs.f_type)) return;
    m.active = true;
    m.start = start;
    m.bootStart = BootTimeNanoseconds();
    m.dev = (static_cast<unsigned long long>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    unsigned long long fsid = 0;
    std::memcpy(&fsid, &fs.f_fsid, sizeof fsid < sizeof fs.f_fsid ? sizeof fsid : sizeof fs.f_fsid);
    m.fsid = fsid;
    m.ino = sx.stx_ino;
    std::string files;
    long long recordBoot = 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        const auto at = g_records.find(Key{m.dev, m.fsid, m.ino});
        if (at == g_records.end()) return;
        m.recordStart = at->second.start;
        recordBoot = at->second.bootStart;
        m.recordStored = at->second.stored;
        files = at->second.files;
    }
    // A clock set since the record was made cannot place change times
    // against it.
    const long long drift = (start - m.recordStart) - (m.bootStart - recordBoot);
    m.recalled = m.recordStart <= start && drift < kMarginNs / 2 && drift > -kMarginNs / 2 &&
                 Decode(files, m.recordFiles);
}

bool RecallStoredAttributes(const FolderMemory& m, const FileStat& st, DWORD* stored)
{
    // A mount point's entry is another file system's inode.
    if (!m.recalled || st.isLink || st.dev != m.dev || st.change >= m.recordStart - kMarginNs) return false;
    if (!std::binary_search(m.recordFiles.begin(), m.recordFiles.end(), st.ino)) return false;
    const auto at = std::lower_bound(m.recordStored.begin(), m.recordStored.end(),
                                     std::pair<unsigned long long, DWORD>(st.ino, 0));
    *stored = at != m.recordStored.end() && at->first == st.ino ? at->second : INVALID_FILE_ATTRIBUTES;
    return true;
}

void NoteStoredAttributes(FolderMemory& m, const FileStat& st, DWORD stored)
{
    if (!m.active || st.isLink || st.dev != m.dev) return;
    m.files.push_back(st.ino);
    if (stored != INVALID_FILE_ATTRIBUTES) m.stored.emplace_back(st.ino, stored);
}

void EndFolderMemory(FolderMemory& m)
{
    if (!m.active) return;
    m.active = false;
    if (!m.complete) return;
    std::sort(m.files.begin(), m.files.end());
    m.files.erase(std::unique(m.files.begin(), m.files.end()), m.files.end());
    std::sort(m.stored.begin(), m.stored.end());
    Record r;
    r.start = m.start;
    r.bootStart = m.bootStart;
    r.files = Encode(m.files);
    r.stored = std::move(m.stored);
    std::lock_guard<std::mutex> hold(g_lock);
    g_records[Key{m.dev, m.fsid, m.ino}] = std::move(r);
}

} // namespace tvx_files

using namespace tvx_files;

bool LoadListingMemory(const WCHAR* path)
{
    g_active.store(true);
    std::string native;
    if (!path || !ToNative(path, native)) return false;
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || bytes.size() + static_cast<size_t>(n) > kMostBytes) {
            ::close(fd);
            if (n != 0) return false;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    if (bytes.size() < sizeof kMagic + 52 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
    const std::string body = bytes.substr(0, bytes.size() - 8);
    Reader tail{bytes, bytes.size() - 8};
    unsigned long long sum = 0;
    if (!tail.Get64(sum) || sum != Sum(body)) return false;
    // Another boot's records are of no use (the clock may have been set).
    if (BootId().empty() || body.compare(sizeof kMagic, 36, BootId()) != 0) return true;
    Reader r{body, sizeof kMagic + 36};
    unsigned long long count = 0;
    if (!r.Get64(count)) return false;
    std::unordered_map<Key, Record, KeyHash> read;
    for (unsigned long long i = 0; i < count; ++i) {
        Key k{};
        unsigned long long start = 0, bootStart = 0, filesSize = 0, storedCount = 0;
        if (!r.Get64(k.dev) || !r.Get64(k.fsid) || !r.Get64(k.ino) || !r.Get64(start) || !r.Get64(bootStart) ||
            !r.Get64(filesSize) ||
            filesSize > body.size() - r.at)
            return false;
        Record rec;
        rec.start = static_cast<long long>(start);
        rec.bootStart = static_cast<long long>(bootStart);
        rec.files = body.substr(r.at, filesSize);
        r.at += filesSize;
        if (!r.Get64(storedCount) || storedCount > (body.size() - r.at) / 16) return false;
        for (unsigned long long j = 0; j < storedCount; ++j) {
            unsigned long long ino = 0, value = 0;
            if (!r.Get64(ino) || !r.Get64(value)) return false;
            rec.stored.emplace_back(ino, static_cast<DWORD>(value));
        }
        std::vector<unsigned long long> check;
        if (!Decode(rec.files, check) || !std::is_sorted(rec.stored.begin(), rec.stored.end())) return false;
        read[k] = std::move(rec);
    }
    if (r.at != body.size()) return false;
    std::lock_guard<std::mutex> hold(g_lock);
    // What this process listed itself is newer than the file.
    for (auto& [k, rec] : read) g_records.try_emplace(k, std::move(rec));
    return true;
}

bool SaveListingMemory(const WCHAR* path)
{
    std::string native;
    if (!path || !ToNative(path, native)) return false;
    const long long oldest = RealTimeNanoseconds() - kKeptNs;
    std::string bytes(kMagic, sizeof kMagic);
    bytes += BootId();
    bytes.resize(sizeof kMagic + 36);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        unsigned long long count = 0;
        for (const auto& [k, rec] : g_records) count += rec.start >= oldest;
        Put64(bytes, count);
        for (const auto& [k, rec] : g_records) {
            if (rec.start < oldest) continue;
            Put64(bytes, k.dev);
            Put64(bytes, k.fsid);
            Put64(bytes, k.ino);
            Put64(bytes, static_cast<unsigned long long>(rec.start));
            Put64(bytes, static_cast<unsigned long long>(rec.bootStart));
            Put64(bytes, rec.files.size());
            bytes += rec.files;
            Put64(bytes, rec.stored.size());
            for (const auto& [ino, value] : rec.stored) {
                Put64(bytes, ino);
                Put64(bytes, value);
            }
        }
    }
    Put64(bytes, Sum(bytes));
    const std::string temp = TemporaryNameBeside(native);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), native.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

void ForgetListingMemory()
{
    g_active.store(false);
    std::lock_guard<std::mutex> hold(g_lock);
    g_records.clear();
}

unsigned long long ListingAttributeReads() { return g_reads.load(std::memory_order_relaxed); }
