// What an FTP server can do, learnt once per server and user: the FEAT
// reply, then a test page uploaded into the task's root folder, listed,
// its time set by each method and read back. The results go into the
// "FTP:" section of the feature cache, so that later runs within 7 days
// only send FEAT.
#include <cstdlib>
#include <cstring>

#include "foundation/FeatureCache.h"
#include "foundation/FileList.h"
#include "foundation/SafeText.h"
#include "ftp/FtpClient.h"
#include "ftp/TransferMem.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "tasks/GlobalSettings.h"

namespace nsFTP {

namespace {

// LoadFeatureCache ignores an entry with a lower version as a whole, so raising this number makes
// the next run detect afresh. Raise it when a stored value changes its meaning.
constexpr int kCacheVersion = 65539;
constexpr uint32_t kCacheLifetime = 604800;   // seconds
// The page's length, 46, is written out as a number in the upload, in the scan of the listing and
// in IsOwnTestPage. A page of another length needs all of them changed together.
constexpr const char* kTestPage = kProbeTestPage;

bool DoNotDetect() { return GlobalSettings().bDonotDetectServerFeature != 0; }

// Compares the start of the line only, ignoring case, so "XCRC filename" matches "XCRC". The
// length is checked first, which makes a line shorter than the prefix a plain mismatch.
bool StartsWithI(const std::u16string& line, const WCHAR* prefix)
{
    const size_t n = WcsLen(prefix);
    return line.size() >= n && WcsNICmp(line.c_str(), prefix, n) == 0;
}

// The separator form of a checksum line's arguments.
int ChecksumFormat(const std::u16string& rest)
{
    // The order matters, because ", " also contains a comma and a space. "name, start" gives 2,
    // "name,start" 1, "name;start" 3, "name start" 4, and a single word gives 0.
    if (rest.find(u", ") != std::u16string::npos) return 2;
    if (rest.find(u',') != std::u16string::npos) return 1;
    if (rest.find(u';') != std::u16string::npos) return 3;
    if (rest.find(u' ') != std::u16string::npos) return 4;
    return 0;
}

FILETIME NowUtc()
{
    SYSTEMTIME st;
    GetSystemTime(&st);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// Takes one step off a method that failed, unless it is at 0 or at its maximum. With a maximum of
// 16, 15 becomes 14, while 16 stays 16: a method once confirmed is not given up for one failure.
void LowerLevel(int32_t& level, int32_t max)
{
    if (level > 0 && level < max) --level;
}

bool IsTestName(const std::u16string& name)
{
    // The shortest name is "tmpmdmt.htm" with 7 + 4 = 11 characters. The length test has to come
    // first, since the suffix test steps back 4 characters from the end.
    if (name.size() < 11 || WcsNICmp(name.c_str(), u"tmpmdmt", 7) != 0 || WcsICmp(name.c_str() + name.size() - 4, u".htm") != 0)
        return false;
    // Looks at what stands between the stem and ".htm": nothing in "tmpmdmt.htm", the digits 1 and
    // 2 in "tmpmdmt12.htm". A letter there makes it someone else's name.
    for (size_t i = 7; i + 4 < name.size(); ++i)
        if (name[i] < u'0' || name[i] > u'9') return false;
    return true;
}

}   // namespace

// Returns 1 when the server answered FEAT with a 2xx code, otherwise 0 with the members untouched.
// A feature missing from the reply does not reset its member, so values loaded from the cache
// before this call stay in force.
int CFtpClient::QueryFeatures()
{
    tagFTP_REPLY reply;
    if (SendCommand(u"FEAT", 1) != 0) return 0;
    if (ReadReply(reply, 0, 2, 3, 1, 1) != 0 || reply.code[0] != u'2') return 0;
    std::u16string text = reply.text.empty() ? reply.line : reply.text;
    // The closing line of a multi-line reply starts with "211 ", the opening one with "211-". If
    // the closing line has not come yet, one more reply is read and appended; otherwise it would
    // be taken as the answer to the next command. If that read fails, the first part is still
    // parsed.
    if (text.find(u"211 ") == std::u16string::npos) {
        tagFTP_REPLY more;
        if (ReadReply(more, 0, 2, 3, 1, 1) == 0) text += more.text.empty() ? more.line : more.text;
    }
    tagFTP_DETECTION& d = m_detection;
    size_t start = 0;
    while (start < text.size()) {
        // A CR LF pair is cut at the CR, so the LF yields an empty line, which is skipped below.
        size_t end = text.find_first_of(u"\r\n", start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string line = text.substr(start, end - start);
        start = end + 1;
        size_t lead = 0;
        while (lead < line.size() && (line[lead] == u' ' || line[lead] == u'\t')) ++lead;
        // Feature lines are indented in the reply, and the comparisons below expect the name at
        // position 0.
        line.erase(0, lead);
        if (line.empty()) continue;
        if (StartsWithI(line, u"MDTM")) {
            // The maximum marks a method as confirmed. MDTM without arguments confirms only
            // reading a time; setting one needs a described argument list.
            d.iMDTMReadLevel = d.iMDTMReadMax;
            if (line.size() > 4 && line[4] == u' ') {
                // In "MDTM YYYYMMDDHHMMSS filename" the mark is the space at 19, and the 14
                // characters before it select format 0. In "MDTM YYYYMMDDHHMMSS[+-TZ];filename"
                // the mark is the semicolon: the semicolon form is noted and the format stays as
                // it was.
                const size_t mark = line.find_first_of(u" ;", 5);
                if (mark != std::u16string::npos) {
                    d.iMDTMSetLevel = d.iMDTMSetMax;
                    if (line[mark] == u';') d.bMDTMSemicolon = 1;
                    if (WcsICmp(line.substr(5, mark - 5).c_str(), u"YYYYMMDDHHMMSS") == 0) d.iMDTMFormat = 0;
                }
            }
        } else if (WcsICmp(line.c_str(), u"MFMT") == 0) {
            d.iMFMTLevel = d.iMFMTMax;
        } else if (WcsICmp(line.c_str(), u"MLSD") == 0) {
            d.bMLSD = 1;
        } else if (StartsWithI(line, u"MLST")) {
            d.bMLST = 1;
            // MLST and MLSD belong to one extension and servers usually announce just MLST, so it
            // stands for both.
            d.bMLSD = 1;
        } else if (line.find(u"UTF8") != std::u16string::npos) {
            // Switched on by the logon's OPTS UTF8 only.
        } else if (StartsWithI(line, u"XCRC") || StartsWithI(line, u"XMD5")) {
            // Both commands share this branch through references. Support is 1 or 2 for XCRC and 3
            // or 4 for XMD5, the higher number meaning that the argument form is known. "XCRC
            // filename;start;end" gives support 2 with format 3, "XCRC filename" gives support 1
            // and leaves the format alone.
            const bool md5 = StartsWithI(line, u"XMD5");
            std::u16string rest = line.substr(4);
            if (!rest.empty() && rest[0] == u' ') rest.erase(0, 1);
            const int format = rest.empty() ? 0 : ChecksumFormat(rest);
            int& support = md5 ? m_iSupportXMD5 : m_iSupportXCRC;
            int& form = md5 ? m_iXMD5_Format : m_iXCRC_Format;
            if (format == 0) {
                support = md5 ? 3 : 1;
            } else {
                support = md5 ? 4 : 2;
                form = format;
            }
        } else if (StartsWithI(line, u"MD5")) {
            // Plain MD5 is taken only while no XMD5 support is known, so it does not replace what
            // an earlier line or the cache has set. ChecksumFormat never returns 5, which keeps
            // this case apart.
            if (m_iSupportXMD5 == 0) m_iSupportXMD5 = 3, m_iXMD5_Format = 5;
        } else if (StartsWithI(line, u"EPSV")) {
            m_bFeatEPSV = 1;
        } else if (StartsWithI(line, u"EPRT")) {
            m_bFeatEPRT = 1;
        } else if (StartsWithI(line, u"SPSV")) {
            m_bFeatSPSV = 1;
        } else if (StartsWithI(line, u"ESTP")) {
            m_bFeatESTP = 1;
        } else if (StartsWithI(line, u"STAT")) {
            // STAT wins wherever it stands in the reply: once the value is 0, the IDLE and NOOP
            // branches leave it. Between those two, the later line decides.
            m_iKeepAliveCmd = 0;
        } else if (StartsWithI(line, u"IDLE")) {
            if (m_iKeepAliveCmd != 0) m_iKeepAliveCmd = 2;
        } else if (StartsWithI(line, u"NOOP")) {
            if (m_iKeepAliveCmd != 0) m_iKeepAliveCmd = 1;
        }
    }
    return 1;
}

// The key is built from server and user, so two users of one server have separate entries. Loading
// and saving both go through here and therefore meet in the same section.
std::u16string CFtpClient::FeatureCacheSection() const
{
    WCHAR section[kFeatureCacheKeySize + 1] = {};
    MakeFeatureCacheKey(u"FTP", m_conn.szServer, m_conn.szUser, section);
    return section;
}

// Returns the stored detection level, or 0 when there is no usable entry. An entry that is merely
// too old still fills the members and returns 0, so a new detection continues from the stored
// levels.
int CFtpClient::LoadFeatureCache()
{
    const uint32_t now = SecondsSince2000();
    // The lock covers the whole read, so that values of two different saves do not mix. An early
    // return added below would have to release it.
    void* token = LockFeatureCache(this);
    const std::u16string section = FeatureCacheSection();
    const WCHAR* s = section.c_str();
    auto get = [&](const WCHAR* name, int fallback) { return ReadFeatureCacheInt(token, s, name, fallback); };
    int level = 0;
    const uint32_t cached = static_cast<uint32_t>(get(u"CacheTime", 0));
    // A CacheTime of 0 means that no time was stored. In that case, as with an older version, the
    // members keep their present values.
    if (get(u"Version", 0) >= kCacheVersion && cached != 0) {
        tagFTP_DETECTION& d = m_detection;
        m_serverKind = get(u"ServerType", m_serverKind);
        // The default of 15 out of 16 means not yet confirmed: it can sink through LowerLevel or
        // jump to the maximum on success.
        d.iMDTMReadLevel = get(u"TF_1F", 15), d.iMDTMReadMax = get(u"TF_1M", 16);
        d.iMDTMSetLevel = get(u"TF_2F", 15), d.iMDTMSetMax = get(u"TF_2M", 16);
        d.iMFMTLevel = get(u"TF_3F", 15), d.iMFMTMax = get(u"TF_3M", 16);
        d.iUTIMELevel = get(u"TF_4F", 15), d.iUTIMEMax = get(u"TF_4M", 16);
        d.bMDTMSemicolon = get(u"TF_MDTM_ASC", 0);
        d.iMDTMFormat = get(u"TF_MDTM_Format", 0);
        d.iUTIMEForm = get(u"TF_UTIME_AT", 0);
        d.bMLSD = get(u"TF_bMLSD", 0);
        d.bMLST = get(u"TF_bMLST", 0);
        d.lMLSDBias = get(u"TF_lMLSDBias", 0);
        d.lMFMTBias = get(u"TF_lMFMTBias", 0);
        d.lMDTMBias = get(u"TF_lMDTMBias", 0);
        d.lUTIMEBias = get(u"TF_lUTIMEBias", 0);
        d.lGetMDTMBias = get(u"TF_lGetMDTMBias", 0);
        REG_TZI_FORMAT tzi{};
        const int daylight = get(u"TZ_bDaylightAdjust", 0);
        tzi.Bias = get(u"TZ_TZ_Bias", 0);
        tzi.StandardBias = get(u"TZ_TZ_StandardBias", 0);
        tzi.DaylightBias = get(u"TZ_TZ_DaylightBias", 0);
        // The year is not stored and stays 0. In a Windows time zone rule this marks a date that
        // recurs yearly, where wDay is the week of the month for wDayOfWeek.
        auto readDate = [&](const std::u16string& prefix, SYSTEMTIME& date) {
            date.wMonth = static_cast<WORD>(get((prefix + u"Month").c_str(), 0));
            date.wDay = static_cast<WORD>(get((prefix + u"Day").c_str(), 0));
            date.wDayOfWeek = static_cast<WORD>(get((prefix + u"DayW").c_str(), 0));
            date.wHour = static_cast<WORD>(get((prefix + u"Hour").c_str(), 0));
            date.wMinute = static_cast<WORD>(get((prefix + u"Min").c_str(), 0));
        };
        readDate(u"TZ_TZ_SD_", tzi.StandardDate);
        readDate(u"TZ_TZ_DD_", tzi.DaylightDate);
        // The stored zone is applied only in automatic mode, so that it does not replace a zone
        // that was specified.
        if (m_bAutoTimeZone) TimeZoneConvSet(&m_timeZone, &tzi, daylight);
        m_bDetectingResume = get(u"bDetectingResume", 1);
        m_bSupportResume = get(u"bSupportResume", 1);
        m_iSupportXCRC = get(u"iSupportXCRC", 0);
        m_iSupportXMD5 = get(u"iSupportXMD5", 0);
        m_iXCRC_Format = get(u"iXCRC_Format", 0);
        m_iXMD5_Format = get(u"iXMD5_Format", 0);
        m_iKeepAliveCmd = get(u"iKeepAliveCmd", -1);
        // The subtraction is unsigned. If the clock was set back after the save, for example now
        // 1000 and cached 1010, the result wraps to 4294967286 and the entry counts as expired.
        if (now - cached <= kCacheLifetime) level = get(u"ZoneDetectLevel", 0);
    }
    UnlockFeatureCache(token);
    return level;
}

// Writes the names that LoadFeatureCache reads; a name changed on one side only would silently
// load its default. The lock is held until the last value is written.
void CFtpClient::SaveFeatureCache(int level)
{
    void* token = LockFeatureCache(this);
    const std::u16string section = FeatureCacheSection();
    auto put = [&](const std::u16string& name, int value) { WriteFeatureCacheInt(token, section.c_str(), name.c_str(), value); };
    const tagFTP_DETECTION& d = m_detection;
    put(u"Version", kCacheVersion);
    put(u"ServerType", m_serverKind);
    put(u"TF_1F", d.iMDTMReadLevel), put(u"TF_1M", d.iMDTMReadMax);
    put(u"TF_2F", d.iMDTMSetLevel), put(u"TF_2M", d.iMDTMSetMax);
    put(u"TF_3F", d.iMFMTLevel), put(u"TF_3M", d.iMFMTMax);
    put(u"TF_4F", d.iUTIMELevel), put(u"TF_4M", d.iUTIMEMax);
    put(u"TF_MDTM_ASC", d.bMDTMSemicolon);
    put(u"TF_MDTM_Format", d.iMDTMFormat);
    put(u"TF_UTIME_AT", d.iUTIMEForm);
    put(u"TF_bMLSD", d.bMLSD);
    put(u"TF_bMLST", d.bMLST);
    put(u"TF_lMLSDBias", d.lMLSDBias);
    put(u"TF_lMFMTBias", d.lMFMTBias);
    put(u"TF_lMDTMBias", d.lMDTMBias);
    put(u"TF_lUTIMEBias", d.lUTIMEBias);
    put(u"TF_lGetMDTMBias", d.lGetMDTMBias);
    put(u"TZ_bDaylightAdjust", m_timeZone.useDaylight);
    put(u"TZ_TZ_Bias", m_timeZone.bias);
    put(u"TZ_TZ_StandardBias", m_timeZone.standardBias);
    put(u"TZ_TZ_DaylightBias", m_timeZone.daylightBias);
    auto putDate = [&](const std::u16string& prefix, const SYSTEMTIME& date) {
        put(prefix + u"Month", date.wMonth);
        put(prefix + u"Day", date.wDay);
        put(prefix + u"DayW", date.wDayOfWeek);
        put(prefix + u"Hour", date.wHour);
        put(prefix + u"Min", date.wMinute);
    };
    putDate(u"TZ_TZ_SD_", m_timeZone.standardDate);
    putDate(u"TZ_TZ_DD_", m_timeZone.daylightDate);
    put(u"bDetectingResume", m_bDetectingResume);
    put(u"bSupportResume", m_bSupportResume);
    put(u"iSupportXCRC", m_iSupportXCRC);
    put(u"iSupportXMD5", m_iSupportXMD5);
    put(u"iXCRC_Format", m_iXCRC_Format);
    put(u"iXMD5_Format", m_iXMD5_Format);
    // Restarts the lifetime of the entry. The cast to int is undone by the cast to uint32_t on
    // loading.
    put(u"CacheTime", static_cast<int>(SecondsSince2000()));
    put(u"ZoneDetectLevel", level);
    put(u"iKeepAliveCmd", m_iKeepAliveCmd);
    UnlockFeatureCache(token);
}

// A failed read or another size means "not ours", and the file is then left alone. The size test
// also keeps memcmp within the bytes that were read.
bool CFtpClient::IsOwnTestPage(const std::u16string& path)
{
    CBuf bytes(0, true);
    return ReadFileData(path.c_str(), &bytes, 64, 1) == 0 && bytes.Size() == 46 &&
           std::memcmp(bytes.Data(), kTestPage, 46) == 0;
}

// Works through levels: 1 the folder is listed and a test name found, 2 the page is uploaded, 3
// the server's time bias is known. Returns the cached level if that is usable, 3 or 1 after the
// tests ran, 0 without a listing or a free name, and -1 when it stopped early. With detection
// switched off it returns 1 or -1.
int CFtpClient::DetectServerFeatures(const WCHAR* rootFolder)
{
    tagFTP_DETECTION& d = m_detection;
    d.lMLSDBias = 0;
    const int cached = LoadFeatureCache();
    // On a day when the zone changes, the stored bias may no longer fit, so a fresh entry is
    // passed over and the detection runs again.
    if (cached >= 1 && !IsTimeZoneChangeDay(m_timeZone.bias)) {
        NotifyLog(5, u"Load detected settings from file.");
        // The features themselves are asked every time: one FEAT.
        QueryFeatures();
        return cached;
    }
    std::u16string folder = rootFolder ? rootFolder : u"";
    // An empty folder or "/" is replaced by the folder the server reports as current. If that
    // query fails, the relative "./" serves instead.
    if (folder.empty() || folder == u"/") {
        WCHAR current[292] = {};
        folder = QueryCurrentFolder(current, 292) == 0 ? current : u"";
    }
    for (auto& c : folder)
        if (c == u'\\') c = u'/';
    // Has to come before the next line, since back() on an empty string is undefined.
    if (folder.empty()) folder = u"./";
    if (folder.back() != u'/') folder += u'/';
    // The test path needs the folder and a 13-character name.
    if (folder.size() > 291) {
        NotifyLog(5, u"The folder's path is too long for the detection.");
        return -1;
    }
    QueryFeatures();

    BYTE* list = nullptr;
    int32_t capacity = 0;
    DWORD listed = 1;
    bool made = false;
    // Up to five tries. After a failure the folder is created, at most once with success, and
    // listed again. An abort before the first try leaves listed at 1, so no listing is used.
    for (int attempt = 0; attempt < 5 && m_abortState.load() == 0; ++attempt) {
        listed = ListFolderOnce(folder.c_str(), list, capacity, 0, 0);
        if (listed == 0) break;
        std::free(list);
        // The buffer is freed once more after the scan, so the pointer must not keep its old
        // value.
        list = nullptr;
        if (!made && m_abortState.load() == 0 && MakeFolderTree(folder.c_str(), 0, 0, 0) == 0) made = true;
    }
    std::u16string testName = u"tmpmdmt.htm", candidate;
    std::u16string testPath;
    bool leftover = false;
    int level = 0;
    if (listed == 0) {
        // A page of ours left by an earlier run (size and bytes tell) is
        // reused and so removed at the end; any other file of one of our
        // names is never touched: the test takes a name nobody has.
        std::vector<std::u16string> taken;
        CFileListWalk walk(list, capacity);
        while (const FILE_LIST_ITEM* item = walk.Next()) {
            if (m_closing.load()) break;
            // Trailing dots are kept apart from the name in the item; they are put back to compare
            // and use the full name.
            const std::u16string name = std::u16string(item->Name()) + std::u16string(item->trailingDots, u'.');
            if (item->folder) {
                // A folder of such a name blocks it as well, because a file cannot be uploaded
                // under it.
                if (IsTestName(name)) taken.push_back(name);
                continue;
            }
            // The first file of more than 256 bytes and less than about 4 GB is remembered for the
            // resume test; the test page with its 46 bytes is too small for that.
            if (candidate.empty() && name.size() < 260 && item->size > 256 && item->size < 4294967280ll) candidate = name;
            if (!IsTestName(name)) continue;
            // The size from the listing is compared first, so only a file of exactly 46 bytes is
            // downloaded for the comparison.
            if (item->size == 46 && IsOwnTestPage(folder + name)) {
                testName = name;
                leftover = true;
                break;
            }
            taken.push_back(name);
        }
        auto isTaken = [&](const std::u16string& name) {
            for (const auto& t : taken)
                if (WcsICmp(t.c_str(), name.c_str()) == 0) return true;
            return false;
        };
        // Tries "tmpmdmt0.htm" to "tmpmdmt19.htm" after the plain name. The loop may end with the
        // last name taken too, which is why the name is checked once more below.
        for (int n = 0; !leftover && isTaken(testName) && n < 20; ++n) testName = WcsFormat(u"tmpmdmt%d.htm", n);
        if (leftover || !isTaken(testName)) {
            testPath = folder + testName;
            level = 1;
        } else {
            NotifyLog(5, u"Every name of the test page is taken.");
        }
    }
    std::free(list);

    int32_t bias = 0, bias2 = 0;
    FILETIME reference{};
    bool uploaded = false;
    if (m_abortState.load() == 0 && level == 1 && !DoNotDetect()) {
        DWORD w = 1;
        for (int i = 0; i < 5 && w != 0 && m_abortState.load() == 0; ++i) {
            w = WriteFileData(testPath.c_str(), kTestPage, 46, 1);
            // Missing rights will not change by repeating, so the other tries are dropped.
            if (w == ERROR_ACCESS_DENIED) break;
        }
        if (w == 0) {
            uploaded = true;
            level = 2;
            if (m_abortState.load() == 0) {
                // Taken right after the upload, so that the difference to the time in the listing
                // is the server's offset and not elapsed time.
                reference = NowUtc();
                FILETIME when{};
                BYTE flags = 0;
                int found = 0;
                for (int i = 0; i < 5 && !found && m_abortState.load() == 0; ++i) {
                    found = FindInParentListing(testPath.c_str(), &when, &flags);
                    // The listing worked but lacks the page, so asking again is pointless; other
                    // failures are retried.
                    if (!found && GetLastErrorCode() == ERROR_NO_MORE_FILES) break;
                }
                if (found && !(flags & 1)) {
                    NotifyLog(5, u"LIST data does not include time info.");
                } else if (found) {
                    // The listing may leave the year out: take the reference's.
                    SYSTEMTIME st{}, ref{};
                    FileTimeToSystemTime(&when, &st);
                    FileTimeToSystemTime(&reference, &ref);
                    st.wYear = ref.wYear;
                    SystemTimeToFileTime(&st, &when);
                    int64_t minutes = 0;
                    MinutesBetween(reference, when, &minutes);
                    // 518400 minutes are 360 days. With a reference of 31 December 23:30 and a
                    // listed 1 January 01:30, the borrowed year puts the page 525480 minutes too
                    // early; one year more leaves the true 120 minutes.
                    if (minutes > 518400) {
                        ++st.wYear;
                        SystemTimeToFileTime(&st, &when);
                    }
                    RoundedMinutesBetween(when, reference, &minutes, 1);
                    // The sign follows the Windows bias, where UTC is local time plus bias: a
                    // server one hour ahead of UTC gives -60. This value is only logged; the one
                    // that is applied comes from ServerBiasFromTimes, which can reject the times.
                    bias2 = static_cast<int32_t>(-minutes);
                    if (!ServerBiasFromTimes(when, reference, &bias)) {
                        NotifyLog(5, WcsFormat(u"Invalid Timezone Bias (%d). Please check the clock of your computer.", bias2).c_str());
                    } else {
                        if (d.bMLSD) d.lMLSDBias = bias;
                        level = 3;
                    }
                }
            }
        }
    }
    // A specified zone or an abort leaves m_timeZone as it is. Otherwise the measured bias is set,
    // and without one the local zone is the fallback.
    if (!m_bAutoTimeZone || m_abortState.load() != 0) {
        NotifyLog(5, WcsFormat(u"Use the specified timezone (%d) minutes.", m_timeZone.bias).c_str());
    } else if (level == 3) {
        TimeZoneConvSetBias(&m_timeZone, bias);
        NotifyLog(5, WcsFormat(u"Server Time Bias is %d (%d) minutes.", bias, bias2).c_str());
    } else {
        TimeZoneConvSet(&m_timeZone, nullptr, 1);
        if (DoNotDetect())
            NotifyLog(5, u"DonotDetectServerFeature is set in the registry, use default settings");
        else
            NotifyLog(5, WcsFormat(u"Can not detect server's timezone, use local timezone (%d) minutes.", m_timeZone.bias).c_str());
    }
    // Nothing was uploaded in this mode, so the level is 0 or 1 here, and the cache is not
    // written.
    if (DoNotDetect()) return level != 0 ? 1 : -1;

    bool ran = false;
    auto running = [&] { return !m_closing.load() && m_abortState.load() == 0; };
    if (level >= 2 && running()) {
        // Reads the test file's time back: the bias of the method that set it.
        auto readBack = [&](const FILETIME& t, int32_t& out) {
            FILETIME read{};
            int64_t minutes = 0;
            if (d.iMDTMReadLevel == d.iMDTMReadMax) {
                if (QueryMdtm(testPath.c_str(), &read, 1)) {
                    RoundedMinutesBetween(read, t, &minutes, 1);
                    out = static_cast<int32_t>(minutes);
                }
                return;
            }
            BYTE flags = 0;
            if (m_abortState.load() == 0 && FindInParentListing(testPath.c_str(), &read, &flags) && level == 3 &&
                (flags & 3) == 3) {
                ServerTimeToUtc(&read);
                RoundedMinutesBetween(read, t, &minutes, 1);
                out = static_cast<int32_t>(minutes);
            }
        };
        d.lGetMDTMBias = 0;
        FILETIME read{};
        // This test must stay first. The page still carries its upload time, which is comparable
        // with the reference only until the tests below change it, and readBack chooses its way by
        // the read level set here.
        if (QueryMdtm(testPath.c_str(), &read, 0)) {
            d.iMDTMReadLevel = d.iMDTMReadMax;
            if (level == 3) {
                int64_t minutes = 0;
                RoundedMinutesBetween(read, reference, &minutes, 1);
                d.lGetMDTMBias = static_cast<int32_t>(-minutes);
            }
        } else {
            LowerLevel(d.iMDTMReadLevel, d.iMDTMReadMax);
        }
        if (running()) {
            d.lMDTMBias = 0;
            const FILETIME t = NowUtc();
            int ok = SetTimeMdtm(testPath.c_str(), &t, 0);
            // The failure may be due to the semicolon form, so the other form is tried. If that
            // fails too, the flag is restored, as nothing was learnt about it.
            if (!ok && m_abortState.load() == 0 && d.bMDTMSemicolon == 1) {
                d.bMDTMSemicolon = 0;
                ok = SetTimeMdtm(testPath.c_str(), &t, 0);
                if (!ok) d.bMDTMSemicolon = 1;
            }
            if (!ok) {
                LowerLevel(d.iMDTMSetLevel, d.iMDTMSetMax);
            } else if (m_abortState.load() == 0) {
                d.iMDTMSetLevel = d.iMDTMSetMax;
                readBack(t, d.lMDTMBias);
            }
        }
        if (running()) {
            d.lMFMTBias = 0;
            // A new time for this method, so readBack compares with what MFMT has set and not with
            // the time left by MDTM.
            const FILETIME t = NowUtc();
            if (!SetTimeMfmt(testPath.c_str(), &t, 0)) {
                LowerLevel(d.iMFMTLevel, d.iMFMTMax);
            } else if (m_abortState.load() == 0) {
                d.iMFMTLevel = d.iMFMTMax;
                readBack(t, d.lMFMTBias);
            }
        }
        if (running()) {
            d.lUTIMEBias = 0;
            const FILETIME t = NowUtc();
            int ok = 0;
            // The two forms are tried in turn and the one that worked is remembered; if both fail,
            // the stored form stays.
            if (SetTimeUtime(testPath.c_str(), &t, 0, 0)) ok = 1, d.iUTIMEForm = 0;
            else if (SetTimeUtime(testPath.c_str(), &t, 0, 1)) ok = 1, d.iUTIMEForm = 1;
            if (!ok) {
                LowerLevel(d.iUTIMELevel, d.iUTIMEMax);
            } else if (m_abortState.load() == 0) {
                d.iUTIMELevel = d.iUTIMEMax;
                readBack(t, d.lUTIMEBias);
            }
        }
        if (running() && m_bDetectingResume == 1) ProbeResume((folder + candidate).c_str());
        // Set even when an abort skipped some of the tests, so the results gained up to then are
        // saved.
        ran = true;
    }
    // Only our own page goes: the one uploaded now or the leftover found.
    if ((uploaded || leftover) && !testPath.empty()) RemoveFile(testPath.c_str(), 0, 0);
    if (ran) {
        // The level stored here is 2 or 3. Without a time bias this run returns 1, while a later
        // run that uses the entry returns the stored 2.
        SaveFeatureCache(level);
        return level == 3 ? 3 : 1;
    }
    // No test ran and nothing was saved: -1 if at least a test name was found, 0 if not even that.
    return level != 0 ? -1 : 0;
}

}   // namespace nsFTP
