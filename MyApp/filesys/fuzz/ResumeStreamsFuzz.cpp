// libFuzzer target of the resume streams of the shared-file manager: the
// header stream, the per-file records and the table of resumable stages,
// read from a compound file. Input: up to four parts, each a u16 length
// and its bytes: "VYK_Resume", "File1", "File2" and "VYK_TmpResume".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzFolder.h"
#include "filesys/SharedReadWriteFile.h"
#include "platform/codepage.h"
#include "platform/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 18)) return 0;
    FuzzClearFolder();
    const std::u16string path = WideFromUtf8(FuzzPath("resume"));
    IStorage* root = nullptr;
    if (StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root) != S_OK)
        std::abort();
    const char16_t* const names[] = {u"VYK_Resume", u"File1", u"File2", u"VYK_TmpResume"};
    size_t at = 0;
    for (const char16_t* name : names) {
        if (at + 2 > size) break;
        size_t n = data[at] | data[at + 1] << 8;
        at += 2;
        if (n > size - at) n = size - at;
        IStream* s = nullptr;
        if (root->CreateStream(name, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s) != S_OK) std::abort();
        ULONG written = 0;
        if (n && (s->Write(data + at, static_cast<ULONG>(n), &written) != S_OK || written != n)) std::abort();
        s->Release();
        at += n;
    }
    if (root->Commit(STGC_DEFAULT) != S_OK) std::abort();
    root->Release();

    if (StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root) != S_OK)
        std::abort();
    CSharedReadWriteFileMngr manager;
    manager.LoadResumeState(root);
    manager.LoadTempResumeTable(root);
    manager.CloseAll();
    root->Release();
    return 0;
}
