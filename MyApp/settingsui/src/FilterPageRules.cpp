#include "settingsui/FilterPageRules.h"

#include <cstdlib>
#include <cstring>

#include "foundation/SafeText.h"
#include "settingsui/MyPropertyPage.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "13-settingsui.h"

namespace {

// A shell-mode record that only encrypts: no time or size filter.
bool FilterShellEncryptOnly(const tagSYNC_ITEM& t)
{
    return t.bShellTask && t.Encryption.dwEncryptOpt == ENCRYPT_IN_PLACE;
}

// The number a text starts with, as far as it reads (0 when none).
long FilterLeadingNumber(const std::u16string& text, size_t from = 0)
{
    long n = 0;
    size_t i = from;
    while (i < text.size() && text[i] == u' ') ++i;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        n = n * 10 + (text[i] - u'0');
        if (n > 0xFFFFFF) break;
    }
    return n;
}

std::u16string FilterTrim(const std::u16string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
    return s.substr(b, e - b);
}

void FilterLargeStep(tagSYNC_ITEM& t, tagFILTER_FORM& f, int& result)
{
    tagSYNC_FILTER& s = t.Filter;
    if (!f.largeFiles) {
        s.bNoCopyLargeFileAtDaytime = 0;
        s.dwLargeFileSizeMB = 0;
        return;
    }
    s.bNoCopyLargeFileAtDaytime = f.onlyDaytime ? 1 : 2;
    const long long mb = PageUnsignedNumber(f.largeSize);
    if (mb <= 0) {
        s.dwLargeFileSizeMB = 1;
        f.largeSize = u"1";
        f.focus = IDC_FILTER_LARGE_SIZE;
        result = 0;
        return;
    }
    s.dwLargeFileSizeMB = static_cast<uint32_t>(mb > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : mb);
}

}   // namespace

bool TypesHaveAllFiles(const WCHAR* types)
{
    WCHAR list[kFilterTypesMax] = {};
    SplitLabeledPath(types ? types : u"", nullptr, list);
    const std::u16string s = list;
    const size_t at = s.find(u"*.*");
    if (at == std::u16string::npos) return false;
    if (at != 0 && s[at - 1] != u';') return false;
    return at + 3 == s.size() || s[at + 3] == u';';
}

std::u16string NormaliseTypesText(const std::u16string& text)
{
    const size_t bar = text.find(u'|');
    if (bar == std::u16string::npos) return FilterTrim(text);
    const std::u16string label = FilterTrim(text.substr(0, bar));
    const std::u16string types = FilterTrim(text.substr(bar + 1));
    if (label.empty()) return types;
    return label + u"|" + types;
}

