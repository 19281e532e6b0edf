#include "foundation/DateMacros.h"

#include <cstring>
#include <string>

#include "foundation/Calendar.h"
#include "platform/time.h"
#include "platform/wstr.h"

namespace {

constexpr LCID kEnglishUnitedStates = 0x0409;

enum class Macro { None, DateEnglish, DateUser, TimeEnglish, TimeUser };

Macro KeywordAt(const WCHAR* p)
{
    if (WcsNCmp(p, u"date:", 5) == 0) return Macro::DateEnglish;
    if (WcsNICmp(p, u"DATE:", 5) == 0) return Macro::DateUser;
    if (WcsNCmp(p, u"time:", 5) == 0) return Macro::TimeEnglish;
    if (WcsNICmp(p, u"TIME:", 5) == 0) return Macro::TimeUser;
    return Macro::None;
}

// Cuts a trailing day offset ("-N" or "- N") off the picture.
int CutOffset(std::u16string& picture)
{
    const size_t dash = picture.rfind(u'-');
    if (dash == std::u16string::npos) return 0;
    size_t digit = dash + 1;
    if (digit < picture.size() && picture[digit] == u' ') ++digit;
    if (digit >= picture.size() || picture[digit] < u'0' || picture[digit] > u'9') return 0;
    int days = 0;
    for (size_t i = digit; i < picture.size() && picture[i] >= u'0' && picture[i] <= u'9' && days < 1000000; ++i)
        days = days * 10 + (picture[i] - u'0');
    picture.resize(dash);
    return days;
}

std::u16string Format(Macro kind, const std::u16string& picture, const SYSTEMTIME& t)
{
    WCHAR value[256];
    int n = 0;
    const LCID locale = kind == Macro::DateEnglish || kind == Macro::TimeEnglish ? kEnglishUnitedStates : LOCALE_USER_DEFAULT;
    if (kind == Macro::DateEnglish || kind == Macro::DateUser) {
        DWORD flags = 0;
        if (WcsICmp(picture.c_str(), u"Short") == 0) flags = DATE_SHORTDATE;
        else if (WcsICmp(picture.c_str(), u"Long") == 0) flags = DATE_LONGDATE;
        n = GetDateFormatW(locale, flags, &t, flags ? nullptr : picture.c_str(), value, 256);
    } else {
        n = GetTimeFormatW(locale, TIME_FORCE24HOURFORMAT, &t, picture.c_str(), value, 256);
    }
    return n > 0 ? std::u16string(value) : std::u16string();
}

} // namespace

int ExpandDateMacros(const WCHAR* text, WCHAR* out, int* length, const SYSTEMTIME* time)
{
    const int size = length ? *length : 0;
    if (out && size > 0) out[0] = 0;
    if (!length) return 0;
    std::u16string result;
    int status = 0;
    bool haveTime = false;
    SYSTEMTIME now{};
    try {
        const WCHAR* pos = text ? text : u"";
        for (;;) {
            const WCHAR* lt = WcsChr(pos, u'<');
            if (!lt) {
                result += pos;
                break;
            }
            const Macro kind = KeywordAt(lt + 1);
            const WCHAR* searchFrom = kind == Macro::None ? lt + 1 : lt + 6;
            const WCHAR* gt = WcsChr(searchFrom, u'>');
            if (!gt) {
                result += pos;
                if (kind != Macro::None) status = -1;
                break;
            }
            if (kind == Macro::None) {
                result.append(pos, gt + 1);
                pos = gt + 1;
                continue;
            }
            if (gt - searchFrom >= kDateMacroPictureLimit) {
                *length = 0;
                return -2;
            }
            std::u16string picture(searchFrom, gt);
            const int days = CutOffset(picture);
            if (!haveTime) {
                if (time) now = *time;
                else GetLocalTime(&now);
                haveTime = true;
            }
            SYSTEMTIME t = now;
            if (days && (kind == Macro::DateEnglish || kind == Macro::DateUser)) {
                DateToSystemTime(SystemTimeToDate(now) - days, &t);
                t.wMilliseconds = now.wMilliseconds;
            }
            result.append(pos, lt);
            result += Format(kind, picture, t);
            pos = gt + 1;
            status = 1;
        }
    } catch (...) {
        *length = 0;
        return -2;
    }
    *length = static_cast<int>(result.size());
    if (out && size > 0) {
        const size_t n = result.size() < static_cast<size_t>(size) ? result.size() : static_cast<size_t>(size) - 1;
        std::memcpy(out, result.data(), n * sizeof(WCHAR));
        out[n] = 0;
        if (static_cast<size_t>(size) <= result.size()) return -3;
    }
    return status;
}
