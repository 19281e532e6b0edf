#include "webdav/WebDownloadRsc.h"

#include <cstring>

#include "foundation/XmlEntities.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/wstr.h"
#include "tasks/LegacyArchive.h"

namespace {

const WCHAR* TextOf(const std::unique_ptr<std::u16string>& text) { return text ? text->c_str() : nullptr; }

// Absent names sort before every name.
int CompareNames(const WCHAR* a, const WCHAR* b)
{
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    return WcsICmp(a, b);
}

int HexValue(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::u16string PercentDecodeUtf8(std::u16string_view text)
{
    std::string bytes = Utf8FromWide(text);
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        int hi, lo;
        if (bytes[i] == '%' && i + 2 < bytes.size() + 0 && (hi = HexValue(bytes[i + 1])) >= 0 &&
            (lo = HexValue(bytes[i + 2])) >= 0) {
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return WideFromUtf8(out);
}

bool DecodeEntities(std::u16string& text)
{
    if (text.find(u'&') == std::u16string::npos) return true;
    EntityBuf buffer;
    if (!EntityBufInit(&buffer, 256, ENTITY_BASIC)) return false;
    const WCHAR* decoded = EntityBufDecode(&buffer, text.c_str(), -1);
    if (decoded) text = decoded;
    EntityBufFree(&buffer);
    return decoded != nullptr;
}

// A segment of a decoded name: refused when empty, "." or "..", or when it
// holds a separator or a NUL.
const char16_t* SegmentFault(std::u16string_view segment)
{
    if (segment.empty()) return u"an empty segment";
    if (segment == u"." || segment == u"..") return u"a \".\" or \"..\" segment";
    for (char16_t c : segment) {
        if (c == u'/' || c == u'\\') return u"a separator inside a segment";
        if (c == 0) return u"a NUL character";
    }
    return nullptr;
}

// Hosts name a folder of the listing too.
bool IsSafeHost(const std::u16string& host)
{
    return !host.empty() && !SegmentFault(host);
}

void ReadChecked(CLegacyArchive& ar, std::unique_ptr<std::u16string>& text, bool required)
{
    ReadArchiveText(ar, text);
    if (required && !text) throw CLegacyArchiveError("web-download archive: a required text is empty");
}

// Every record of a count takes at least this many bytes, so a count that
// cannot fit in what is left is refused before anything is allocated.
void CheckCount(const CLegacyArchive& ar, uint64_t count, size_t minimumRecord)
{
    if (count > ar.Remaining() / minimumRecord)
        throw CLegacyArchiveError("web-download archive: a count runs past the end of the archive");
}

}  // namespace

const WCHAR* SplitSitePath(const WCHAR* path, std::u16string& host)
{
    host.clear();
    if (!path || !*path) return nullptr;
    const WCHAR* p = path;
    if (const WCHAR* colon = WcsChr(p, u':')) p = colon + 1;
    for (int i = 0; i < 2 && *p == u'/'; ++i) ++p;
    const WCHAR* slash = WcsChr(p, u'/');
    if (!slash) {
        host = p;
        return nullptr;
    }
    host.assign(p, size_t(slash - p));
    return slash;
}

int IsSafeWebItemName(const std::u16string& name)
{
    if (name.size() < 2 || name[0] != u'/') return 0;
    size_t start = 1;
    for (;;) {
        const size_t end = name.find(u'/', start);
        const std::u16string_view segment(name.data() + start, (end == std::u16string::npos ? name.size() : end) - start);
        if (SegmentFault(segment)) return 0;
        if (end == std::u16string::npos) return 1;
        start = end + 1;
    }
}

DWORD DecodeWebItemName(const WCHAR* path, std::u16string& name, std::u16string& refused)
{
    name.clear();
    refused.clear();
    const std::u16string_view raw(path ? path : u"");
    if (raw.empty() || raw[0] != u'/') {
        refused = u"the path does not start with \"/\"";
        return ERROR_INVALID_NAME;
    }
    const bool decode = raw.find_first_of(u"%&") != std::u16string_view::npos;
    // Each segment is decoded alone, so that an escaped separator cannot
    // make a further level.
    size_t start = 1;
    for (;;) {
        const size_t end = raw.find(u'/', start);
        std::u16string segment(raw.substr(start, (end == std::u16string_view::npos ? raw.size() : end) - start));
        if (decode) {
            if (segment.find(u'%') != std::u16string::npos) segment = PercentDecodeUtf8(segment);
            if (!DecodeEntities(segment)) {
                refused = u"a character entity cannot be decoded";
                return ERROR_INVALID_NAME;
            }
            for (size_t at; (at = segment.find(u"%20")) != std::u16string::npos;) segment.replace(at, 3, u" ");
        }
        if (const char16_t* fault = SegmentFault(segment)) {
            refused = fault;
            name.clear();
            return ERROR_INVALID_NAME;
        }
        // Characters a name cannot hold are shown mapped, as every side
        // shows them (U+F000 + code).
        for (auto& c : segment)
            if (c < 0x20 || std::u16string_view(u":*?\"<>|").find(c) != std::u16string_view::npos) c = char16_t(0xF000 + c);
        name += u'/';
        name += segment;
        if (end == std::u16string_view::npos) return 0;
        start = end + 1;
    }
}

// --- texts ---------------------------------------------------------------

void WriteArchiveText(CLegacyArchive& ar, const WCHAR* text)
{
    const size_t count = WcsLen(text);
    ar.WriteU32(static_cast<uint32_t>(count));
    if (count == 0) return;
    std::vector<uint8_t> bytes((count + 1) * 2, 0);
    for (size_t i = 0; i < count; ++i) {
        bytes[2 * i] = uint8_t(text[i]);
        bytes[2 * i + 1] = uint8_t(text[i] >> 8);
    }
    ar.Write(bytes.data(), bytes.size());
}

void ReadArchiveText(CLegacyArchive& ar, std::unique_ptr<std::u16string>& text)
{
    text.reset();
    const uint32_t count = ar.ReadU32();
    if (count == 0) return;
    if (uint64_t(count) + 1 > ar.Remaining() / 2) throw CLegacyArchiveError("text past the end of archive");
    std::vector<uint8_t> bytes((size_t(count) + 1) * 2);
    ar.Read(bytes.data(), bytes.size());
    auto value = std::make_unique<std::u16string>(count, u'\0');
    for (size_t i = 0; i < count; ++i) {
        const char16_t c = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (c == 0) throw CLegacyArchiveError("text holds a NUL character");
        (*value)[i] = c;
    }
    if (bytes[2 * count] != 0 || bytes[2 * count + 1] != 0) throw CLegacyArchiveError("text without its terminator");
    text = std::move(value);
}

void ReadArchiveString(CLegacyArchive& ar, std::u16string& text)
{
    std::unique_ptr<std::u16string> value;
    ReadArchiveText(ar, value);
    text = value ? std::move(*value) : std::u16string();
}

// --- items ---------------------------------------------------------------

void CWebDownload_RscItem::Serialize(CLegacyArchive& ar)
{
    if (ar.IsStoring()) {
        WriteArchiveText(ar, TextOf(name));
        WriteArchiveText(ar, TextOf(reserved1));
        WriteArchiveText(ar, TextOf(reserved2));
        WriteArchiveText(ar, TextOf(url));
        ar.WriteU32(time.dwLowDateTime);
        ar.WriteU32(time.dwHighDateTime);
        ar.WriteU64(size);
        ar.WriteU32(static_cast<uint32_t>(mark));
        return;
    }
    ReadArchiveText(ar, name);
    if (name && !IsSafeWebItemName(*name)) throw CLegacyArchiveError("web-download archive: an unsafe item name");
    ReadArchiveText(ar, reserved1);
    ReadArchiveText(ar, reserved2);
    ReadArchiveText(ar, url);
    time.dwLowDateTime = ar.ReadU32();
    time.dwHighDateTime = ar.ReadU32();
    size = ar.ReadU64();
    ar.ReadU32();
    mark = 0;   // only what the crawler touches again is marked
}

// --- sites ---------------------------------------------------------------

size_t CWebDownload_RscSite::LowerBound(const WCHAR* itemName, bool& found) const
{
    size_t lo = 0, hi = items.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (CompareNames(TextOf(items[mid]->name), itemName) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    found = lo < items.size() && CompareNames(TextOf(items[lo]->name), itemName) == 0;
    return lo;
}

int CWebDownload_RscSite::FindItemIndex(const WCHAR* itemName) const
{
    bool found = false;
    const size_t at = LowerBound(itemName, found);
    return found ? static_cast<int>(at) : -1;
}

CWebDownload_RscItem* CWebDownload_RscSite::FindItem(const WCHAR* itemName) const
{
    return GetItem(FindItemIndex(itemName));
}

CWebDownload_RscItem* CWebDownload_RscSite::GetItem(int index) const
{
    return index < 0 || size_t(index) >= items.size() ? nullptr : items[size_t(index)].get();
}

int CWebDownload_RscSite::AddItem(const WCHAR* itemName, const WCHAR* reserved, const WCHAR* itemUrl,
                                  const FILETIME* itemTime, const uint64_t* itemSize, int32_t itemMark)
{
    bool found = false;
    const size_t at = LowerBound(itemName, found);
    if (found) {
        CWebDownload_RscItem& item = *items[at];
        if (itemTime) item.time = *itemTime;
        if (itemSize) item.size = *itemSize;
        item.mark = itemMark;
        if (!item.url && itemUrl && *itemUrl) item.url = std::make_unique<std::u16string>(itemUrl);
        return static_cast<int>(at);
    }
    try {
        auto item = std::make_unique<CWebDownload_RscItem>(this);
        if (itemName) item->name = std::make_unique<std::u16string>(itemName);
        if (reserved) item->reserved1 = std::make_unique<std::u16string>(reserved);
        if (itemUrl) item->url = std::make_unique<std::u16string>(itemUrl);
        if (itemTime) item->time = *itemTime;
        if (itemSize) item->size = *itemSize;
        item->mark = itemMark;
        items.insert(items.begin() + std::ptrdiff_t(at), std::move(item));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return static_cast<int>(at);
}

void CWebDownload_RscSite::Serialize(CLegacyArchive& ar)
{
    if (ar.IsStoring()) {
        WriteArchiveText(ar, TextOf(scheme));
        WriteArchiveText(ar, TextOf(host));
        ar.WriteCount(items.size());
        for (auto& item : items) item->Serialize(ar);
        return;
    }
    RemoveAll();
    ReadChecked(ar, scheme, false);
    ReadChecked(ar, host, true);
    if (!IsSafeHost(*host)) throw CLegacyArchiveError("web-download archive: an unsafe host name");
    const uint64_t count = ar.ReadCount();
    CheckCount(ar, count, 4 * 4 + 8 + 8 + 4);
    for (uint64_t i = 0; i < count; ++i) {
        auto item = std::make_unique<CWebDownload_RscItem>(this);
        item->Serialize(ar);
        bool found = false;
        const size_t at = LowerBound(TextOf(item->name), found);
        if (found) throw CLegacyArchiveError("web-download archive: an item is stored twice");
        items.insert(items.begin() + std::ptrdiff_t(at), std::move(item));
    }
}

// --- root ----------------------------------------------------------------

size_t CWebDownload_RscRoot::LowerBound(const WCHAR* host, bool& found) const
{
    size_t lo = 0, hi = sites.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (CompareNames(TextOf(sites[mid]->host), host) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    found = lo < sites.size() && CompareNames(TextOf(sites[lo]->host), host) == 0;
    return lo;
}

CWebDownload_RscSite* CWebDownload_RscRoot::FindSite(const WCHAR* host) const
{
    if (!host || !*host) return nullptr;
    bool found = false;
    const size_t at = LowerBound(host, found);
    return found ? sites[at].get() : nullptr;
}

CWebDownload_RscSite* CWebDownload_RscRoot::GetSite(int index) const
{
    return index < 0 || size_t(index) >= sites.size() ? nullptr : sites[size_t(index)].get();
}

int CWebDownload_RscRoot::GetItemCount() const
{
    int n = 0;
    for (auto& site : sites) n += site->GetItemCount();
    return n;
}

CWebDownload_RscItem* CWebDownload_RscRoot::FindItem(const WCHAR* path) const
{
    std::u16string host;
    const WCHAR* rest = SplitSitePath(path, host);
    if (!rest) return nullptr;
    CWebDownload_RscSite* site = FindSite(host.c_str());
    return site ? site->FindItem(rest) : nullptr;
}

CWebDownload_RscItem* CWebDownload_RscRoot::AddUrl(const WCHAR* itemUrl, const WCHAR* itemName,
                                                    const FILETIME* itemTime, const uint64_t* itemSize,
                                                    int32_t itemMark, std::u16string* refused)
{
    CWString scheme, host, path, query;
    int port = 0;
    if (!itemUrl || !SplitUrl(itemUrl, scheme, host, path, &port, query)) return nullptr;
    if (!host.GetText() || !*host.GetText()) return nullptr;
    const std::u16string hostText(host.GetText());
    if (!IsSafeHost(hostText)) {
        if (refused) *refused = u"the host cannot name a folder";
        return nullptr;
    }
    std::u16string name, why;
    if (DecodeWebItemName(itemName ? itemName : (path.GetText() ? path.GetText() : u""), name, why) != 0) {
        if (refused) *refused = why;
        return nullptr;
    }
    CWebDownload_RscSite* site = FindSite(hostText.c_str());
    std::unique_ptr<CWebDownload_RscSite> created;
    if (!site) {
        try {
            created = std::make_unique<CWebDownload_RscSite>();
            created->scheme = std::make_unique<std::u16string>(scheme.GetText() ? scheme.GetText() : u"");
            created->host = std::make_unique<std::u16string>(hostText);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        site = created.get();
    }
    const int index = site->AddItem(name.c_str(), u"", itemUrl, itemTime, itemSize, itemMark);
    if (index < 0) return nullptr;
    if (created) {
        bool found = false;
        const size_t at = LowerBound(hostText.c_str(), found);
        try {
            sites.insert(sites.begin() + std::ptrdiff_t(at), std::move(created));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return site->GetItem(index);
}

int CWebDownload_RscRoot::ListItems(const WCHAR* path, CArrayT<CWebDownload_RscItem*>& result) const
{
    std::u16string host;
    const WCHAR* rest = SplitSitePath(path, host);
    result.RemoveAll();
    if (!rest && host.empty()) return 0;
    CWebDownload_RscSite* site = FindSite(host.c_str());
    if (!site) return 0;
    std::u16string prefix(rest ? rest : u"");
    if (!prefix.empty() && prefix.back() == u'/') prefix.pop_back();
    int selected = 0;
    for (auto& item : site->items) {
        if (!prefix.empty()) {
            // Without case, as the lookups (a folder named in other case
            // lists its items).
            if (!item->name || item->name->size() <= prefix.size() || (*item->name)[prefix.size()] != u'/' ||
                WcsNICmp(item->name->c_str(), prefix.c_str(), prefix.size()) != 0)
                continue;
        }
        if (result.InsertAt(item.get(), -1) < 0) break;
        ++selected;
    }
    return selected ? 1 : 0;
}

void CWebDownload_RscRoot::Serialize(CLegacyArchive& ar)
{
    if (ar.IsStoring()) {
        ar.WriteCount(sites.size());
        for (auto& site : sites) site->Serialize(ar);
        return;
    }
    RemoveAll();
    try {
        const uint64_t count = ar.ReadCount();
        CheckCount(ar, count, 4 + 4 + 2);
        for (uint64_t i = 0; i < count; ++i) {
            auto site = std::make_unique<CWebDownload_RscSite>();
            site->Serialize(ar);
            bool found = false;
            const size_t at = LowerBound(TextOf(site->host), found);
            if (found) throw CLegacyArchiveError("web-download archive: a site is stored twice");
            sites.insert(sites.begin() + std::ptrdiff_t(at), std::move(site));
        }
    } catch (...) {
        RemoveAll();
        throw;
    }
}