int CTooltipListText::SetFromList(const WCHAR* list, WCHAR separator)
{
    if (!list) return 0;
    std::u16string out;
    for (const WCHAR* p = list; *p; ++p) {
        out.push_back(*p);
        if (*p == separator) out.push_back(u' ');
    }
    auto* text = static_cast<WCHAR*>(std::malloc((out.size() + 1) * sizeof(WCHAR)));
    if (!text) return 0;
    std::memcpy(text, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
    Free();
    m_text = text;
    return 1;
}

void CTooltipListText::Free()
{
    std::free(m_text);
    m_text = nullptr;
}

void ParsePastPeriod(const std::u16string& text, uint16_t& days, uint16_t& minutes)
{
    const size_t dash = text.find(u'-');
    const long d = FilterLeadingNumber(text.substr(0, dash));
    const long m = dash == std::u16string::npos ? 0 : FilterLeadingNumber(text, dash + 1);
    days = static_cast<uint16_t>(d > 0xFFFF ? 0xFFFF : d);
    minutes = static_cast<uint16_t>(m > 0xFFFF ? 0xFFFF : m);
}

std::u16string PastPeriodText(uint16_t days, uint16_t minutes)
{
    std::u16string s = PageNumberText(days);
    if (minutes) s += u"-" + PageNumberText(minutes);
    return s;
}

bool StorePastPeriod(const std::u16string& text, tagSYNC_ITEM& t)
{
    uint16_t d = 0, m = 0;
    ParsePastPeriod(text.substr(0, 31), d, m);
    if (!d && !m) return false;
    t.Filter.wPastDays = d;
    t.Filter.wPastMins = m;
    return true;
}

void FilterPageActivated(tagSYNC_ITEM& t)
{
    if (t.General.iDirection == DIRECTION_BOTH) t.Filter.bOnlyScanSourceFolder = 0;
}

tagFILTER_FORM LoadFilterSection(tagSYNC_ITEM& t, bool timeControls)
{
    tagSYNC_FILTER& s = t.Filter;
    tagFILTER_FORM f;
    f.timeControls = timeControls;
    if (!FilterShellEncryptOnly(t)) {
        const DWORD kinds = t.General.Side1.dwFileSys | t.General.Side2.dwFileSys;
        if (kinds & SIDE_OUTLOOK) {
            SafeCopyW(s.szTypes, u"*.msg", kFilterTypesMax);
            s.bExclude = 0;
            f.typesEnabled = false;
        } else if (kinds & SIDE_WINDOWS_MAIL) {
            SafeCopyW(s.szTypes, u"*.eml", kFilterTypesMax);
            s.bExclude = 0;
            f.typesEnabled = false;
        }
    }
    f.types = s.szTypes;
    f.excludeEnabled = f.typesEnabled && !TypesHaveAllFiles(s.szTypes);
    f.exclude = f.excludeEnabled && s.bExclude != 0;
    f.includeDir = s.bIncludeDir != 0;
    if (FilterShellEncryptOnly(t)) return f;

    if (timeControls) {
        f.timeRange = s.bDesignatedTimeRange != 0;
        if (s.iTimeType > TIMEFILTER_ASK) s.iTimeType = TIMEFILTER_ASK;
        f.timeType = static_cast<int>(s.iTimeType);
        if (f.timeRange && f.timeType == 1) f.past = PastPeriodText(s.wPastDays, s.wPastMins);
        f.radiosEnabled = f.timeRange;
        if (t.General.iDirection == DIRECTION_BOTH || !t.Backup.bBackup) s.bBackupNoChanged = 0;
        f.pastEnabled = f.timeRange && f.timeType == 1;
        f.filterFolderEnabled = f.timeRange;
        f.filterFolder = s.bFilterFolder != 0;
        f.ignoreChanging = s.iIgnoreChangedInSeconds != 0;
        f.changingEnabled = f.ignoreChanging;
        f.changingSeconds = PageNumberText(s.iIgnoreChangedInSeconds);
        f.largeFiles = s.bNoCopyLargeFileAtDaytime != 0;
        f.onlyDaytime = s.bNoCopyLargeFileAtDaytime == 1;
        f.largeEnabled = f.largeFiles;
        if (f.largeFiles) f.largeSize = PageNumberText(s.dwLargeFileSizeMB);
    }
    f.ignoreDst = s.bIgnoreDstDifference != 0;
    f.onlyScanSourceEnabled = t.General.iDirection != DIRECTION_BOTH && !s.bIgnoreDstDifference;
    f.onlyScanSource = f.onlyScanSourceEnabled && s.bOnlyScanSourceFolder != 0;
    return f;
}

std::u16string FilterTypesChanged(tagFILTER_FORM& f)
{
    f.types = NormaliseTypesText(f.types);
    f.excludeEnabled = f.typesEnabled && !TypesHaveAllFiles(f.types.c_str());
    if (!f.excludeEnabled) f.exclude = false;
    CTooltipListText tip;
    tip.SetFromList(f.types.c_str(), u';');
    return tip.Text() ? tip.Text() : u"";
}

void FilterTimeRangeClicked(tagFILTER_FORM& f)
{
    f.radiosEnabled = f.timeRange;
    f.pastEnabled = f.timeRange && f.timeType == 1;
    f.filterFolderEnabled = f.timeRange;
}

void FilterTimeTypeClicked(tagFILTER_FORM& f, int timeType)
{
    f.timeType = timeType;
    f.filterFolderEnabled = true;
    f.pastEnabled = timeType == 1;
    if (timeType == 1) {
        uint16_t d = 0, m = 0;
        ParsePastPeriod(f.past, d, m);
        if (!d && !m) f.past = u"7";
    }
}

void FilterChangingClicked(tagFILTER_FORM& f)
{
    f.changingEnabled = f.ignoreChanging;
    if (!f.ignoreChanging) f.changingSeconds = u"0";
    else if (PageUnsignedNumber(f.changingSeconds) <= 0) f.changingSeconds = u"30";
}

void FilterLargeFilesClicked(tagFILTER_FORM& f)
{
    f.largeEnabled = f.largeFiles;
    if (!f.largeFiles) f.onlyDaytime = false;
    else if (PageUnsignedNumber(f.largeSize) <= 0) f.largeSize = u"20";
}

void FilterDstClicked(const tagSYNC_ITEM& t, tagFILTER_FORM& f)
{
    f.onlyScanSourceEnabled = t.General.iDirection != DIRECTION_BOTH && !f.ignoreDst;
    f.onlyScanSource = f.onlyScanSourceEnabled && t.Filter.bOnlyScanSourceFolder != 0;
}

int SaveFilterSection(tagSYNC_ITEM& t, tagFILTER_FORM& f)
{
    tagSYNC_FILTER& s = t.Filter;
    f.focus = 0;
    const std::u16string types = f.types.substr(0, kFilterTypesMax - 1);
    if (types.empty()) {
        f.focus = IDC_FILTER_TYPES;
        return 0;
    }
    SafeCopyW(s.szTypes, types.c_str(), kFilterTypesMax);
    s.bIncludeDir = f.includeDir ? 1 : 0;
    // A box the all-files rule disabled is cleared, whatever was typed.
    s.bExclude = f.exclude && f.typesEnabled && !TypesHaveAllFiles(s.szTypes) ? 1 : 0;
    if (FilterShellEncryptOnly(t)) {
        s.bDesignatedTimeRange = 0;
        s.iTimeType = 0;
        s.bIgnoreDstDifference = 0;
        s.bOnlyScanSourceFolder = 0;
        s.iIgnoreChangedInSeconds = 0;
        s.bNoCopyLargeFileAtDaytime = 0;
        s.dwLargeFileSizeMB = 0;
        return 1;
    }
    s.bIgnoreDstDifference = f.ignoreDst ? 1 : 0;
    s.bOnlyScanSourceFolder = f.onlyScanSource && t.General.iDirection != DIRECTION_BOTH ? 1 : 0;
    int result = 1;
    FilterLargeStep(t, f, result);
    if (!result) return 0;

    if (!f.timeControls) {
        s.bDesignatedTimeRange = 0;
    } else {
        s.bDesignatedTimeRange = f.timeRange ? 1 : 0;
        s.iTimeType = static_cast<uint32_t>(f.timeType < 0 || f.timeType > 2 ? 0 : f.timeType);
        if (s.bDesignatedTimeRange) {
            if (s.iTimeType == TIMEFILTER_PAST && !StorePastPeriod(f.past, t)) {
                f.focus = IDC_FILTER_PAST;
                return 0;
            }
            s.bFilterFolder = f.filterFolder ? 1 : 0;
            s.ftFrom = s.ftTo = FILETIME{};
            if (s.bBackupNoChanged) {
                t.Backup.bBackup = 1;
                t.Backup.dwSubFolderMode = SUBFOLDER_TIME_RANGE;
            } else if (t.Backup.dwSubFolderMode == SUBFOLDER_TIME_RANGE) {
                t.Backup.dwSubFolderMode = SUBFOLDER_PER_DAY;
            }
        } else {
            s.bBackupNoChanged = 0;
        }
        if (f.ignoreChanging) {
            long long seconds = PageUnsignedNumber(f.changingSeconds);
            if (seconds < 0) seconds = 0;
            if (seconds > kFilterChangeDelayMax) {
                f.changingSeconds = PageNumberText(kFilterChangeDelayMax);
                f.focus = IDC_FILTER_CHANGING_SECONDS;
                return 0;
            }
            s.iIgnoreChangedInSeconds = static_cast<int32_t>(seconds);
        } else {
            s.iIgnoreChangedInSeconds = 0;
        }
    }
    FilterLargeStep(t, f, result);
    return result;
}
