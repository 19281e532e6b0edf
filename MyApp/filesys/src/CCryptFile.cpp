/*
 * Packs a file into a password-protected container of a header, blocks and an end block with an
 * authentication code, and unpacks such containers, earlier format versions included. SetPassword
 * has to come first, because both directions use the key it makes. Both build the result under a
 * temporary name and rename it onto the target only when every check held. They share the object's
 * buffers, coder and cipher state, so one object can run one operation at a time. The header
 * functions at the end read just the first bytes and need no password.
 */
#include "filesys/CryptFile.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ResourceIds.h"
#include "filesys/CryptFileName.h"
#include "filesys/CryptFormatConstants.h"
#include "filesys/TempTarget.h"
#include "foundation/FileUtils.h"
#include "foundation/MsgLog.h"
#include "foundation/SharedObjects.h"
#include "platform/errors.h"
#include "platform/owneronly.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/mutex.h"
#include "platform/resources.h"
#include "platform/wstr.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr DWORD kBlockBytes = 0x40000;
// Two full blocks and 32 bytes (2 * 262144 + 32). It bounds a block's length field on reading and
// sizes m_plain, so the two have to change together.
constexpr DWORD kMaxStored = 524320;
constexpr DWORD kBlockHead = 20;   // marker, checksum, compressed, length, stored length
constexpr DWORD kCryptCipherPiece = 0x4000;   // summed and ciphered at a time (stays in the first-level cache)
constexpr size_t kCryptDataAlign = 64;   // a block's data starts a cache line: no access of the cipher splits one
constexpr DWORD kBlockMarker = 0x55667788;
// The version the writer stores. The reader's version comparisons decide which header and block
// fields exist, so a new field needs a new version here and a matching comparison there.
constexpr DWORD kVersion = 0x20000003;
constexpr DWORD kMaxRecord = 72;
// Pre-sizing never asks for more than this many times the encrypted size
// (a damaged header must not fill the disk); the file grows as needed.
constexpr ULONGLONG kPresizeFactor = 16;
constexpr const char16_t* kPresizeMutex = u"{49D3BBE5-E6EC-5DC3-D1D0-25248D93AD6A}";

const BYTE kMagicWritten[14] = {'P', '.', 'V', '+', 'K', 'W', 'D', 0, 'V', '.', 'Y', 'K', 0, 0};
const BYTE kMagicOldest[14] = {'K', 'N', 'C', 'R', 'Y', 'P', 'T', 0, 'F', 'I', 'L', 'E', 0, 0};
const BYTE kMagicMode1[14] = {'R', '.', 'G', '+', '#', 'N', 'B', 0, 'T', '.', 'W', 'Q', 0, 0};

// Mode 0 accepts the first two signatures, mode 1 just its own and any other mode all three. The
// writer stores the first one, or the third in mode 1; the second is accepted on reading alone.
bool MagicAccepted(const BYTE* m, int mode)
{
    const bool v = std::memcmp(m, kMagicWritten, 14) == 0 || std::memcmp(m, kMagicOldest, 14) == 0;
    const bool mine = std::memcmp(m, kMagicMode1, 14) == 0;
    if (mode == 0) return v;
    if (mode == 1) return mine;
    return v || mine;
}

// XORs with the four mask bytes, lowest first, so a second call restores the field. The pattern
// starts anew at the field's first byte: a field has to be masked and unmasked from the same
// start.
void Mask(BYTE* field, size_t n)
{
    for (size_t i = 0; i < n; ++i) field[i] ^= static_cast<BYTE>(kCryptHeaderMask >> (8 * (i % 4)));
}

DWORD U32(const BYTE* p)
{
    // Copied rather than read through a cast, since header fields are not aligned: the version
    // stands at offset 14.
    DWORD v;
    std::memcpy(&v, p, 4);
    return v;
}

void Put32(std::vector<BYTE>& out, DWORD v)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(&v);
    out.insert(out.end(), p, p + 4);
}

// The sum of the bytes (wrapping at 32 bits).
DWORD BlockChecksum(const BYTE* p, DWORD n)
{
    uint64_t sum = 0;
    DWORD i = 0;
#if defined(__SSE2__)
    // PSADBW against zero adds each eight bytes into a 64-bit lane: one
    // instruction per sixteen bytes, four sums in flight.
    const __m128i zero = _mm_setzero_si128();
    __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    auto sad = [&](DWORD at) { return _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), zero); };
    // For n = 100 this loop takes 64 bytes, the next one two steps of 16, and the byte loop at the
    // end the remaining 4.
    for (; n - i >= 64; i += 64) {
        s0 = _mm_add_epi64(s0, sad(i));
        s1 = _mm_add_epi64(s1, sad(i + 16));
        s2 = _mm_add_epi64(s2, sad(i + 32));
        s3 = _mm_add_epi64(s3, sad(i + 48));
    }
    for (; n - i >= 16; i += 16) s0 = _mm_add_epi64(s0, sad(i));
    const __m128i all = _mm_add_epi64(_mm_add_epi64(s0, s1), _mm_add_epi64(s2, s3));
    sum = static_cast<uint64_t>(_mm_cvtsi128_si64(all)) + static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(all, all)));
#else
    // The even and the odd bytes of each word add into four 16-bit lanes
    // each, emptied before they can overflow (256 words of at most 255).
    constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
    auto laneSum = [](uint64_t v) { return (v & 0xFFFF) + ((v >> 16) & 0xFFFF) + ((v >> 32) & 0xFFFF) + (v >> 48); };
    while (n - i >= 8) {
        const DWORD words = (n - i) / 8 < 256 ? (n - i) / 8 : 256;
        uint64_t even = 0, odd = 0;
        for (DWORD w = 0; w < words; ++w, i += 8) {
            uint64_t v;
            std::memcpy(&v, p + i, 8);
            // Masking keeps every second byte and leaves the byte above it free as room for
            // carries; the shift by 8 brings the other four bytes into the same lanes.
            even += v & kLanes;
            odd += (v >> 8) & kLanes;
        }
        sum += laneSum(even) + laneSum(odd);
    }
