// libFuzzer target of the Windows Mail store's readers of outside data.
// The first byte chooses: even, the index file (refused, or written back
// to a form that parses to itself); odd, a message's header block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "WinMailStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        tvxwinmail::Index index;
        if (!tvxwinmail::ParseIndex(text, index)) return 0;
        const std::string once = tvxwinmail::FormatIndex(index);
        tvxwinmail::Index again;
        if (!tvxwinmail::ParseIndex(once, again) || tvxwinmail::FormatIndex(again) != once) std::abort();
        return 0;
    }
    tvxwinmail::MailHeaders headers;
    tvxwinmail::ParseMailHeaders(text.data(), text.size(), headers);
    if (headers.subject.find('\0') != std::string::npos) std::abort();
    tvxwinmail::NormalSubject(headers.subject);
    return 0;
}
