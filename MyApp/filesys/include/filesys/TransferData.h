// The local end of one file transfer of a network back-end: it reads what
// it uploads from a transfer object and writes what it downloads into one,
// and asks it for positions, sizes and hashes (MD5 or CRC-32, computed as
// the data passes). In verify mode incoming data is compared with the
// local file instead of written.
#pragma once

#include <cstdint>

#include "foundation/Digests.h"
#include "platform/wintypes.h"

// Hash kinds.
constexpr int TRANSFER_HASH_NONE = 0;
constexpr int TRANSFER_HASH_MD5 = 1;
constexpr int TRANSFER_HASH_CRC32 = 2;

// Open modes of a whole-file object.
constexpr int TRANSFER_OPEN_READ = 1;   // source of an upload
constexpr int TRANSFER_OPEN_WRITE = 2;   // receives a download (create or truncate)
constexpr int TRANSFER_OPEN_CONTINUE = 3;   // continues a download
constexpr int TRANSFER_OPEN_VERIFY = 4;   // compares downloaded data with the file

// Status of Write in verify mode.
constexpr int TRANSFER_COMPARE_FAILED = 0;
constexpr int TRANSFER_COMPARE_EQUAL = 1;
constexpr int TRANSFER_COMPARE_ENDED = 2;   // the local file ended
constexpr int TRANSFER_COMPARE_DIFFERS = 3;

class ITransferData {
public:
    virtual ~ITransferData() = default;
    virtual LONG AddRef();
    virtual LONG Release();   // destroys the object when the count was 1
    // Status 0 is a failure (the last error says why).
    virtual int Write(const void* data, DWORD length, DWORD* written) = 0;
    virtual int Read(void* buffer, DWORD length, DWORD* read) = 0;
    // 1 while below the end, 2 when the end is reached.
    virtual int AdvancePosition(const void* data, DWORD length) = 0;
    virtual void FinishHash() = 0;
    // Method 0 from the start, 1 from the current position, 2 from the end;
    // the new position or -1.
    virtual int64_t Seek(int64_t offset, int method) = 0;
    virtual uint64_t GetPosition() = 0;
    virtual uint64_t GetFileSize() = 0;
    virtual void SetExpectedSize(int64_t size, int fixed) = 0;
    virtual int64_t GetExpectedSize(int* fixed) = 0;
    virtual uint64_t GetTotalSize() = 0;
    virtual int GetProgress(uint64_t* start, uint64_t* position, uint64_t* end, uint64_t* done) = 0;
    virtual int NextSlice(int flag) = 0;   // 1 another slice taken, 0 none left
    virtual int Close() = 0;

protected:
    ITransferData() = default;
    ITransferData(const ITransferData&) = delete;
    ITransferData& operator=(const ITransferData&) = delete;

private:
    volatile LONG m_refCount = 1;
};

// A whole file.
class CTransferFile : public ITransferData {
public:
    CTransferFile() = default;
    ~CTransferFile() override;

    // Closes what was open; false when no handle was obtained (or, in
    // verify mode, no compare buffer).
    bool Open(const WCHAR* path, int mode, int hashKind);

    int Write(const void* data, DWORD length, DWORD* written) override;
    int Read(void* buffer, DWORD length, DWORD* read) override;
    int AdvancePosition(const void* data, DWORD length) override;
    void FinishHash() override;
    // With a hash set, the hash is rebuilt from the file's start up to the
    // new position, so a resumed transfer ends with the whole file's hash.
    int64_t Seek(int64_t offset, int method) override;
    uint64_t GetPosition() override;
    uint64_t GetFileSize() override;
    void SetExpectedSize(int64_t size, int fixed) override;
    int64_t GetExpectedSize(int* fixed) override;
    uint64_t GetTotalSize() override;
    int GetProgress(uint64_t* start, uint64_t* position, uint64_t* end, uint64_t* done) override;
    int NextSlice(int flag) override;
    int Close() override;

    virtual void SetTotalSize(uint64_t size);
    // Kind -1: the object's own. MD5 gives 16 bytes, CRC-32 a uint32. The
    // finished hash for the whole transfer, else computed from the file
    // over [start, end). 0 for kind 0 or on failure.
    virtual int GetHash(int kind, void* digest, const uint64_t* start, const uint64_t* end);

protected:
    void ResetHash();
    void FeedHash(const void* data, DWORD length);
    int Compare(const BYTE* data, DWORD length);

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    WCHAR* m_path = nullptr;
    int64_t m_expectedSize = -1;
    uint64_t m_end = 0;
    uint64_t m_done = 0;
    uint64_t m_position = 0;
    uint64_t m_handlePosition = 0;
    int32_t m_sizeFixed = 1;
    int32_t m_hashKind = TRANSFER_HASH_NONE;
    int32_t m_hashFinished = 0;
    uint8_t m_md5Digest[16] = {};
    uint32_t m_crc32 = 0;
    Md5Context m_md5{};
    uint32_t m_runningCrc = 0xFFFFFFFFu;
    int32_t m_verify = 0;
    BYTE* m_compare = nullptr;
};

// A whole file whose line ends are converted for ASCII-mode transfers:
// modes 1, 3 and 4 work on a converted temporary copy beside the file,
// which Close removes; mode 2 writes the path itself.
class CTransferFileAscii final : public CTransferFile {
public:
    CTransferFileAscii() = default;
    ~CTransferFileAscii() override;

    bool Open(const WCHAR* path, int mode, int hashKind);
    int Close() override;

private:
    WCHAR* m_tempPath = nullptr;
    WCHAR* m_originalPath = nullptr;
    int32_t m_openMode = 0;
};

// In place: CR LF and a lone CR become LF; *length becomes the new length.
void ConvertLineEnds(BYTE* buffer, DWORD* length);
// The source (created empty when missing) with ConvertLineEnds applied,
// into target. A CR that ends one 4096-byte block and the LF that begins
// the next make one line end.
bool AsciiConvertFile(const WCHAR* source, const WCHAR* target);