#endif
    for (; i < n; ++i) sum += p[i];
    // Being a plain sum, the results for the pieces of a block add up to the block's own checksum,
    // which is what lets the callers go piece by piece.
    return static_cast<DWORD>(sum);
}

std::u16string FolderOf(const std::u16string& path)
{
    for (size_t i = path.size(); i > 0; --i)
        if (path[i - 1] == u'/' || path[i - 1] == u'\\') return path.substr(0, i);
    return u"";
}

// The one temporary name of every writer beside the target; a leftover of
// an interrupted write of this target is ours and goes first.
std::u16string TemporaryNameFor(const std::u16string& target)
{
    std::u16string temp = TempTargetPath(target.c_str());
    // The result is not looked at: if the leftover stays, the caller's CREATE_NEW fails on it and
    // reports the reason.
    DeleteFileW(temp.c_str());
    return temp;
}

using CFileHandle = CScopedHandle;

// The first cache-line start at least head bytes into buffer (which holds
// kCryptDataAlign bytes more than it needs for that).
BYTE* CryptFileAlignedData(std::vector<BYTE>& buffer, size_t head)
{
    const auto at = reinterpret_cast<uintptr_t>(buffer.data()) + head;
    // With the buffer at address 4112 and a head of 20, the data could start at 4132, which is 36
    // past a line start; 28 more bytes lead to 4160. The outer remainder turns a step of 64 into 0
    // when the place is aligned already, so at most 63 bytes are skipped.
    return buffer.data() + head + (kCryptDataAlign - at % kCryptDataAlign) % kCryptDataAlign;
}

HANDLE OpenSource(LPCWSTR path)
{
    // The first attempt shares with readers only and fails while somebody has the file open for
    // writing. The second one puts up with such a writer, so the content may change during the
    // read; WriteCryptFile corrects the size in its header for that case.
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    return h;
}

// Reads up to n bytes; the count read, or -1 on a read error.
int64_t ReadUpTo(HANDLE h, void* buffer, DWORD n)
{
    DWORD total = 0;
    while (total < n) {
        DWORD done = 0;
        if (!ReadFile(h, static_cast<BYTE*>(buffer) + total, n - total, &done, nullptr)) return -1;
        // A count of 0 is the end of the file, so a result below n tells the callers that nothing
        // follows.
        if (done == 0) break;
        total += done;
    }
    return total;
}

bool WriteAll(HANDLE h, const void* data, DWORD n)
{
    DWORD done = 0;
    // A short write counts as a failure, and nothing to write as a success without a call.
    return n == 0 || (WriteFile(h, data, n, &done, nullptr) && done == n);
}

// Pre-sizes a new target under the machine-wide mutex, then returns to 0.
bool Presize(HANDLE mutex, HANDLE file, ULONGLONG size)
{
    // Without a mutex the sizing goes ahead unserialised.
    if (mutex) WaitForSingleObject(mutex, INFINITE);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    at.QuadPart = 0;
    // The seek stands before "&& ok" so that it runs even when sizing failed. The file keeps its
    // reserved length, so both callers cut it at the end of their data before they commit.
    ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ok;
    if (mutex) ReleaseMutex(mutex);
    return ok;
}

// Puts the finished temporary file in place of the target and gives it
// the source's times; a replaced target that was read-only, hidden or
// system keeps those bits.
bool Commit(const std::u16string& temp, LPCWSTR target, DWORD oldAttributes, DWORD sourceAttributes)
{
    if (!MoveFileExW(temp.c_str(), target, MOVEFILE_REPLACE_EXISTING)) return false;
    const DWORD keep = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    // The old attributes were read before the write began, because the rename replaces the file
    // that carried them; the invalid value means there was no target. The times come along with
    // the rename, as both callers set them on the open temporary file.
    if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & keep))
        SetFileAttributesW(target, (oldAttributes & keep) | (sourceAttributes & ~FILE_ATTRIBUTE_DIRECTORY));
    return true;
}

struct tagSOURCE_INFO {
    ULONGLONG size = 0;
    FILETIME created{}, accessed{}, written{};
    DWORD attributes = 0;
};

bool SourceInfo(HANDLE h, LPCWSTR path, tagSOURCE_INFO* info)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size) || !GetFileTime(h, &info->created, &info->accessed, &info->written)) return false;
    info->size = static_cast<ULONGLONG>(size.QuadPart);
    info->attributes = GetFileAttributesW(path);
    // Attributes that cannot be read are no reason to refuse the file; it then counts as having
    // none.
    if (info->attributes == INVALID_FILE_ATTRIBUTES) info->attributes = 0;
    return true;
}

}  // namespace

// The buffers are allocated once and used by every operation. Each has spare bytes for alignment,
// and m_packed also has room for a block's head, so that the writer can put head and data side by
// side.
CCryptFile::CCryptFile()
    : m_aes(std::make_unique<CCryptDataAES>()),
      m_plain(kMaxStored + kCryptDataAlign),
      m_packed(kBlockHead + LzwEncodeBound(kBlockBytes) + kCryptDataAlign)
{
    m_mutex = CreateGlobalMutex(FALSE, kPresizeMutex, TRUE);
    LzwCoderInit(&m_lzw);
}

CCryptFile::~CCryptFile()
{
    if (m_mutex) CloseHandle(m_mutex);
    LzwCoderFree(&m_lzw);
    std::fill(m_password.begin(), m_password.end(), 0);
}

