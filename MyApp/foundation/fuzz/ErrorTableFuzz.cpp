// Error tables are read back from task logs on disk. Any stream either
// loads or is refused; a table that loaded saves and loads again with the
// same texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/CErrorMessage.h"

namespace {

std::vector<uint8_t> Save(CErrorMessage* table)
{
    IStream* stream = SHCreateMemStream(nullptr, 0);
    std::vector<uint8_t> bytes;
    if (table->Serialize(stream, TRUE, TRUE) == S_OK) {
        ULARGE_INTEGER end{};
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_END, &end);
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        bytes.resize(static_cast<size_t>(end.QuadPart));
        ULONG read = 0;
        stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    }
    stream->Release();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The first byte chooses wide or ANSI texts.
    const BOOL wide = data[0] & 1;
    CErrorMessage* table = NewErrorMessage();
    IStream* stream = SHCreateMemStream(data + 1, static_cast<UINT>(size - 1));
    const HRESULT hr = table->Serialize(stream, FALSE, wide);
    stream->Release();
    if (hr == S_OK) {
        const std::vector<uint8_t> saved = Save(table);
        CErrorMessage* again = NewErrorMessage();
        IStream* back = SHCreateMemStream(saved.data(), static_cast<UINT>(saved.size()));
        if (again->Serialize(back, FALSE, TRUE) != S_OK) std::abort();
        back->Release();
        for (DWORD n = 1001; n < 1101; ++n) {
            const DWORD code = 0x84D30000u | n;
            if (table->GetText(code) != again->GetText(code)) std::abort();
        }
        again->Release();
        table->AddText(u"a text added after the load");
    }
    table->Release();
    return 0;
}
