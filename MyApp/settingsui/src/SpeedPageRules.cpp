#include "settingsui/SpeedPageRules.h"

#include "settingsui/MyPropertyPage.h"
#include "tasks/SyncItem.h"

int32_t PageSignedNumber(const std::u16string& text)
{
    if (text.empty()) return 0;
    const bool negative = text[0] == u'-';
    const long long n = PageUnsignedNumber(negative ? text.substr(1) : text);
    if (n < 0) return 0;
    return static_cast<int32_t>(negative ? -n : n);
}

tagSPEED_FORM LoadSpeedSection(const tagSYNC_ITEM& t)
{
    const tagSYNC_BANDWIDTHLIMIT& b = t.BandwidthLimit;
    tagSPEED_FORM f;
    f.limit = b.bLimitSpeed != 0;
    f.upload = PageNumberText(b.lMaxKbLimit0);
    f.download = PageNumberText(b.lMaxKbLimit1);
    f.enabled = f.limit;
    return f;
}

int32_t TypedSpeedLimit(std::u16string& text)
{
    const int32_t n = PageSignedNumber(text);
    if (n >= -1) return n;
    text = u"-1";
    return -1;
}

void SwitchSpeedLimit(tagSYNC_ITEM& t, tagSPEED_FORM& f, bool on)
{
    t.BandwidthLimit.bLimitSpeed = on ? 1 : 0;
    f.limit = on;
    f.enabled = on;
    if (on && PageSignedNumber(f.upload) <= 0 && PageSignedNumber(f.download) <= 0) {
        f.upload = u"256";
        f.download = u"1024";
    }
}

int SaveSpeedSection(tagSYNC_ITEM& t, tagSPEED_FORM& f, int* focus)
{
    tagSYNC_BANDWIDTHLIMIT& b = t.BandwidthLimit;
    b.bLimitSpeed = f.limit ? 1 : 0;
    const auto refuse = [&](std::u16string& text, int which) {
        text = u"-1";
        if (focus) *focus = which;
        return 0;
    };
    b.lMaxKbLimit1 = PageSignedNumber(f.download);
    if (b.lMaxKbLimit1 < -1) return refuse(f.download, SPEED_DOWNLOAD);
    b.lMaxKbLimit0 = PageSignedNumber(f.upload);
    if (b.lMaxKbLimit0 < -1) return refuse(f.upload, SPEED_UPLOAD);
    return 1;
}