void CCryptFile::SetErrorText(UINT id)
{
    WCHAR text[512];
    // Without a loaded text the resource number itself is kept as the error code, so that the
    // caller still learns which failure it was.
    if (GetErrorTable() && AfxLoadString(id, text, 512) > 0)
        SetLastErrorText(text);
    else
        SetLastErrorCode(MakeResourceError(id));
}

// Returns 1 on success and otherwise the result of the key creation. A null hint clears the stored
// one, and a null password counts as empty.
int CCryptFile::SetPassword(int mode, const void* password, DWORD length, LPCWSTR hint, LPCWSTR provider,
                            DWORD keyBits)
{
    m_mode = mode;
    if (!m_aes) {
        SetErrorText(IDS_CRYPT_INIT_FAILED);
        return 0;
    }
    // A caller may pass the object's own hint to keep it; clearing the field first would then wipe
    // the text to be copied.
    if (hint != m_hint) {
        std::memset(m_hint, 0, sizeof(m_hint));
        if (hint) WcsNCpyTerminated(hint);
    }
    std::fill(m_password.begin(), m_password.end(), 0);
    const auto* bytes = static_cast<const BYTE*>(password);
    m_password.assign(bytes, bytes + (bytes ? length : 0));

    // The AES key is made from the password bytes taken as UTF-16 units, in a copy that is
    // overwritten right after use; the older cipher gets the bytes themselves.
    std::u16string text(m_password.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), m_password.data(), text.size() * 2);
    int result = m_aes->CreateKey(text.c_str(), 0, nullptr, 0);
    std::fill(text.begin(), text.end(), u'\0');
    // The older cipher exists once a file has needed it. It has to get the new password here,
    // because UseOlderCipher makes a key only when it creates the object.
    if (m_older) result = m_older->CreateKey(m_password.data(), static_cast<DWORD>(m_password.size()), provider, keyBits);
    if (result != 1) return result;
    // Readers skip the password block; it only keeps its length.
    m_recordLength = static_cast<DWORD>(m_password.size() < kMaxRecord ? m_password.size() : kMaxRecord);
    return 1;
}

void CCryptFile::WcsNCpyTerminated(LPCWSTR hint)
{
    // At most 63 units are copied, matching the readers, which refuse a hint length of 64 or more.
    // SetPassword has zeroed the field, so a shorter hint is terminated too.
    for (int i = 0; i < 63 && hint[i]; ++i) m_hint[i] = hint[i];
    m_hint[63] = 0;
}

// A failure without a text of its own keeps the system's code.
bool CCryptFile::Fail(DWORD systemError)
{
    // A system code of 0 is replaced so that a failure does not look like success to whoever asks
    // for the last error. The false returned lets callers with an int result hand it on as 0.
    SetLastErrorCode(systemError ? systemError : ERROR_GEN_FAILURE);
    return false;
}

