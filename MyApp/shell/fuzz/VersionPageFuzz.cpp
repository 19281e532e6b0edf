// libFuzzer target of the version page from a web server: the page's meta
// rules, the version number and the window size read from any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/HtmlParser.h"
#include "platform/codepage.h"
#include "shell/AutoUpdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CHtmlParser page;
    if (page.ParseData(data, 65001, static_cast<long long>(size))) {
        CAutoUpdate update(1, u"http://127.0.0.1/kestranever.htm", 0, nullptr, nullptr);
        ApplyVersionPage(&update, page);
        if (update.width < 100 || update.width > 2560 || update.height < 100 || update.height > 1440) std::abort();
    }
    // The value parsers straight on the bytes as text.
    const std::u16string text = WideFromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    uint32_t version = 0;
    ParseVersionNumber(text.c_str(), &version);
    CAutoUpdate sized(1, u"", 0, nullptr, nullptr);
    ParseWindowSize(&sized, text.c_str());
    IsPromotionActive(&sized, text.c_str(), 1);
    return 0;
}
