// The reply splitter over arbitrary server bytes, with the line checks the
// reader relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ftp/FtpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    nsFTP::tagFTP_REPLY_BATCH batch;
    nsFTP::SplitReplyBatch(reinterpret_cast<const char*>(data), size, batch);
    size_t total = 0;
    for (const std::string& line : batch.lines) {
        if (line.empty() || line.find("\r\n") != std::string::npos) std::abort();
        total += line.size();
    }
    if (total > size) std::abort();
    if (!batch.codeLine.empty() && batch.codeLine.size() < 4) std::abort();
    if (batch.lines.empty() != (batch.state == nsFTP::REPLY_STATE_NONE)) std::abort();
    return 0;
}