// Layout written: signature, version, 64-bit size, hint, key length, algorithm name, password
// check and the file-wide compressed flag, then the blocks and the end block. ReadCryptFile takes
// the fields in this same order, so a change in one needs the other. *resultSize gets the size of
// the encrypted file, and only on success.
int CCryptFile::WriteCryptFile(LPCWSTR source, LPCWSTR target, BOOL compress, ULONGLONG* resultSize,
                               CRYPT_FILE_PROGRESS progress, void* context)
{
    if (!m_aes->IsKeyReady() || !m_lzw.ready) {
        SetErrorText(IDS_CRYPT_INIT_FAILED);
        return 0;
    }
    CFileHandle in(OpenSource(source));
    if (!in.Valid()) return Fail(GetLastError());
    tagSOURCE_INFO info;
    if (!SourceInfo(in.Get(), source, &info)) return Fail(GetLastError());
    const DWORD oldAttributes = GetFileAttributesW(target);
    const std::u16string temp = TemporaryNameFor(target);
    // CREATE_NEW fails if the name is taken, so the data goes into a file made by this very call.
    CFileHandle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, PendingFileSecurity(), CREATE_NEW, 0, nullptr));
    if (!out.Valid()) return Fail(GetLastError());

    bool specific = false;   // a text of our own was set
    bool ok = true;
    ULONGLONG written = 0;
    auto failed = [&]() {
        // The code has to be fetched before closing and deleting, since both may change it. A text
        // that was set on purpose is left alone.
        const DWORD error = GetLastError();
        out.Close();
        DeleteFileW(temp.c_str());
        if (!specific) Fail(error);
        return 0;
    };

    // An empty source too gets a header and an end block: a file of 0
    // bytes proves no password and readers refuse it.
    {
        // The plain size is only an estimate of the space needed; the real end is set after the
        // last block.
        ok = Presize(m_mutex, out.Get(), info.size);
        std::vector<BYTE> header(kMagicWritten, kMagicWritten + 14);
        if (m_mode == 1) std::memcpy(header.data(), kMagicMode1, 14);
        Put32(header, kVersion);
        Put32(header, static_cast<DWORD>(info.size));
        Put32(header, static_cast<DWORD>(info.size >> 32));
        const DWORD hintLength = static_cast<DWORD>(WcsLen(m_hint));
        Put32(header, hintLength);
        // An offset, not a pointer, because the insert may move the vector's memory. For a hint of
        // 5 characters the length field says 5 and 12 bytes follow, the terminator included and
        // masked as well.
        size_t at = header.size();
        header.insert(header.end(), reinterpret_cast<const BYTE*>(m_hint),
                      reinterpret_cast<const BYTE*>(m_hint) + 2 * (hintLength + 1));
        Mask(header.data() + at, 2 * (hintLength + 1));
        Put32(header, m_aes->GetKeyLength());
        LPCWSTR name = m_aes->GetAlgorithmName();
        const DWORD nameLength = static_cast<DWORD>(WcsLen(name));
        Put32(header, nameLength);
        at = header.size();
        header.insert(header.end(), reinterpret_cast<const BYTE*>(name),
                      reinterpret_cast<const BYTE*>(name) + 2 * (nameLength + 1));
        Mask(header.data() + at, 2 * (nameLength + 1));
        BYTE check[18];
        DWORD checkLength = sizeof(check);
        // This starts the cipher for the whole file and yields the check bytes by which BeginCrypt
        // on the reading side recognises a wrong password before any block is read. Encrypt and
        // EndCrypt continue from this state.
        if (!m_aes->BeginCrypt(1, &checkLength, check)) {
            SetErrorText(IDS_CRYPT_INIT_FAILED);
            specific = true;
            return failed();
        }
        Put32(header, checkLength);
        header.insert(header.end(), check, check + checkLength);
        Put32(header, compress ? 1 : 0);
        ok = ok && WriteAll(out.Get(), header.data(), static_cast<DWORD>(header.size()));

        ULONGLONG done = 0, reported = 0;
        bool first = true;
        while (ok) {
            // The 20 bytes in front of the aligned data stay free for the block's head.
            BYTE* const plain = CryptFileAlignedData(m_plain, kBlockHead);
            const int64_t n = ReadUpTo(in.Get(), plain, kBlockBytes);
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            done += static_cast<ULONGLONG>(n);
            // Each block goes out in one write: its head in front of its data.
            const BYTE* stored = plain;
            DWORD storedLength = static_cast<DWORD>(n);
            DWORD compressed = 0;
            if (compress) {
                BYTE* const packedData = CryptFileAlignedData(m_packed, kBlockHead);
                const uint32_t packed = LzwEncode(&m_lzw, plain, storedLength, packedData);
                // The packed form is used only when it saves at least a tenth: a full block of
                // 262144 bytes has to shrink to 235929 or less. Otherwise the plain bytes are
                // stored and the block's own flag stays 0, even in a file marked as compressed.
                if (packed && packed <= 9 * storedLength / 10) {
                    stored = packedData;
                    storedLength = packed;
                    compressed = 1;
                }
            }
            BYTE* data = const_cast<BYTE*>(stored);
            // Summed and ciphered a piece at a time, so the cipher and its
            // code find the piece in the first-level cache the sum left it in.
            DWORD checksum = 0;
            for (DWORD at = 0; at < storedLength; at += kCryptCipherPiece) {
                DWORD piece = std::min(kCryptCipherPiece, storedLength - at);
                // The sum has to be taken before Encrypt, which works in place. It covers the
                // stored form, packed or not, so the reader checks it after deciphering and before
                // unpacking.
                checksum += BlockChecksum(data + at, piece);
                if (!m_aes->Encrypt(done >= info.size, data + at, &piece, piece)) {
                    SetErrorText(IDS_CRYPT_INIT_FAILED);
                    specific = true;
                    return failed();
                }
            }
            const DWORD length = storedLength;   // the stream cipher keeps the length
            // The two lengths differ only for a cipher that pads; the reader accepts a stored
            // length up to the block length and ignores the bytes between them.
            const DWORD head[5] = {kBlockMarker, checksum, compressed, length, storedLength};
            std::memcpy(data - kBlockHead, head, kBlockHead);
            ok = WriteAll(out.Get(), data - kBlockHead, kBlockHead + length);
            // After the first block comes a masked length and that many random bytes: 4 + 16 for a
            // password of 16 bytes. The condition has to match the reader's test for blocks above
            // 32 bytes, or the reader would take these bytes for the next block's marker.
            if (ok && first && length > 32) {
                std::vector<BYTE> block;
                Put32(block, m_recordLength ^ kCryptPasswordBlockMask);
                block.resize(4 + m_recordLength);
                ok = (m_recordLength == 0 || RAND_bytes(block.data() + 4, static_cast<int>(m_recordLength)) == 1) &&
                     WriteAll(out.Get(), block.data(), static_cast<DWORD>(block.size()));
            }
            first = false;
            // A report is due once more than a hundredth has passed since the last one: at 100 MiB
            // that is 1048576 bytes, exactly four blocks, so the fifth one reports. Below 100
            // bytes the quotient is 0 and any progress is reported.
            if (ok && progress && done - reported > info.size / 100) {
                reported = done;
                const int answer = progress(info.size, done, 0, context);
                // Answers 1 and 2 cancel, but not after the last byte has been read, when only the
                // end block is left to write.
                if ((answer == 1 || answer == 2) && done < info.size) {
                    SetErrorText(IDS_CANCELED);
                    specific = true;
                    return failed();
                }
            }
        }
        if (ok) {
            BYTE code[18] = {};
            DWORD codeLength = sizeof(code);
            if (!m_aes->EndCrypt(&codeLength, code)) {
                SetErrorText(IDS_CRYPT_INIT_FAILED);
                specific = true;
                return failed();
            }
            // The end block looks like a block whose length is 0, which is how the reader tells it
            // apart; the field after that holds the length of the code instead of a stored length.
            if (codeLength) {
                std::vector<BYTE> end;
                Put32(end, kBlockMarker);
                Put32(end, 0);
                Put32(end, 0);
                Put32(end, 0);
                Put32(end, codeLength);
                end.insert(end.end(), code, code + codeLength);
                ok = WriteAll(out.Get(), end.data(), static_cast<DWORD>(end.size()));
            }
        }
        LARGE_INTEGER position{}, zero{};
        // Moving by 0 from the current position asks where the data ended, and cutting there
        // removes what pre-sizing reserved beyond it.
        ok = ok && SetFilePointerEx(out.Get(), zero, &position, FILE_CURRENT) && SetEndOfFile(out.Get());
        written = static_cast<ULONGLONG>(position.QuadPart);
        // A source that grew or shrank while it was read: the header's size
        // must be what the blocks hold, or readers refuse the file.
        if (ok && done != info.size) {
            BYTE size[8];
            std::memcpy(size, &done, 8);
            LARGE_INTEGER at;
            // Offset 18 is the size field behind 14 signature and 4 version bytes. The correction
            // has to follow the cut above, because it moves the file position away from the end.
            at.QuadPart = 18;
            ok = SetFilePointerEx(out.Get(), at, nullptr, FILE_BEGIN) && WriteAll(out.Get(), size, 8);
        }
    }
    // The times go on after the last write, which would change them again. The flush comes before
    // the rename, so that the old target is not given up for data that may not have been stored
    // yet.
    ok = ok && SetFileTime(out.Get(), &info.created, &info.accessed, &info.written) && FlushFileBuffers(out.Get());
    if (!ok) return failed();
    // The encrypted copy keeps the plain file's permission bits, so that
    // the file read back from it gets them again (none on a share).
    CopyFileMode(in.Get(), out.Get());
    // Closing can still report a failed write, so it is checked while the old target is in place.
    // The source is closed after its mode was copied and before the rename, so that it may itself
    // be the target.
    if (!out.Close()) return failed();
    in.Close();
    if (!Commit(temp, target, oldAttributes, info.attributes)) return failed();
    if (resultSize) *resultSize = written;
    return 1;
}

