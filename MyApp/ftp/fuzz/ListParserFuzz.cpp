// The listing reader over arbitrary server bytes: every line of the input
// through the LIST dispatcher (automatic code page, so the UTF-8 detection
// runs too) and through the MLSD reader, with the record checks callers
// rely on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ftp/FtpListParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    nsFTP::CFtpListResult list(0);
    SYSTEMTIME now{};
    now.wYear = 2024, now.wMonth = 3, now.wDay = 1, now.wHour = 12;
    list.SetNow(now);
    nsFTP::tagFTP_LIST_ENTRY record;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        if (list.ParseLine(line.c_str(), static_cast<int>(line.size()), record)) {
            if (record.name.empty()) { fprintf(stderr, "EMPTY NAME %s\n", line.c_str()); std::abort(); }
            if (list.RememberedFormat() < 1 || list.RememberedFormat() > 9) std::abort();
        }
        if (list.ParseMlsdLine(line.c_str(), record)) {
            if (!record.hasDate || record.kind < 0 || record.kind > 3) { fprintf(stderr, "MLSD %s\n", line.c_str()); std::abort(); }
        }
    }
    if (nsFTP::ClassifyUtf8(data, static_cast<uint32_t>(size)) > 2) std::abort();
    return 0;
}
