/*
 * Presents a text file to the transfer with its line ends turned into single LF bytes. For
 * reading, continuing and verifying, Open claims a fresh temporary name, converts the file into it
 * and lets CTransferFile work on that copy, so sizes, offsets and hashes are those of the
 * converted text. Other modes go straight to CTransferFile. The object owns the copy, and Close
 * deletes it.
 */
#include "filesys/TransferData.h"

#include <cstdlib>
#include <string>

#include "foundation/FileUtils.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/sync.h"
#include "platform/system.h"

namespace {
constexpr DWORD kConvertBlock = 4096;

// A fresh name beside path, created empty so that no other transfer takes it.
bool MakeTempCopyName(const WCHAR* path, std::u16string& out)
{
    // Shared by the whole process and raised atomically, so two threads do not get the same
    // number; the process id in the name keeps processes apart.
    static volatile LONG counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const LONG n = InterlockedIncrement(&counter);
        std::string suffix = ".~asc" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n);
        out = std::u16string(path) + std::u16string(suffix.begin(), suffix.end());
        // CREATE_NEW tests and claims the name in one step: it fails if the file is already there.
        HANDLE h = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return true;
        }
        // Only a taken name is worth another number; an error such as a missing folder would come
        // back on every attempt.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}
} // namespace

// Works in place, which is possible because out never passes i. CR LF and a lone CR both become
// LF, and a lone LF stays: "a", CR, LF, "b", CR, "c" shrinks from 6 bytes to 5.
void ConvertLineEnds(BYTE* buffer, DWORD* length)
{
    DWORD out = 0;
    for (DWORD i = 0; i < *length; ++i) {
        if (buffer[i] == '\r') {
            buffer[out++] = '\n';
            if (i + 1 < *length && buffer[i + 1] == '\n') ++i;
            continue;
        }
        buffer[out++] = buffer[i];
    }
    *length = out;
}

bool AsciiConvertFile(const WCHAR* source, const WCHAR* target)
{
    HANDLE in = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        in = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    HANDLE out = CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        CloseHandle(in);
        return false;
    }
    BYTE* buffer = static_cast<BYTE*>(std::malloc(kConvertBlock));
    bool ok = buffer != nullptr;
    // A CR LF split by the block boundary is one line end, not two.
    bool lastWasCr = false;
    while (ok) {
        DWORD got = 0;
        ok = ReadFile(in, buffer, kConvertBlock, &got, nullptr) != FALSE;
        if (!ok || got == 0) break;
        const bool full = got == kConvertBlock;
        BYTE* start = buffer;
        DWORD length = got;
        // Noted before the conversion, which overwrites the CR with LF.
        const bool endsWithCr = buffer[got - 1] == '\r';
        // The CR before this LF was already written as a line end by the previous block. If the LF
        // was the block's only byte, length becomes 0 and the write is skipped.
        if (lastWasCr && buffer[0] == '\n') ++start, --length;
        lastWasCr = endsWithCr;
        ConvertLineEnds(start, &length);
        DWORD written = 0;
        ok = length == 0 || (WriteFile(out, start, length, &written, nullptr) && written == length);
        // A short block is taken as the end of the file.
        if (!full) break;
    }
    std::free(buffer);
    CloseHandle(out);
    CloseHandle(in);
    return ok;
}

CTransferFileAscii::~CTransferFileAscii()
{
    CTransferFileAscii::Close();
    std::free(m_originalPath);
}

bool CTransferFileAscii::Open(const WCHAR* path, int mode, int hashKind)
{
    m_openMode = mode;
    if (mode != TRANSFER_OPEN_READ && mode != TRANSFER_OPEN_CONTINUE && mode != TRANSFER_OPEN_VERIFY)
        return CTransferFile::Open(path, mode, hashKind);
    Close();
    std::u16string temp;
    if (!MakeTempCopyName(path, temp)) return false;
    AssignStringDupW(&m_tempPath, temp.c_str());
    AssignStringDupW(&m_originalPath, path);
    // The conversion overwrites the empty file that was holding the name. On failure Close removes
    // the copy again.
    if (!m_tempPath || !AsciiConvertFile(path, m_tempPath)) {
        Close();
        return false;
    }
    return CTransferFile::Open(m_tempPath, mode, hashKind);
}

int CTransferFileAscii::Close()
{
    // The handle goes first: it was opened without delete sharing, so Windows would refuse to
    // delete the copy.
    CTransferFile::Close();
    if (m_tempPath) {
        DeleteFileW(m_tempPath);
        std::free(m_tempPath);
        m_tempPath = nullptr;
    }
    return 1;
}