// Makes the older cipher on first need, from the password SetPassword stored, and selects the
// algorithm anew on each call, as every file may name another. On false the cipher's own error
// text has been set.
bool CCryptFile::UseOlderCipher(LPCWSTR provider, DWORD keyBits)
{
    if (!m_older) {
        m_older = std::make_unique<CCryptData>();
        if (!m_older->CreateKey(m_password.data(), static_cast<DWORD>(m_password.size()), provider, keyBits)) {
            SetLastErrorText(m_older->GetErrorText());
            // Dropped so that the next call tries again instead of meeting an object without a
            // key.
            m_older.reset();
            return false;
        }
    }
    if (!m_older->SetAlgorithm(provider, keyBits)) {
        SetLastErrorText(m_older->GetErrorText());
        return false;
    }
    return true;
}

// Takes the header field by field as its version dictates, picks the cipher by the stored name,
// then reads, deciphers, checks and writes block after block. Plain data reaches the temporary
// file before the code in the end block is verified, but the target is replaced only in finish,
// after all checks.
int CCryptFile::ReadCryptFile(LPCWSTR source, LPCWSTR target, ULONGLONG* resultSize, CRYPT_FILE_PROGRESS progress,
                              void* context)
{
    CFileHandle in(OpenSource(source));
    if (!in.Valid()) return Fail(GetLastError());
    tagSOURCE_INFO info;
    if (!SourceInfo(in.Get(), source, &info)) return Fail(GetLastError());
    const DWORD oldAttributes = GetFileAttributesW(target);

    // Every field is read through here: a short read is damage, a read
    // error keeps the system's code. Fields come from a small read-ahead,
    // so a block's head costs no calls of its own; a block's data goes
    // straight where it is wanted.
    bool specific = false;
    bool readError = false;
    ULONGLONG position = 0;   // bytes taken by the reader
    constexpr DWORD kAhead = 4096;
    BYTE ahead[kAhead];
    DWORD aheadAt = 0, aheadEnd = 0;
    auto read = [&](void* buffer, DWORD n) {
        BYTE* to = static_cast<BYTE*>(buffer);
        DWORD got = std::min(n, aheadEnd - aheadAt);
        if (got) std::memcpy(to, ahead + aheadAt, got);
        aheadAt += got;
        // What the read-ahead held is used up by now. A large remainder is read straight into the
        // caller's buffer; a small one refills the read-ahead first. With 10 bytes left and 20
        // wanted, 10 are copied, up to 4096 are read and the next 10 are taken from those.
        if (got < n && n - got >= kAhead) {
            const int64_t more = ReadUpTo(in.Get(), to + got, n - got);
            if (more < 0) {
                readError = true;
                return int64_t{-1};
            }
            got += static_cast<DWORD>(more);
        } else if (got < n) {
            const int64_t more = ReadUpTo(in.Get(), ahead, kAhead);
            if (more < 0) {
                readError = true;
                return int64_t{-1};
            }
            aheadEnd = static_cast<DWORD>(more);
            aheadAt = std::min(n - got, aheadEnd);
            std::memcpy(to + got, ahead, aheadAt);
            got += aheadAt;
        }
        position += got;
        return int64_t{got};
    };
    // Passes over k bytes, those read ahead first.
    auto passOver = [&](DWORD k) {
        const DWORD taken = std::min(k, aheadEnd - aheadAt);
        aheadAt += taken;
        position += k;
        LARGE_INTEGER rest;
        // The file pointer is already past the bytes read ahead, so only the part beyond them is
        // skipped: passing over 72 bytes with 30 read ahead seeks by 42.
        rest.QuadPart = k - taken;
        return rest.QuadPart == 0 || SetFilePointerEx(in.Get(), rest, nullptr, FILE_CURRENT);
    };
    // The code is set after the text, and the false returned lets the lambdas below pass the
    // failure on directly.
    auto fail = [&](UINT id, DWORD code) {
        SetErrorText(id);
        if (code) SetLastErrorCode(code);
        specific = true;
        return false;
    };
    // Damage to the layout (a file shorter than its header, block lengths
    // or a total that disagree with the header) is "not an encrypted
    // file"; a cut after the header is damaged data.
    auto damaged = [&]() { return fail(IDS_CRYPT_BAD_HEADER, CRYPT_ERROR_INVALID_HEADER); };
    bool inHeader = true;
    auto cut = [&]() { return inHeader ? damaged() : fail(IDS_CRYPT_BAD_DATA, 0); };
    auto readField = [&](DWORD* value) {
        BYTE b[4];
        if (read(b, 4) != 4) return readError ? false : cut();
        *value = U32(b);
        return true;
    };

    // An empty file included: the writer's empty output is no encrypted
    // file, and nothing proves this password was the one used.
    BYTE magic[14];
    const int64_t got = read(magic, 14);
    if (got < 0) return Fail(GetLastError());
    if (got < 14 || !MagicAccepted(magic, m_mode)) {
        damaged();
        return 0;
    }
    DWORD version = 0;
    DWORD low = 0, high = 0;
    if (!readField(&version)) return 0;
    // The low 12 bits do not count: 0x20000FFF is still read, 0x20001000 is refused.
    if ((version & 0xFFFFF000u) > 0x20000000u) {
        fail(IDS_CRYPT_VERSION_TOO_NEW, 0);
        return 0;
    }
    if (!readField(&low) || !readField(&high)) return 0;
    const ULONGLONG original = (static_cast<ULONGLONG>(high) << 32) | low;
    // Set this early, the header's size also reaches a caller whose read fails later on.
    if (resultSize) *resultSize = original;

    const std::u16string temp = TemporaryNameFor(target);
    CFileHandle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, PendingFileSecurity(), CREATE_NEW, 0, nullptr));
    // The target's folders are made only when the first attempt reports a missing path, and the
    // open is then tried once more.
    if (!out.Valid() && GetLastError() == ERROR_PATH_NOT_FOUND && CreateDirectoryTree(target, 1, 0) == 0)
        out.Reset(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, PendingFileSecurity(), CREATE_NEW, 0, nullptr));
    if (!out.Valid()) return Fail(GetLastError());

    ULONGLONG written = 0;
    auto failed = [&]() {
        const DWORD error = GetLastError();
        out.Close();
        DeleteFileW(temp.c_str());
        if (!specific) Fail(error);
        return 0;
    };
    auto finish = [&]() {
        // Both files have to be open still for this. The cut below takes off what pre-sizing
        // reserved beyond the plain bytes written.
        CopyFileMode(in.Get(), out.Get());   // the permission bits it was stored with
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(written);
        if (!SetFilePointerEx(out.Get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(out.Get()) ||
            !SetFileTime(out.Get(), &info.created, &info.accessed, &info.written) || !FlushFileBuffers(out.Get()) ||
            !out.Close())
            return failed();
        in.Close();
        if (!Commit(temp, target, oldAttributes, info.attributes)) return failed();
        if (resultSize) *resultSize = written;
        return 1;
    };
    const ULONGLONG presize = original < info.size * kPresizeFactor ? original : info.size * kPresizeFactor;
    if (!Presize(m_mutex, out.Get(), presize)) return failed();

    DWORD value = 0;
    // From this version on the hint has a length and a terminator, earlier it is a fixed 128
    // bytes. The limit is tested before the length sizes the buffer; the hint itself is not needed
    // here.
    if (version >= 0x10003000) {
        if (!readField(&value)) return failed();
        if (value >= 64) {
            fail(IDS_CRYPT_BAD_HEADER, CRYPT_ERROR_INVALID_HEADER);
            return failed();
        }
        std::vector<BYTE> skip(2 * value + 2);
        if (read(skip.data(), static_cast<DWORD>(skip.size())) != static_cast<int64_t>(skip.size()))
            return readError ? failed() : (cut(), failed());
    } else {
        BYTE skip[128];
        if (read(skip, 128) != 128) return readError ? failed() : (cut(), failed());
    }
    // Versions before 0x10004000 have no such field, and their keys count as 128 bits.
    DWORD keyBits = 128;
    if (version >= 0x10004000 && !readField(&keyBits)) return failed();

    ICryptData* cipher = nullptr;
    bool aes = false;
    if (version >= 0x10002000) {
        DWORD nameLength = 0;
        if (!readField(&nameLength)) return failed();
        if (nameLength > 255) {
            fail(IDS_CRYPT_BAD_HEADER, CRYPT_ERROR_INVALID_HEADER);
            return failed();
        }
        std::u16string name(nameLength + 1, u'\0');
        if (read(name.data(), 2 * (nameLength + 1)) != 2 * (nameLength + 1))
            return readError ? failed() : (cut(), failed());
        // The name has to be unmasked before its length is measured and compared. Files below this
        // version hold it unmasked.
        if (version >= 0x20000002) Mask(reinterpret_cast<BYTE*>(name.data()), 2 * (nameLength + 1));
        name.resize(WcsLen(name.c_str()));
        if (name == kAesAlgorithmName) {
            cipher = m_aes.get();
            aes = true;
        } else if (UseOlderCipher(name.c_str(), keyBits)) {
            cipher = m_older.get();
        } else {
            // UseOlderCipher has set the text already, so failed must not replace it.
            specific = true;
            return failed();
        }
    } else if (UseOlderCipher(nullptr, keyBits)) {
        cipher = m_older.get();
    }
    if (!cipher || (aes && !m_aes->IsKeyReady())) {
        fail(IDS_CRYPT_INIT_FAILED, 0);
        return failed();
    }

    if (aes || version < 0x10002000) {
        DWORD checkLength = 0;
        if (!readField(&checkLength)) return failed();
        if (checkLength > kMaxStored) {
            fail(IDS_CRYPT_BAD_HEADER, CRYPT_ERROR_INVALID_HEADER);
            return failed();
        }
        std::vector<BYTE> check(checkLength);
        if (read(check.data(), checkLength) != checkLength)
            return readError ? failed() : (cut(), failed());
        if (!cipher->BeginCrypt(0, &checkLength, check.data())) {
            // The cipher tells a wrong password from other failures by its text alone. The literal
            // has to stay equal to that text, or a wrong password would be reported as a bad
            // header.
            if (WcsCmp(cipher->GetErrorText(), u"Error password!") == 0)
                fail(IDS_CRYPT_BAD_PASSWORD, CRYPT_ERROR_WRONG_PASSWORD);
            else
                fail(IDS_CRYPT_BAD_HEADER, CRYPT_ERROR_INVALID_HEADER);
            return failed();
        }
    } else {
        BYTE check[16];
        if (read(check, 16) != 16) return readError ? failed() : (cut(), failed());
    }
    DWORD fileCompressed = 0;
    if (!readField(&fileCompressed)) return failed();
    // From here on a file that ends too soon counts as damaged data, no longer as something that
    // is not an encrypted file.
    inHeader = false;

    // From version 0x20000000 an AES file ends in its end block and code.
    const bool codeRequired = aes && version >= 0x20000000;
    if (!codeRequired)
        AppLogPrintf(u"%s: encrypted-file version %08X carries no authentication code; it cannot be checked for tampering.",
                     source, version);
    const bool passwordBlock = (version >= 0x20000003 || (!aes && version >= 0x10001002 && version <= 0x1FFFFFFF));
    bool first = true;
    bool ended = false;
    ULONGLONG reported = 0;
    // Reads a field where the data may end: 0 at the end, 1 read, -1 failure.
    auto edgeField = [&](DWORD* v) {
        BYTE b[4];
        // One to three bytes are neither a field nor a proper end, so they count as damage. A read
        // error returns -1 without a text, which keeps the system's code.
        const int64_t n = read(b, 4);
        if (n < 0) return -1;
        if (n == 0) return 0;
        if (n != 4) return fail(IDS_CRYPT_BAD_DATA, 0), -1;
        *v = U32(b);
        return 1;
    };
    // Every block but the last holds a full block of plain bytes, and the
    // blocks add up to the original size: a changed compressed flag, a
    // dropped block or a changed size field shows here.
    bool shortBlockSeen = false;
    auto layoutHolds = [&](DWORD plainBytes) {
        // An original size of 600000 has to arrive as 262144, 262144 and 75712 bytes; anything
        // after the short block is refused. The subtraction cannot wrap, since each block passes
        // this test before it is added to written.
        if (plainBytes == 0 || plainBytes > kBlockBytes || shortBlockSeen || plainBytes > original - written)
            return damaged();
        shortBlockSeen = plainBytes < kBlockBytes;
        return true;
    };
    for (;;) {
        // Fields that the file's version does not have keep these values: the marker counts as
        // right and the file-wide flag decides about compression.
        DWORD marker = kBlockMarker, checksum = 0, compressed = fileCompressed, length = 0, stored = 0;
        int r = 1;
        if (version >= 0x20000001) {
            r = edgeField(&marker);
            if (r == 1 && marker != kBlockMarker) {
                fail(IDS_CRYPT_BAD_HEADER, 0);
                return failed();
            }
        }
        if (r == 1 && version >= 0x10005000) r = edgeField(&checksum);
        if (r == 1 && version >= 0x10001001) r = edgeField(&compressed);
        if (r < 0) return failed();
        if (r == 0) break;   // the data ends here
        if (!readField(&length)) return failed();
        if (length == 0) {
            // The total is compared before the code is read, so missing blocks are reported as a
            // damaged layout.
            if (written != original) {
                damaged();
                return failed();
            }
            if (version >= 0x20000000) {
                DWORD codeLength = 0;
                if (!readField(&codeLength)) return failed();
                if (codeLength > kMaxStored || (codeRequired && codeLength != 10)) {
                    fail(IDS_CRYPT_BAD_DATA, 0);
                    return failed();
                }
                if (codeLength) {
                    BYTE* code = m_packed.data();
                    if (read(code, codeLength) != codeLength)
                        return readError ? failed() : (fail(IDS_CRYPT_BAD_DATA, 0), failed());
                    if (!cipher->EndCrypt(&codeLength, code)) {
                        fail(IDS_CRYPT_BAD_PASSWORD, 0);
                        return failed();
                    }
                }
            }
            ended = true;
            break;
        }
        if (!readField(&stored)) return failed();
        // The length has to be tested before the read, as m_plain holds no more than this plus the
        // alignment bytes.
        if (length > kMaxStored || stored > length) {
            fail(IDS_CRYPT_BAD_DATA, 0);
            return failed();
        }
        BYTE* data = CryptFileAlignedData(m_plain, 0);
        if (read(data, length) != length) return readError ? failed() : (fail(IDS_CRYPT_BAD_DATA, 0), failed());
        // The extra bytes stand between the first block's data and the next head, so they are
        // passed over before the loop goes on. Versions below 0x10009000 have them whatever the
        // block's length.
        if (first && passwordBlock && (version < 0x10009000 || length > 32)) {
            DWORD k = 0;
            if (!readField(&k)) return failed();
            k ^= kCryptPasswordBlockMask;
            // Seeking past the end of a file succeeds, so a length that leads beyond it has to be
            // caught by comparison.
            if (k > kMaxStored || position + k > info.size) {
                fail(IDS_CRYPT_BAD_DATA, 0);
                return failed();
            }
            if (!passOver(k)) return failed();
        }
        first = false;
        // With the older cipher the last block is the one that reaches the end of the file,
        // counted after the password block was passed over. An AES file has its end block instead.
        const BOOL final = !aes && position >= info.size;
        // The stream cipher a piece at a time, each piece summed while it is
        // in the first-level cache; the older cipher pads, so whole blocks.
        DWORD plainLength = length;
        DWORD sum = 0;
        bool deciphered = true;
        // For AES a block of 40000 bytes goes in pieces of 16384, 16384 and 7232. With the older
        // cipher the limit of 1 makes the loop run once, over the whole block.
        for (DWORD at = 0; deciphered && at < (aes ? length : 1); at += kCryptCipherPiece) {
            DWORD piece = aes ? std::min(kCryptCipherPiece, length - at) : length;
            deciphered = cipher->Decrypt(final, data + at, &piece);
            if (!aes) plainLength = piece;
            // Only stored bytes were summed by the writer, so padding behind them is left out.
            if (deciphered && at < stored) sum += BlockChecksum(data + at, std::min(piece, stored - at));
        }
        if (!deciphered || stored > plainLength) {
            fail(IDS_CRYPT_BAD_DATA, 0);
            return failed();
        }
        if (version >= 0x10005000 && sum != checksum) {
            fail(IDS_CRYPT_CHECKSUM, 0);
            return failed();
        }
        const BYTE* plain = data;
        DWORD plainBytes = stored;
        if (compressed) {
            // The output limit is one plain block, as the writer never packs more than that. An
            // empty result is turned down by layoutHolds below.
            const int32_t n = LzwDecode(&m_lzw, data, stored, m_packed.data(), kBlockBytes);
            if (n == kLzwDamaged) {
                damaged();
                return failed();
            }
            plain = m_packed.data();
            plainBytes = static_cast<DWORD>(n);
        }
        if (!layoutHolds(plainBytes)) return failed();
        if (!WriteAll(out.Get(), plain, plainBytes)) return failed();
        written += plainBytes;
        // Progress counts bytes of the encrypted file here, not plain ones.
        if (progress && position - reported > info.size / 100) {
            reported = position;
            const int answer = progress(info.size, position, 0, context);
            if ((answer == 1 || answer == 2) && position < info.size) {
                fail(IDS_CANCELED, 0);
                return failed();
            }
        }
        if (final) {
            ended = true;
            break;
        }
    }
    if (written != original) {   // blocks missing, or a changed size field
        damaged();
        return failed();
    }
    // Without this test a file cut exactly between its last block and its end block would pass,
    // because the sizes already agree.
    if (codeRequired && !ended) {   // cut before its end block
        fail(IDS_CRYPT_BAD_DATA, 0);
        return failed();
    }
    return finish();
}

int CCryptFile::ProbeCryptHeader(LPCWSTR path, ULONGLONG* originalSize, WCHAR* hint, BOOL quiet)
{
    DWORD error = 0;
    if (ReadCryptFileHeader(path, m_mode, originalSize, hint, &error)) return 1;
    if (!quiet) {
        // Number 0 means that opening or reading failed, and then the system's code is reported.
        // With quiet set the last error is left as the calls made it.
        if (error == IDS_CRYPT_BAD_HEADER)
            SetErrorText(IDS_CRYPT_BAD_HEADER);
        else
            Fail(GetLastError());
    }
    return 0;
}

int ReadCryptFileHeader(LPCWSTR path, int mode, ULONGLONG* originalSize, WCHAR* hint, DWORD* errorNumber)
{
    if (errorNumber) *errorNumber = 0;
    CFileHandle in(OpenSource(path));
    if (!in.Valid()) return 0;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(in.Get(), &size)) return 0;
    // First the size on disk; the parser replaces it by the original size, so a file that is no
    // encrypted one reports its own size.
    if (originalSize) *originalSize = static_cast<ULONGLONG>(size.QuadPart);
    // 158 bytes hold 30 of fixed fields and the longest hint, 63 characters and the terminator
    // (128 bytes).
    BYTE header[158] = {};
    const int64_t n = ReadUpTo(in.Get(), header, sizeof(header));
    if (n < 0) return 0;
    if (n == 0) {
        if (hint) hint[0] = 0;
        // An empty file has no signature to test, so its name decides. It then counts with size 0
        // and an empty hint, although ReadCryptFile refuses to unpack it.
        if (CCryptFileName::IsEncryptedName(path, mode)) return 1;
        if (errorNumber) *errorNumber = IDS_CRYPT_BAD_HEADER;
        return 0;
    }
    if (ParseCryptFileHeader(header, mode, static_cast<DWORD>(n), originalSize, hint)) return 1;
    if (errorNumber) *errorNumber = IDS_CRYPT_BAD_HEADER;
    return 0;
}

// Works on the n bytes given and leaves them unchanged. The hint buffer needs room for 64
// characters; either output may be null.
int ParseCryptFileHeader(const BYTE* header, int mode, DWORD n, ULONGLONG* originalSize, WCHAR* hint)
{
    if (!header || n < 30 || !MagicAccepted(header, mode)) return 0;
    const DWORD version = U32(header + 14);
    const DWORD hintLength = U32(header + 26);
    if (version >= 0x10003000) {
        // Testing the length first keeps the doubled value from wrapping. A hint of 5 characters
        // needs 42 bytes.
        if (hintLength >= 64 || n < 30 + 2 * hintLength + 2) return 0;
    } else if (n < 154) {
        return 0;
    }
    if (originalSize) *originalSize = (static_cast<ULONGLONG>(U32(header + 22)) << 32) | U32(header + 18);
    if (!hint) return 1;
    // In these versions the hint itself starts at offset 26, where later ones keep its length, so
    // 26 + 128 = 154 bytes are needed.
    if (version < 0x10003000) {
        std::memcpy(hint, header + 26, 128);
        hint[63] = 0;
        return 1;
    }
    BYTE text[128];
    std::memcpy(text, header + 30, 2 * hintLength + 2);
    if (version >= 0x20000002) Mask(text, 2 * hintLength + 2);
    std::memcpy(hint, text, 2 * hintLength + 2);
    // The terminator is set here regardless of what the file held in its place.
    hint[hintLength] = 0;
    return 1;
}
