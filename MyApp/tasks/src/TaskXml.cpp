/*
 * Turns a task record into XML elements and back, for the full options and for the short result of
 * a run. Most sections are described by constant tables that one writer and one reader walk, while
 * sections with rules of their own have a pair of functions. kSections joins both kinds: its order
 * is the written order, while reading goes by element name and accepts any order. With a group
 * key, names, folders and property bags are written in a protected form under names ending in E.
 * Repairs that need several sections run after all of them are read.
 */
#include "tasks/TaskXml.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "filesys/RenamePatterns.h"
#include "foundation/PropertyBag.h"
#include "foundation/Xml.h"
#include "foundation/XmlEntities.h"
#include "foundation/XmlOut.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskOptionRules.h"
#include "foundation/AttributedText.h"

namespace {

// ---- writing --------------------------------------------------------------

struct Writer {
    CXmlOut* out;
    // Grows by 2 in Open and shrinks by 2 in Close, so the two must be paired with the same name.
    int indent;
    // Becomes false with the first failed write and stays so. In the methods below the write
    // stands before "&& ok", so later elements are still attempted after a failure.
    bool ok = true;

    void Int(const char* n, int32_t v) { ok = out->WriteInt(n, v, indent) && ok; }
    void UInt(const char* n, uint32_t v) { ok = out->WriteUInt(n, v, indent) && ok; }
    void UInt64(const char* n, uint64_t v) { ok = out->WriteUInt64(n, v, indent) && ok; }
    void Time(const char* n, const FILETIME& v) { ok = out->WriteFileTime(n, v, indent) && ok; }
    void Double(const char* n, double v) { ok = out->WriteDouble(n, v, indent) && ok; }
    void Text(const char* n, const WCHAR* v) { ok = out->WriteString(n, v ? v : u"", indent) && ok; }
    void Protected(const char* n, const WCHAR* v) { ok = out->WriteProtectedString(n, v, indent) && ok; }
    void Open(const char* n)
    {
        ok = out->OpenElement(n, indent, true) && ok;
        indent += 2;
    }
    void Close(const char* n)
    {
        indent -= 2;
        ok = out->CloseElement(n, indent, true) && ok;
    }
    void Bag(const char* n, const CVykPropertyBag& bag, ICryptData* key)
    {
        // With a key the data element is written even for an empty bag. Without one an empty bag
        // becomes an element with no children, which ReadPlainBag takes as "leave the bag alone".
        Open(n);
        if (key)
            ok = bag.WriteDataElement(out, key, indent) && ok;
        else if (bag.GetCount())
            ok = bag.WriteXml(out, indent) && ok;
        Close(n);
    }
    // The plain or the protected form, by whether there is a group key.
    void MaybeProtected(const char* n, const WCHAR* v, ICryptData* key)
    {
        // The suffix tells the reader which form it has: szFolder1 becomes szFolder1E, and
        // ReadGeneral looks for both names.
        if (key)
            Protected((std::string(n) + "E").c_str(), v);
        else
            Text(n, v);
    }
};

// Commas stand between the values only, so 48 values have 47 of them. ReadPercentList is the
// counterpart.
std::string PercentList(const uint16_t* values)
{
    std::string s;
    for (int i = 0; i < 48; ++i) {
        if (i) s += ',';
        s += std::to_string(values[i]);
    }
    return s;
}

// ---- reading --------------------------------------------------------------

bool Is(const CXmlTag* e, const char* name) { return XmlNameEquals(e->name, name, false) != 0; }
const char* Txt(const CXmlTag* e) { return e->text ? e->text : ""; }
int32_t I(const CXmlTag* e) { return TextToInt(Txt(e)); }
uint32_t U(const CXmlTag* e) { return TextToUInt(Txt(e)); }

// At most maxChars characters into out.
void ReadText(const CXmlTag* e, WCHAR* out, int maxChars)
{
    // An element without text gives an empty string. The buffer must hold maxChars + 1 characters,
    // because the last one is set to zero whatever the conversion did.
    out[0] = 0;
    if (e->text) XmlTextToWide(e->text, out, maxChars + 1);
    out[maxChars] = 0;
}

bool ReadProt(const CXmlTag* e, WCHAR* out, int maxChars)
{
    // The text is read into a zeroed buffer and the whole buffer is then copied, so out must hold
    // maxChars + 1 characters. The copy happens on failure too: the former contents of out do not
    // survive a protected text that did not read.
    std::vector<WCHAR> buf(static_cast<size_t>(maxChars) + 1);
    bool ok = ReadProtectedString(Txt(e), buf.data(), static_cast<uint32_t>(maxChars + 1));
    buf[static_cast<size_t>(maxChars)] = 0;
    std::memcpy(out, buf.data(), buf.size() * sizeof(WCHAR));
    return ok;
}

// Plain bag: childless leaves the bag as it was.
void ReadPlainBag(const CXmlTag* e, CVykPropertyBag& bag)
{
    if (!e->ChildCount()) return;
    // The element replaces the bag and does not merge with it, so entries missing from the file
    // disappear.
    bag.RemoveAll();
    bag.ReadXml(e);
}

bool ReadKeyedBag(const CXmlTag* e, CVykPropertyBag& bag, ICryptData* key)
{
    // Without children or without the key the bag stays untouched and the element counts as
    // failed. Past this test the old entries are gone, even if the data then turns out unreadable.
    if (!e->ChildCount() || !key) return false;
    bag.RemoveAll();
    return bag.ReadDataElement(e, key) != 0;
}

// An empty place keeps the value already there: "80,,60" sets entry 0 to 80 and entry 2 to 60 and
// leaves entry 1. The same holds for entries after the end of a short list, so values must be
// filled beforehand. Anything beyond 48 entries is ignored.
void ReadPercentList(const char* text, uint16_t* values)
{
    const char* p = text;
    for (int i = 0; i < 48 && *p; ++i) {
        char digits[16] = {};
        // At most 15 characters of an entry are kept, which leaves the last byte of digits as
        // terminator; the rest is skipped up to the comma.
        int n = 0;
        while (*p && *p != ',' && n < 15) digits[n++] = *p++;
        while (*p && *p != ',') ++p;
        if (n) values[i] = static_cast<uint16_t>(TextToUInt(digits));
        if (*p == ',') ++p;
    }
}

// ---- fields described as data -----------------------------------------------
//
// Most sections are plain lists of fields: a table row names the element,
// its written form, the member it lives in and when it is written. One
// writer and one reader walk the tables; the rules that belong to a single
// section stay in that section's own code below.

enum class Form : uint8_t {
    Int,         // signed decimal
    UInt,        // unsigned decimal
    Time,        // a FILETIME as one 64-bit decimal
    Double,
    Text,
    Protected,   // text under the stored-secret protection
    Percents,    // the 48 half-hour values, comma-separated
};

// How the member is stored, from its declared type.
enum class Store : uint8_t { I32, U32, U16, U8, F64, FileTime, Chars, HeapText, Percents };

// Offset and storage type stand in for a typed member pointer, so that rows for members of
// different types fit in one table. The offset counts from the start of the section passed to
// WriteFields or ReadField; a different base pointer would reach the wrong memory.
struct Slot {
    uint32_t offset;
    Store store;
    uint16_t chars;   // Chars: what the reader keeps, the buffer less its terminator
};

template <class M>
constexpr Slot SlotAt(size_t offset)
{
    // The type must match exactly, since the reader and writer later cast the address according to
    // the store chosen here.
    if constexpr (std::is_same_v<M, int32_t>) return {uint32_t(offset), Store::I32, 0};
    else if constexpr (std::is_same_v<M, uint32_t>) return {uint32_t(offset), Store::U32, 0};
    else if constexpr (std::is_same_v<M, uint16_t>) return {uint32_t(offset), Store::U16, 0};
    else if constexpr (std::is_same_v<M, uint8_t>) return {uint32_t(offset), Store::U8, 0};
    else if constexpr (std::is_same_v<M, double>) return {uint32_t(offset), Store::F64, 0};
    else if constexpr (std::is_same_v<M, FILETIME>) return {uint32_t(offset), Store::FileTime, 0};
    else if constexpr (std::is_same_v<M, WCHAR*>) return {uint32_t(offset), Store::HeapText, 0};
    else if constexpr (std::is_same_v<M, uint16_t[48]>) return {uint32_t(offset), Store::Percents, 0};
    else {
        // A member of another type stops the build here, before a wrong cast can reach run time.
        static_assert(std::is_same_v<std::remove_extent_t<M>, WCHAR>, "no storage for this member type");
        // One character is set aside for the terminator: a WCHAR[260] gives 259, which is the
        // limit ReadText and ReadProt expect.
        return {uint32_t(offset), Store::Chars, uint16_t(std::extent_v<M> - 1)};
    }
}

// The member m of the section struct S (a standard-layout struct).
#define TVX_MEMBER(S, m) SlotAt<decltype(std::declval<S&>().m)>(offsetof(S, m))

// Written only when this holds; null writes always.
using When = bool (*)(const tagSYNC_ITEM&);

// Older names and run-time copies: read, never written.
bool Never(const tagSYNC_ITEM&) { return false; }

// Applies to reading only; what is written depends on Form alone.
enum class Read : uint8_t {
    AsWritten,     // Int signed, UInt unsigned
    Unsigned,      // written signed, read unsigned
    KeepIfEmpty,   // an empty text keeps what the field holds
};

// A value read is brought into [low, high]; keepZero lets 0 stand for "off".
struct Limit {
    uint32_t low = 0;
    uint32_t high = UINT32_MAX;
    bool keepZero = false;

    // With {6, 7200, true} a 3 becomes 6, 9000 becomes 7200 and 0 stays 0. The default limits let
    // every value through, including a negative number that arrives here as a large unsigned one.
    // low must not exceed high, as std::clamp requires.
    uint32_t operator()(uint32_t v) const { return keepZero && !v ? 0 : std::clamp(v, low, high); }
};

// One row serves both directions. when is tested on writing only, so a row marked Never still
// accepts its element from a file, and limit is applied on reading only.
struct Field {
    const char* name;
    Form form;
    Slot slot;
    When when = nullptr;
    Read read = Read::AsWritten;
    Limit limit = {};
};

using Fields = std::span<const Field>;

// Pairs each written form with the storage its cast can handle. A FILETIME row given the Int form,
// for example, is refused.
constexpr bool FormFitsStore(const Field& f)
{
    switch (f.form) {
    case Form::Int:
    case Form::UInt:
        return f.slot.store == Store::I32 || f.slot.store == Store::U32 || f.slot.store == Store::U16 ||
               f.slot.store == Store::U8;
    case Form::Time: return f.slot.store == Store::FileTime;
    case Form::Double: return f.slot.store == Store::F64;
    case Form::Text: return f.slot.store == Store::Chars || f.slot.store == Store::HeapText;
    case Form::Protected: return f.slot.store == Store::Chars;
    case Form::Percents: return f.slot.store == Store::Percents;
    }
    return false;
}

template <size_t N>
constexpr bool TableFits(const Field (&fields)[N])
{
    // Evaluated in a static_assert below the tables, so a row that does not fit never gets into a
    // build.
    for (const Field& f : fields)
        if (!FormFitsStore(f)) return false;
    return true;
}

// The longest writer list a VSS section keeps.
constexpr int kWriterTextChars = 511;

// Integer members as 64 bits, so that every width converts the same way.
int64_t GetNumber(const char* at, Store store)
{
    // Signed members keep their sign and unsigned ones their full value; the written form then
    // narrows to 32 bits. A uint32_t holding 0xFFFFFFFF therefore goes out as -1 in an Int row and
    // as 4294967295 in a UInt row.
    switch (store) {
    case Store::I32: return *reinterpret_cast<const int32_t*>(at);
    case Store::U32: return *reinterpret_cast<const uint32_t*>(at);
    case Store::U16: return *reinterpret_cast<const uint16_t*>(at);
    case Store::U8: return *reinterpret_cast<const uint8_t*>(at);
    default: return 0;
    }
}

// A narrow member keeps just the low bits, so 300 in a uint8_t becomes 44. A row that needs a
// range has to state it as a Limit, which is applied before this call.
void SetNumber(char* at, Store store, uint32_t v)
{
    switch (store) {
    case Store::I32: *reinterpret_cast<int32_t*>(at) = static_cast<int32_t>(v); break;
    case Store::U32: *reinterpret_cast<uint32_t*>(at) = v; break;
    case Store::U16: *reinterpret_cast<uint16_t*>(at) = static_cast<uint16_t>(v); break;
    case Store::U8: *reinterpret_cast<uint8_t*>(at) = static_cast<uint8_t>(v); break;
    default: break;
    }
}

// The conditions get the whole task, not the section, because a row can depend on another section:
// CreateMetaFile in Misc is written by the kinds of the sides in General.
void WriteFields(Writer& w, const tagSYNC_ITEM& t, const void* section, Fields fields)
{
    for (const Field& f : fields) {
        if (f.when && !f.when(t)) continue;
        const char* at = static_cast<const char*>(section) + f.slot.offset;
        switch (f.form) {
        case Form::Int: w.Int(f.name, static_cast<int32_t>(GetNumber(at, f.slot.store))); break;
        case Form::UInt: w.UInt(f.name, static_cast<uint32_t>(GetNumber(at, f.slot.store))); break;
        case Form::Time: w.Time(f.name, *reinterpret_cast<const FILETIME*>(at)); break;
        case Form::Double: w.Double(f.name, *reinterpret_cast<const double*>(at)); break;
        case Form::Text:
            // For heap text the slot holds a pointer that has to be followed, and it may be null,
            // which Text writes as an empty element. For a character array the slot is the text
            // itself.
            w.Text(f.name, f.slot.store == Store::HeapText ? *reinterpret_cast<WCHAR* const*>(at)
                                                           : reinterpret_cast<const WCHAR*>(at));
            break;
        case Form::Protected: w.Protected(f.name, reinterpret_cast<const WCHAR*>(at)); break;
        case Form::Percents:
            w.ok = w.out->WriteRawElement(f.name, PercentList(reinterpret_cast<const uint16_t*>(at)).c_str(),
                                          w.indent) &&
                   w.ok;
            break;
        }
    }
}

// The first matching row wins. Null means the name is not in this table, and the caller decides
// whether that matters.
const Field* FindField(Fields fields, const CXmlTag* e)
{
    for (const Field& f : fields)
        if (Is(e, f.name)) return &f;
    return nullptr;
}

// False when a protected text did not read.
bool ReadField(const Field& f, void* section, const CXmlTag* e)
{
    char* at = static_cast<char*>(section) + f.slot.offset;
    switch (f.form) {
    case Form::Int:
    case Form::UInt: {
        // The sign matters only for the conversion from text; from here on the value travels as 32
        // unsigned bits, and SetNumber turns them back for a signed member.
        const bool asUnsigned = f.form == Form::UInt || f.read == Read::Unsigned;
        SetNumber(at, f.slot.store, f.limit(asUnsigned ? U(e) : static_cast<uint32_t>(I(e))));
        return true;
    }
    case Form::Time: TextToFileTime(Txt(e), reinterpret_cast<FILETIME*>(at)); return true;
    case Form::Double: *reinterpret_cast<double*>(at) = TextToDouble(Txt(e)); return true;
    case Form::Text:
        if (f.slot.store == Store::HeapText) {
            WCHAR text[kWriterTextChars + 1];
            ReadText(e, text, kWriterTextChars);
            // An empty element keeps the present list. During a section read that is already null,
            // because VssDefaults ran first.
            if (!text[0]) return true;
            WCHAR*& heap = *reinterpret_cast<WCHAR**>(at);
            // The section owns this block, so the old one is freed before its pointer is replaced.
            // malloc is needed here because tagSYNC_VSS releases the list with free. If the
            // allocation fails, the pointer is left null.
            std::free(heap);
            const size_t n = WcsLen(text) + 1;
            heap = static_cast<WCHAR*>(std::malloc(n * sizeof(WCHAR)));
            if (heap) std::memcpy(heap, text, n * sizeof(WCHAR));
        } else if (f.read == Read::KeepIfEmpty) {
            // Read aside first, since ReadText clears its target at once and would wipe the value
            // that is to be kept.
            std::vector<WCHAR> text(f.slot.chars + 1u);
            ReadText(e, text.data(), f.slot.chars);
            if (text[0]) std::memcpy(at, text.data(), text.size() * sizeof(WCHAR));
        } else {
            ReadText(e, reinterpret_cast<WCHAR*>(at), f.slot.chars);
        }
        return true;
    case Form::Protected: return ReadProt(e, reinterpret_cast<WCHAR*>(at), f.slot.chars);
    case Form::Percents: ReadPercentList(Txt(e), reinterpret_cast<uint16_t*>(at)); return true;
    }
    return true;
}

// The named children of sec by the table; other names go to other(e),
// which returns false for a failed element.
template <class Other>
bool ReadFields(const CXmlTag* sec, void* section, Fields fields, Other&& other)
{
    // A failed element does not stop the loop; the remaining children are still read. When a name
    // occurs twice, the later element overwrites the earlier one unless its rule keeps the old
    // value.
    bool ok = true;
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        if (const Field* f = FindField(fields, e)) ok = ReadField(*f, section, e) && ok;
        else ok = other(e) && ok;
    }
    return ok;
}

bool ReadFields(const CXmlTag* sec, void* section, Fields fields)
{
    // Names outside the table are skipped and count as success, so a file with additional elements
    // still reads.
    return ReadFields(sec, section, fields, [](const CXmlTag*) { return true; });
}

// ---- the tables -------------------------------------------------------------

constexpr DWORD kRemoteNoRaid = 0x3EFBD9;

// These conditions only decide whether a row is written. A file that has the element anyway is
// read in full, whatever the flag says.
bool TimeRangeOn(const tagSYNC_ITEM& t) { return t.Filter.bDesignatedTimeRange != 0; }
// The two dates have meaning for time types 3 and 4 only; type 1 uses the past days and minutes
// instead.
bool TimeRangeDated(const tagSYNC_ITEM& t)
{
    return TimeRangeOn(t) && (t.Filter.iTimeType == 3 || t.Filter.iTimeType == 4);
}
bool TimeRangePast(const tagSYNC_ITEM& t) { return TimeRangeOn(t) && t.Filter.iTimeType == 1; }
bool LargeFileRuleOn(const tagSYNC_ITEM& t) { return t.Filter.bNoCopyLargeFileAtDaytime != 0; }
bool ShadowCopyOn(const tagSYNC_ITEM& t) { return t.VSS.bUseVolumeShadowCopy != 0; }
bool EncryptionOn(const tagSYNC_ITEM& t) { return t.Encryption.dwEncryptOpt != 0; }
bool EncryptionAsVyk(const tagSYNC_ITEM& t) { return EncryptionOn(t) && t.Encryption.bAsVYK; }
bool OldFilesDeleted(const tagSYNC_ITEM& t) { return t.Delete.bDeleteOldFiles != 0; }
bool ScheduleOn(const tagSYNC_ITEM& t) { return t.Schedule.ScheduleMode != 0; }
bool SpeedLimited(const tagSYNC_ITEM& t) { return t.BandwidthLimit.bLimitSpeed != 0; }
bool LogOn(const tagSYNC_ITEM& t) { return t.Log.bLog != 0; }
bool LogFileSaved(const tagSYNC_ITEM& t) { return t.Log.bSaveLogFile != 0; }
bool LogMailed(const tagSYNC_ITEM& t) { return t.Log.bSendMail != 0; }
bool FirstProgramSet(const tagSYNC_ITEM& t) { return t.Application.szApp1[0] != 0; }
bool SecondProgramOrTasks(const tagSYNC_ITEM& t) { return t.Application.szApp2[0] || t.Application.iRunTaskIDs; }
bool RemoteSide(const tagSYNC_ITEM& t)
{
    return (t.General.Side1.dwFileSys & kRemoteNoRaid) || (t.General.Side2.dwFileSys & kRemoteNoRaid);
}
bool RealTime(const tagSYNC_ITEM& t) { return (t.Schedule.ScheduleMode & SCHEDULE_REALTIME) != 0; }
bool PercentThresholdOn(const tagSYNC_ITEM& t) { return t.Misc.bPercentThreshhold != 0; }

using enum Form;

#define M(m) TVX_MEMBER(tagSYNC_FILTER, m)
// An empty szTypes keeps the default set just before the section is read. The two rows marked
// Never are accepted from a file and stored in their own members, but not written back.
constexpr Field kFilter[] = {
    {"szTypes", Text, M(szTypes), nullptr, Read::KeepIfEmpty},
    {"bIncludeDir", Int, M(bIncludeDir)},
    {"bExclude", Int, M(bExclude)},
    {"bDesignatedTimeRange", Int, M(bDesignatedTimeRange)},
    {"iTimeType", Int, M(iTimeType), TimeRangeOn},
    {"ftFrom", Time, M(ftFrom), TimeRangeDated},
    {"ftTo", Time, M(ftTo), TimeRangeDated},
    {"wPastDays", Int, M(wPastDays), TimeRangePast, Read::Unsigned},
    {"wPastMins", Int, M(wPastMins), TimeRangePast, Read::Unsigned},
    {"bBackupNoChanged", Int, M(bBackupNoChanged)},
    {"iIgnoreChangedInSeconds", Int, M(iIgnoreChangedInSeconds)},
    {"bIgnoreDstDifference", Int, M(bIgnoreDstDifference)},
    {"bFilterFolder", Int, M(bFilterFolder)},
    {"bNoCopyLargeFileAtDaytime", Int, M(bNoCopyLargeFileAtDaytime)},
    {"dwLargeFileSizeMB", UInt, M(dwLargeFileSizeMB), LargeFileRuleOn},
    {"bOnlyScanSourceFolder", Int, M(bOnlyScanSourceFolder)},
    {"iTimeType2", Int, M(iTimeType2), Never},
    {"bBackupNoChanged2", Int, M(bBackupNoChanged2), Never},
};
#undef M

#define M(m) TVX_MEMBER(tagSYNC_COPYOPTIONS, m)
constexpr Field kCopyOptions[] = {
    {"bCopyEmptyFolder", Int, M(bCopyEmptyFolder)},
    {"bProtectReadOnly", Int, M(bProtectReadOnly)},
    {"bUseTempFile", Int, M(bUseTempFile)},
    {"bNotUseSegments", Int, M(bNotUseSegments)},
    {"bResumeFromBreakPoint", Int, M(bResumeFromBreakPoint)},
    {"iNumOfThread", Int, M(iNumOfThread)},
    {"iPriority", Int, M(iPriority)},
    {"iVerification", Int, M(iVerification)},
    {"bCopyNtfsPermissions", Int, M(bCopyNtfsPermissions)},
    {"bCopyFolderTimestamp", Int, M(bCopyFolderTimestamp)},
    {"iRetryCount", Int, M(iRetryCount)},
};
#undef M

#define M(m) TVX_MEMBER(tagSYNC_VSS, m)
// With shadow copies off just the first row is written. Reading such a section gives the defaults
// for the other two.
constexpr Field kVss[] = {
    {"bUseVolumeShadowCopy", Int, M(bUseVolumeShadowCopy)},
    {"bVSSCheckOpen", Int, M(bVSSCheckOpen), ShadowCopyOn},
    {"pszWriters", Text, M(pszWriters), ShadowCopyOn},
};
#undef M

#define M(m) TVX_MEMBER(tagSYNC_ENCRYPTION, m)
// With dwEncryptOpt at 0 the file holds that row alone. The section is not fully reset before
// reading, so the description, password and other values in the record then stay as they were.
constexpr Field kEncryption[] = {
    {"dwEncryptOpt", Int, M(dwEncryptOpt), nullptr, Read::Unsigned},
    {"bAsZIP", Int, M(bAsZIP), EncryptionOn},
    {"bAsVYK", Int, M(bAsVYK), EncryptionAsVyk},
    {"iEncryptDecryptOnce", Int, M(iEncryptDecryptOnce), EncryptionOn},
    {"bRememberPassword", Int, M(bRememberPassword), EncryptionOn},
    {"szCryptDes", Text, M(szCryptDes), EncryptionOn},
    {"szCryptPassword", Protected, M(szCryptPassword), EncryptionOn},
    {"szNoCompressTypes", Text, M(szNoCompressTypes), EncryptionOn},
    {"bEncryptName", Int, M(bEncryptName), EncryptionOn, Read::Unsigned},
};
#undef M

#define M(m) TVX_MEMBER(tagSYNC_DELETE, m)
constexpr Field kDelete[] = {
    {"DeleteMode", Int, M(DeleteMode)},
    {"bDetectMoveFile", Int, M(bDetectMoveFile)},
    {"DeleteMode2", Int, M(DeleteMode2)},
    {"bDeleteOldFiles", Int, M(bDeleteOldFiles)},
    {"iOldDays", Int, M(iOldDays), OldFilesDeleted},
    {"bDeleteTargetOnly", Int, M(bDeleteTargetOnly), OldFilesDeleted},
    {"bDeleteEmptyFolder", Int, M(bDeleteEmptyFolder)},
};
#undef M

// Schedule numbers all read unsigned, whatever form they are written in.
#define M(m) TVX_MEMBER(tagSYNC_SCHEDULE, m)
// With ScheduleMode at 0 nothing else is written, and the nested section is left out as well.
constexpr Field kSchedule[] = {
    {"ScheduleMode", UInt, M(ScheduleMode)},
    {"dNextStartTime", Double, M(dNextStartTime), ScheduleOn},
    {"dLastStartTime", Double, M(dLastStartTime), ScheduleOn},
    {"dMaxLap", Double, M(dMaxLap), ScheduleOn},
    {"wRunCount", Int, M(wRunCount), ScheduleOn, Read::Unsigned},
    {"wStartDelay", Int, M(wStartDelay), ScheduleOn, Read::Unsigned},
    {"wType", Int, M(wType), ScheduleOn, Read::Unsigned},
};

// The time of day, read from whichever nested section holds it.
constexpr Field kScheduleTime[] = {
    {"wHourB", Int, M(wHourB), nullptr, Read::Unsigned},
    {"wMinB", Int, M(wMinB), nullptr, Read::Unsigned},
    {"wMinInterval", Int, M(wMinInterval), nullptr, Read::Unsigned},
};

// The nested sections by wType, each in its written order.
constexpr Field kOnce[] = {
    {"wYear", Int, M(Once.wYear), nullptr, Read::Unsigned},
    {"wMonth", Int, M(Once.wMonth), nullptr, Read::Unsigned},
    {"wDay", Int, M(Once.wDay), nullptr, Read::Unsigned},
    kScheduleTime[0], kScheduleTime[1], kScheduleTime[2],
};
// The hour of the day is not written here. Should a file have it in this element, ReadSchedule
// still takes it through kScheduleTime.
constexpr Field kEveryHour[] = {
    {"dwHour", UInt, M(EveryHour.dwHour)},
    kScheduleTime[1], kScheduleTime[2],
};
constexpr Field kEveryDay[] = {
    {"wDay", Int, M(EveryDay.wDay), nullptr, Read::Unsigned},
    kScheduleTime[0], kScheduleTime[1], kScheduleTime[2],
};
// This wType belongs to EveryMonth and is not the wType of the schedule. The equal names do not
// collide, because each nested element is looked up in its own table.
constexpr Field kEveryMonth[] = {
    {"wDay", Int, M(EveryMonth.wDay), nullptr, Read::Unsigned},
    {"wType", Int, M(EveryMonth.wType), nullptr, Read::Unsigned},
    kScheduleTime[0], kScheduleTime[1], kScheduleTime[2],
};
constexpr Field kEveryMinutes[] = {
    {"wMinutes", Int, M(EveryMinutes.wMinutes), nullptr, Read::Unsigned},
};
#undef M

// type is compared with the schedule's wType when writing; reading goes by name. The offsets in
// fields count from the start of the whole schedule, not of the nested struct, so the schedule
// itself must be passed as the section.
struct NestedSchedule {
    uint16_t type;
    const char* name;
    Fields fields;
};
constexpr NestedSchedule kNestedSchedules[] = {
    {SCHEDULE_ONCE, "Once", kOnce},
    {SCHEDULE_HOURLY, "EveryHour", kEveryHour},
    {SCHEDULE_WEEKLY, "EveryDay", kEveryDay},
    {SCHEDULE_MONTHLY, "EveryMonth", kEveryMonth},
    {SCHEDULE_EVERY_MINUTES, "EveryMinutes", kEveryMinutes},
};

#define M(m) TVX_MEMBER(tagSYNC_BANDWIDTHLIMIT, m)
constexpr Field kBandwidthLimit[] = {
    {"bLimitSpeed", Int, M(bLimitSpeed)},
    {"dwNoLimitDays", UInt, M(dwNoLimitDays), SpeedLimited},
    {"lMaxKbLimit0", Int, M(lMaxKbLimit0), SpeedLimited},
    {"lMaxKbLimit1", Int, M(lMaxKbLimit1), SpeedLimited},
    {"wPercentLimits0", Percents, M(wPercentLimits0), SpeedLimited},
    {"wPercentLimits1", Percents, M(wPercentLimits1), SpeedLimited},
};
#undef M

#define M(m) TVX_MEMBER(tagSYNC_LOG, m)
constexpr Field kLog[] = {
    {"bLog", Int, M(bLog)},
    {"iMaxLogDays", Int, M(iMaxLogDays), LogOn},
    {"bSaveLogFile", Int, M(bSaveLogFile)},
    {"szLogFile", Text, M(szLogFile), LogFileSaved},
    {"iMaxPreservingDays", Int, M(iMaxPreservingDays), LogFileSaved},
    {"bOnlyExportFailedItems", Int, M(bOnlyExportFailedItems)},
    {"bSendMail", Int, M(bSendMail)},
    {"iMailLogCondition", Int, M(iMailLogCondition), LogMailed},
    {"szSubject", Text, M(szSubject), LogMailed},
    {"szAddress", Text, M(szAddress), LogMailed},
    {"DonotAttachLog", Int, M(DonotAttachLog), LogMailed},
};
#undef M

#define M(m) TVX_MEMBER(tagSYNC_APPLICATION, m)
// The argument and flags of the first program are written only if it is set. The second argument
// is also written when there are tasks to run but no second program.
constexpr Field kApplication[] = {
    {"szApp1", Text, M(szApp1)},
    {"szArg1", Text, M(szArg1), FirstProgramSet},
    {"bWaitForAppEnd", Int, M(bWaitForAppEnd), FirstProgramSet},
    {"bRunWhenHaveFile", Int, M(bRunWhenHaveFile), FirstProgramSet},
    {"bRunWhenExitCodeIs0", Int, M(bRunWhenExitCodeIs0), FirstProgramSet},
    {"iRunTaskIDs", Int, M(iRunTaskIDs)},
    {"szApp2", Text, M(szApp2)},
    {"szArg2", Text, M(szArg2), SecondProgramOrTasks},
    {"szAddonDLL", Text, M(szAddonDLL)},
};
#undef M

// The monitor periods in seconds; 0 turns the cycle and the idle wait off.
constexpr Limit kSyncCycle{60, 2592000, true};
constexpr Limit kSyncIdle{6, 7200, true};
// There is no "off" here: a 0 in the file becomes 600.
constexpr Limit kMailPeriod{600, 86400};

#define M(m) TVX_MEMBER(tagSYNC_MISC, m)
// The last row reads an older name into the same member as MonitorSyncCycle and under the same
// limits. If a file has both, the one that comes later counts.
constexpr Field kMisc[] = {
    {"CreateMetaFile", Int, M(CreateMetaFile), RemoteSide},
    {"DoFullSyncAtBegin", Int, M(DoFullSyncAtBegin), RealTime},
    {"MonitorSyncCycle", UInt, M(MonitorSyncCycle), RealTime, Read::AsWritten, kSyncCycle},
    {"MonitorSyncIdle", UInt, M(MonitorSyncIdle), RealTime, Read::AsWritten, kSyncIdle},
    {"MonitorMail", UInt, M(MonitorMail), RealTime, Read::AsWritten, kMailPeriod},
    {"MonitorIgnoreSubChange", Int, M(MonitorIgnoreSubChange), RealTime},
    {"MonitorDetailedLog", Int, M(MonitorDetailedLog), RealTime},
    {"bPercentThreshhold", Int, M(bPercentThreshhold)},
    {"iPercentCompare", Int, M(iPercentCompare), PercentThresholdOn},
    {"uPercentThreshhold", Int, M(uPercentThreshhold), PercentThresholdOn},
    {"MonitorSync", UInt, M(MonitorSyncCycle), Never, Read::AsWritten, kSyncCycle},
};
#undef M

// A table is checked only if it is listed here, so a new one has to be added. kScheduleTime is
// covered through the nested tables that repeat its rows.
static_assert(TableFits(kFilter) && TableFits(kCopyOptions) && TableFits(kVss) && TableFits(kEncryption) &&
              TableFits(kDelete) && TableFits(kSchedule) && TableFits(kOnce) && TableFits(kEveryHour) &&
              TableFits(kEveryDay) && TableFits(kEveryMonth) && TableFits(kEveryMinutes) &&
              TableFits(kBandwidthLimit) && TableFits(kLog) && TableFits(kApplication) && TableFits(kMisc));

// ---- sections with rules of their own -------------------------------------

void WriteGeneral(Writer& w, const tagSYNC_ITEM* t, ICryptData* key)
{
    const tagSYNC_GENERAL& g = t->General;
    w.Open("General");
    w.UInt("dwTaskID", g.dwTaskID);
    w.MaybeProtected("szTaskName", g.szTaskName, key);
    w.Int("iDirection", g.iDirection);
    w.UInt("dwFileSys1", g.Side1.dwFileSys);
    w.UInt("dwFileSys2", g.Side2.dwFileSys);
    w.Text("szDevice1", g.Side1.szDevice);
    w.Text("szDevice2", g.Side2.szDevice);
    w.MaybeProtected("szFolder1", g.Side1.szFolder, key);
    w.MaybeProtected("szFolder2", g.Side2.szFolder, key);
    // The key selects the element name and the bag's form together; a mismatch between the two
    // would send the reader to the wrong bag function.
    w.Bag(key ? "Property1E" : "Property1", g.Side1.Property, key);
    w.Bag(key ? "Property2E" : "Property2", g.Side2.Property, key);
    w.Close("General");
}

void WriteBackup(Writer& w, const tagSYNC_ITEM* t, ICryptData* key)
{
    const tagSYNC_BACKUP& b = t->Backup;
    w.Open("Backup");
    w.Int("bBackup", b.bBackup);
    // With backup off the section is the flag alone. ReadBackup starts from the defaults, so the
    // other settings do not survive a round trip in that state.
    if (b.bBackup) {
        w.Int("bBackupNewFile", static_cast<int32_t>(b.bBackupNewFile));
        w.Int("bZipBackup", static_cast<int32_t>(b.bZipBackup));
        w.Int("bEncryptBackup", b.bEncryptBackup);
        w.UInt("dwFileSysB", b.SideB.dwFileSys);
        w.MaybeProtected("szBackupDir", b.SideB.szFolder, key);
        w.Bag(key ? "PropertyBE" : "PropertyB", b.SideB.Property, key);
        w.UInt("dwSubFolderMode", b.dwSubFolderMode);
        w.UInt("dwFullBackupMinutes", b.dwFullBackupMinutes);
        w.Int("iMaxPreservingDays", static_cast<int32_t>(b.iMaxPreservingDays));
    }
    w.Close("Backup");
}

void WriteExcludeInclude(Writer& w, const tagSYNC_ITEM* t, ICryptData*)
{
    const tagSYNC_EXCLUDEINCLUDE& e = t->ExcludeInclude;
    w.Open("ExcludeInclude");
    w.Int("bFirstLevelFolderOnly", static_cast<int32_t>(e.bFirstLevelFolderOnly));
    w.Int("bIgnoreReparsePoint", static_cast<int32_t>(e.bIgnoreReparsePoint));
    w.Text("szExcludeSub", e.szExcludeSub);
    w.Open("list");
    for (int i = 0; i < e.GetItemCount(); ++i) {
        WCHAR text[324];
        int isFolder = 0, flags = 0, isInclude = 0, nameOffset = 0;
        // An item that cannot be fetched is left out and does not count as a failed write.
        if (!e.GetItem(i, text, 324, isFolder, flags, isInclude, nameOffset)) continue;
        char attrs[64];
        std::snprintf(attrs, sizeof attrs, "IsFolder=\"%d\" IsInclude=\"%d\"", isFolder ? 1 : 0, isInclude ? 1 : 0);
        // Here a failed step skips the remaining steps of the same item, while the next item is
        // still tried. The closing tag has indent 0 so that no padding comes between the text and
        // its end.
        w.ok = w.out->OpenElementAttrs("item", attrs, w.indent, false) && w.out->WriteEscapedText(text) &&
               w.out->CloseElement("item", 0, true) && w.ok;
    }
    w.Close("list");
    w.Close("ExcludeInclude");
}

// Nothing is reset first: a field missing from the file keeps what the record held. Both forms of
// a name are accepted whether or not there is a key, but a keyed bag without the key makes the
// result false.
bool ReadGeneral(tagSYNC_ITEM* t, const CXmlTag* sec, ICryptData* key, uint32_t version)
{
    tagSYNC_GENERAL& g = t->General;
    bool ok = true;
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        if (Is(e, "dwTaskID")) g.dwTaskID = U(e);
        else if (Is(e, "szTaskName")) ReadText(e, g.szTaskName, 69);
        else if (Is(e, "szTaskNameE")) ok = ReadProt(e, g.szTaskName, 69) && ok;
        else if (Is(e, "iDirection")) g.iDirection = I(e);
        else if (Is(e, "dwFileSys1")) g.Side1.dwFileSys = U(e);
        else if (Is(e, "dwFileSys2")) g.Side2.dwFileSys = U(e);
        else if (Is(e, "szDevice1")) ReadText(e, g.Side1.szDevice, 127);
        else if (Is(e, "szDevice2")) ReadText(e, g.Side2.szDevice, 127);
        else if (Is(e, "szFolder1")) ReadText(e, g.Side1.szFolder, 259);
        else if (Is(e, "szFolder2")) ReadText(e, g.Side2.szFolder, 259);
        else if (Is(e, "szFolder1E")) ok = ReadProt(e, g.Side1.szFolder, 259) && ok;
        else if (Is(e, "szFolder2E")) ok = ReadProt(e, g.Side2.szFolder, 259) && ok;
        else if (Is(e, "Property1")) ReadPlainBag(e, g.Side1.Property);
        else if (Is(e, "Property2")) ReadPlainBag(e, g.Side2.Property);
        else if (Is(e, "Property1E")) ok = ReadKeyedBag(e, g.Side1.Property, key) && ok;
        else if (Is(e, "Property2E")) ok = ReadKeyedBag(e, g.Side2.Property, key) && ok;
    }
    // Files older than this version had a yes-or-no flag in place of the storage class. A nonzero
    // flag becomes class 2, and 0 or a missing flag becomes 0. A class that is already present is
    // kept.
    if (ok && version < 0x3B000101u) {
        for (tagSYNC_SIDE* s : {&g.Side1, &g.Side2}) {
            if (s->dwFileSys == SIDE_S3 && !s->Property.Find("iStorageClass"))
                s->Property.SetInt("iStorageClass", s->Property.GetInt("bReducedRedandancy") ? 2 : 0);
        }
    }
    // Done after the loop because the elements can come in any order, and the folders, kinds and
    // bags of both sides must be in place. Its result does not affect the section's.
    g.ResolveRootPaths();
    return ok;
}

bool ReadBackup(tagSYNC_ITEM* t, const CXmlTag* sec, ICryptData* key, uint32_t)
{
    tagSYNC_BACKUP& b = t->Backup;
    b.SetDefaults();
    bool ok = true, haveKind = false, haveBag = false;
    // The folder waits in a local buffer until the kind of the side is known, since only the code
    // after the loop decides whether the side takes it or is cleared.
    WCHAR folder[260] = {};
    int32_t zipProtect = 0, zipAlgorithm = 0;
    WCHAR zipPassword[64] = {};
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        if (Is(e, "bBackup")) b.bBackup = I(e);
        else if (Is(e, "bBackupNewFile")) b.bBackupNewFile = static_cast<uint32_t>(I(e));
        else if (Is(e, "bZipBackup")) b.bZipBackup = static_cast<uint32_t>(I(e));
        else if (Is(e, "bEncryptBackup")) b.bEncryptBackup = I(e);
        else if (Is(e, "dwFileSysB")) {
            b.SideB.dwFileSys = U(e);
            haveKind = true;
        } else if (Is(e, "szBackupDir")) ReadText(e, folder, 259);
        else if (Is(e, "szBackupDirE")) ok = ReadProt(e, folder, 259) && ok;
        else if (Is(e, "PropertyB")) {
            ReadPlainBag(e, b.SideB.Property);
            haveBag = true;
        } else if (Is(e, "PropertyBE")) {
            ok = ReadKeyedBag(e, b.SideB.Property, key) && ok;
            haveBag = true;
        } else if (Is(e, "dwSubFolderMode")) b.dwSubFolderMode = U(e);
        else if (Is(e, "dwFullBackupMinutes")) b.dwFullBackupMinutes = U(e);
        else if (Is(e, "iMaxPreservingDays")) b.iMaxPreservingDays = static_cast<uint32_t>(I(e));
        else if (Is(e, "ZIP.bProtect")) zipProtect = I(e);
        else if (Is(e, "ZIP.iEncryptionAlgorithm")) zipAlgorithm = I(e);
        else if (Is(e, "ZIP.szPassword")) ok = ReadProt(e, zipPassword, 63) && ok;
    }
    CVykPropertyBag& bag = b.SideB.Property;
    // A file with both the kind and the bag describes the side completely, so it is taken as read.
    // An element without children counts as a bag too, which is how WriteBackup stores an empty
    // one.
    if (haveKind && haveBag) {
        std::memcpy(b.SideB.szFolder, folder, sizeof folder);
        return ok;
    }
    // From here on the kind is derived from the folder. bZipBackup makes it a ZIP side, a leading
    // double backslash as in "\\nas\data" a share, any other text such as "D:\Backup" a local
    // folder, and an empty text clears the side. In all but the last case the bag is emptied only
    // if the kind changes, because properties of another kind would be meaningless.
    const DWORD oldKind = b.SideB.dwFileSys;
    if (b.bZipBackup) {
        if (oldKind != SIDE_ZIP) bag.RemoveAll();
        b.SideB.dwFileSys = SIDE_ZIP;
        std::memcpy(b.SideB.szFolder, folder, sizeof folder);
        bag.SetString("szZipFile", folder);
    } else if (folder[0] == u'\\' && folder[1] == u'\\') {
        if (oldKind != SIDE_SHARE) bag.RemoveAll();
        b.SideB.dwFileSys = SIDE_SHARE;
        std::memcpy(b.SideB.szFolder, folder, sizeof folder);
    } else if (folder[0]) {
        if (oldKind != SIDE_LOCAL) bag.RemoveAll();
        b.SideB.dwFileSys = SIDE_LOCAL;
        std::memcpy(b.SideB.szFolder, folder, sizeof folder);
    } else {
        b.SideB.Clear();
    }
    // The password and algorithm come from the separate ZIP elements and belong in the bag only
    // while protection is on. In every other case they are removed, so that none read with the bag
    // stays behind.
    if (b.SideB.dwFileSys == SIDE_ZIP && zipProtect) {
        bag.SetProtectedString("szPassword", zipPassword);
        bag.Remove("iEncryptionMethod");
        bag.SetInt("iEncryptionAlgorithm", zipAlgorithm);
    } else {
        bag.Remove("szPassword");
        bag.Remove("iEncryptionMethod");
        bag.Remove("iEncryptionAlgorithm");
    }
    std::memset(zipPassword, 0, sizeof zipPassword);
    return ok;
}

bool ReadExcludeInclude(tagSYNC_ITEM* t, const CXmlTag* sec, ICryptData*, uint32_t)
{
    tagSYNC_EXCLUDEINCLUDE& x = t->ExcludeInclude;
    // Starts from the defaults, so that a flag missing from the file does not keep the record's
    // former value.
    x.SetDefaults();
    bool ok = true;
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        if (Is(e, "bFirstLevelFolderOnly")) x.bFirstLevelFolderOnly = static_cast<uint32_t>(I(e));
        else if (Is(e, "bIgnoreReparsePoint")) x.bIgnoreReparsePoint = static_cast<uint32_t>(I(e));
        else if (Is(e, "szExcludeSub")) ReadText(e, x.szExcludeSub, 1023);
        else if (Is(e, "list")) {
            for (int j = 0; j < e->ChildCount(); ++j) {
                const CXmlTag* item = e->Child(j);
                WCHAR text[324];
                ReadText(item, text, 323);
                // An item without text marks the section as failed, but the items after it are
                // still added.
                if (!text[0]) {
                    ok = false;
                    continue;
                }
                // A missing attribute, or one without a value, counts as 0. The writer puts out no
                // other attributes than these two.
                const CXmlAttrb* f = item->FindAttribute("IsFolder");
                const CXmlAttrb* in = item->FindAttribute("IsInclude");
                x.AddItem(text, f && f->value ? TextToInt(f->value) : 0, in && in->value ? TextToInt(in->value) : 0,
                          0);
            }
        }
    }
    return ok;
}

// A rule's numbered wildcards ("*<1>") hold their number in reference
// cells; the file's text form writes that number right after the wildcard
// ("*1", a '|' before literal digits that follow). Both directions keep a
// rule as it was: read back, it renames as before.
void MarkReferencesForText(std::vector<uint32_t>& cells)
{
    // A cell carries its character in the low bits, one attribute from bit 16 and another from bit
    // 24. Reference cells are given the attributes of a pattern token, keeping their character, so
    // that the conversion to text treats the number as part of the wildcard. Empty cells are left
    // alone, which keeps the terminator.
    for (uint32_t& c : cells)
        if (AttributedAttr1(c) == kReferenceColour && AttributedAttr2(c) == 0 && AttributedChar(c))
            c = AttributedChar(c) | kPatternTokenAttr1 << 16 | kPatternTokenAttr2 << 24;
}

std::u16string RuleTextFromFileText(const WCHAR* text)
{
    // The digits right after a wildcard become its number: "*1" gives "*<1>" and "img#12" gives
    // "img#<12>". A null text gives an empty rule.
    auto digit = [](WCHAR c) { return c >= u'0' && c <= u'9'; };
    std::u16string out;
    for (const WCHAR* p = text; p && *p;) {
        const WCHAR c = *p++;
        out += c;
        if (c != u'*' && c != u'?' && c != u'#') continue;
        if (digit(*p)) {
            out += u'<';
            while (digit(*p)) out += *p++;
            out += u'>';
        }
        // The bar only separates a wildcard from literal digits and is dropped: "*1|5" gives
        // "*<1>5" and "*|5" gives "*5". A bar that does not follow a wildcard, or has no digit
        // after it, stays in the text.
        if (*p == u'|' && digit(p[1])) ++p;
    }
    return out;
}

void WriteRename(Writer& w, const tagSYNC_ITEM* t, ICryptData*)
{
    const tagSYNC_RENAME& r = t->Rename;
    w.Open("Rename");
    w.Int("bAttachNumber", static_cast<int32_t>(r.bAttachNumber));
    w.Int("bCopyToSameDirectory", static_cast<int32_t>(r.bCopyToSameDirectory));
    w.Open("list");
    for (int i = 0; i < r.GetRuleCount(); ++i) {
        std::vector<uint32_t> oldP(1024), newP(1024);
        uint32_t cont = 0;
        if (!r.GetRenameRule(i, oldP.data(), 1024, newP.data(), 1024, cont)) continue;
        // Must come before the conversion to text, which reads the attributes changed here. The
        // vectors are local copies, so the task's own rule stays as it is.
        MarkReferencesForText(oldP);
        MarkReferencesForText(newP);
        WCHAR oldText[260] = {}, newText[260] = {};
        // The limit of 259 leaves the last character of the zeroed buffer as terminator.
        AttributedPatternToText(oldP.data(), -1, oldText, 259);
        AttributedPatternToText(newP.data(), -1, newText, 259);
        w.Open("item");
        w.Int("bContinue", static_cast<int32_t>(cont));
        w.Text("OldPattern", oldText);
        w.Text("NewPattern", newText);
        w.Close("item");
    }
    w.Close("list");
    w.Close("Rename");
}

bool ReadRename(tagSYNC_ITEM* t, const CXmlTag* sec, ICryptData*, uint32_t)
{
    tagSYNC_RENAME& r = t->Rename;
    r.SetDefaults();
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        if (Is(e, "bAttachNumber")) r.bAttachNumber = static_cast<uint32_t>(I(e));
        else if (Is(e, "bCopyToSameDirectory")) r.bCopyToSameDirectory = static_cast<uint32_t>(I(e));
        else if (Is(e, "list")) {
            for (int j = 0; j < e->ChildCount(); ++j) {
                const CXmlTag* item = e->Child(j);
                // Unlike the exclusion list, this one checks the name of its entries and skips
                // whatever is not an item.
                if (!item->name || !Is(item, "item")) continue;
                WCHAR oldText[261] = {}, newText[261] = {};
                uint32_t cont = 0;
                for (int k = 0; k < item->ChildCount(); ++k) {
                    const CXmlTag* c = item->Child(k);
                    if (!c->name) continue;
                    if (Is(c, "bContinue")) cont = static_cast<uint32_t>(I(c));
                    else if (Is(c, "OldPattern")) ReadText(c, oldText, 260);
                    else if (Is(c, "NewPattern")) ReadText(c, newText, 260);
                }
                // A rule needs both patterns. One with an empty side is dropped without failing
                // the section.
                if (!oldText[0] || !newText[0]) continue;
                std::vector<ATTR_CHAR> oldP(1024), newP(1024);
                // The file's form has to be turned back into numbered wildcards before compiling;
                // otherwise the 1 in "*1" would be compiled as a literal digit.
                const std::u16string oldRule = RuleTextFromFileText(oldText), newRule = RuleTextFromFileText(newText);
                CompileRenamePattern(oldRule.c_str(), static_cast<int>(oldRule.size()), oldP.data(), 1023, 0);
                CompileRenamePattern(newRule.c_str(), static_cast<int>(newRule.size()), newP.data(), 1023, 0);
                // The compiler is given 1023 cells, so the last one stays free for this
                // terminator.
                oldP[1023] = newP[1023] = 0;
                r.AddRenameRule(oldP.data(), newP.data(), cont);
            }
        }
    }
    return true;
}

void WriteSchedule(Writer& w, const tagSYNC_ITEM* t, ICryptData*)
{
    const tagSYNC_SCHEDULE& s = t->Schedule;
    w.Open("Schedule");
    WriteFields(w, *t, &s, kSchedule);
    // At most one nested section is written, the one whose type equals wType. A type outside the
    // table writes none.
    if (s.ScheduleMode) {
        for (const NestedSchedule& n : kNestedSchedules) {
            if (n.type != s.wType) continue;
            w.Open(n.name);
            WriteFields(w, *t, &s, n.fields);
            w.Close(n.name);
        }
    }
    w.Close("Schedule");
}

// Every nested section present is read, whatever wType says.
bool ReadSchedule(tagSYNC_ITEM* t, const CXmlTag* sec, ICryptData*, uint32_t)
{
    tagSYNC_SCHEDULE& s = t->Schedule;
    // The whole schedule starts afresh, so nothing of the former timing mixes with what the file
    // says.
    s = tagSYNC_SCHEDULE{};
    ReadFields(sec, &s, kSchedule, [&s](const CXmlTag* e) {
        for (const NestedSchedule& n : kNestedSchedules) {
            if (!Is(e, n.name)) continue;
            // The time of day is accepted in any nested section, even where its own table lacks
            // the field. All of them share the same three members, so with several nested sections
            // in a file the last value read remains.
            ReadFields(e, &s, n.fields, [&s](const CXmlTag* c) {
                if (const Field* f = FindField(kScheduleTime, c)) ReadField(*f, &s, c);
                return true;
            });
        }
        return true;
    });
    // Applies to missing values as well: an interval of 0 or 1 ends up as 2.
    if (s.wMinInterval < 2) s.wMinInterval = 2;
    return true;
}

// ---- the sections in their written order ------------------------------------

using SectionWriter = void (*)(Writer&, const tagSYNC_ITEM*, ICryptData*);
// The section's own result; a damaged section never fails the task.
using SectionReader = bool (*)(tagSYNC_ITEM*, const CXmlTag*, ICryptData*, uint32_t version);

// An entry has one of two shapes: fields, at and defaults for a section that is only a table, or
// write and read for one with code. WriteSection and ReadSection tell them apart by whether write
// and read are null, so an entry must fill one set completely.
struct Section {
    const char* name;
    // A section that is only its table: where the record keeps it and what
    // reading starts from.
    Fields fields;
    const void* (*at)(const tagSYNC_ITEM&);
    void (*defaults)(tagSYNC_ITEM&);
    // A section with rules of its own.
    SectionWriter write = nullptr;
    SectionReader read = nullptr;
};

template <auto member>
const void* SectionOf(const tagSYNC_ITEM& t)
{
    return &(t.*member);
}

template <auto member>
void SectionDefaults(tagSYNC_ITEM& t)
{
    // Assigns a newly built section. For Misc this runs its constructor, so monitor periods
    // missing from a file come from the global settings.
    t.*member = {};
}

// Also frees the writer list the record owns, so that ReadField finds a null pointer and not a
// list of the former settings.
void VssDefaults(tagSYNC_ITEM& t) { t.VSS.SetDefaults(); }

void BandwidthDefaults(tagSYNC_ITEM& t) { InitBandwidthLimits(&t.BandwidthLimit); }

// Encryption keeps what the record held, but for these two.
void EncryptionDefaults(tagSYNC_ITEM& t)
{
    // These two are reset because the file can leave them out: bAsVYK is written only when it is
    // set, so its absence has to mean 0.
    t.Encryption.iEncryptDecryptOnce = 0;
    t.Encryption.bAsVYK = 0;
}

constexpr Section Coded(const char* name, SectionWriter write, SectionReader read)
{
    return {name, {}, nullptr, nullptr, write, read};
}

// The order is the order in the file. Each name must be unique, since the reader stops at the
// first match.
constexpr Section kSections[] = {
    Coded("General", WriteGeneral, ReadGeneral),
    Coded("Backup", WriteBackup, ReadBackup),
    Coded("ExcludeInclude", WriteExcludeInclude, ReadExcludeInclude),
    {"Filter", kFilter, SectionOf<&tagSYNC_ITEM::Filter>, SectionDefaults<&tagSYNC_ITEM::Filter>},
    {"CopyOptions", kCopyOptions, SectionOf<&tagSYNC_ITEM::CopyOptions>, SectionDefaults<&tagSYNC_ITEM::CopyOptions>},
    {"VSS", kVss, SectionOf<&tagSYNC_ITEM::VSS>, VssDefaults},
    Coded("Rename", WriteRename, ReadRename),
    {"Encryption", kEncryption, SectionOf<&tagSYNC_ITEM::Encryption>, EncryptionDefaults},
    {"Delete", kDelete, SectionOf<&tagSYNC_ITEM::Delete>, SectionDefaults<&tagSYNC_ITEM::Delete>},
    Coded("Schedule", WriteSchedule, ReadSchedule),
    {"BandwidthLimit", kBandwidthLimit, SectionOf<&tagSYNC_ITEM::BandwidthLimit>, BandwidthDefaults},
    {"Log", kLog, SectionOf<&tagSYNC_ITEM::Log>, SectionDefaults<&tagSYNC_ITEM::Log>},
    {"Application", kApplication, SectionOf<&tagSYNC_ITEM::Application>, SectionDefaults<&tagSYNC_ITEM::Application>},
    {"Misc", kMisc, SectionOf<&tagSYNC_ITEM::Misc>, SectionDefaults<&tagSYNC_ITEM::Misc>},
};

void WriteSection(Writer& w, const tagSYNC_ITEM* t, ICryptData* key, const Section& s)
{
    if (s.write) return s.write(w, t, key);
    w.Open(s.name);
    WriteFields(w, *t, s.at(*t), s.fields);
    w.Close(s.name);
}

// Defaults apply to a section that is present in the file. One that is missing never gets here, so
// the record keeps its former contents for it.
void ReadSection(tagSYNC_ITEM* t, const CXmlTag* e, ICryptData* key, uint32_t version, const Section& s)
{
    if (s.read) {
        // The result is dropped on purpose: whatever part of the section did read stays in the
        // record, and the task goes on.
        s.read(t, e, key, version);
        return;
    }
    s.defaults(*t);
    // The record is the caller's to change; at() only hands out the section.
    ReadFields(e, const_cast<void*>(s.at(*t)), s.fields);
}

// The children of a task element; one without a name fails the task, the
// others are still read.
template <class Each>
bool ReadTaskChildren(const CXmlTag* element, Each&& each)
{
    bool ok = true;
    for (int i = 0; i < element->ChildCount(); ++i) {
        const CXmlTag* e = element->Child(i);
        if (!e->name || !e->name[0]) ok = false;
        else ok = each(e) && ok;
    }
    return ok;
}

// Both task readers take the last full backup only when it is later.
void ReadLastFullBack(tagSYNC_ITEM* t, const CXmlTag* e)
{
    const uint64_t v = static_cast<uint64_t>(TextToInt64(Txt(e)));
    // The options and the result of a task both carry this time. Taking the larger makes the order
    // in which they are read irrelevant.
    if (v > t->ftLastFullBack) t->ftLastFullBack = v;
}

// A network-share backup side without its own account borrows the one of
// the synchronised side on the same share.
bool CompleteShareBackup(tagSYNC_ITEM* t)
{
    // Returns true once the backup side is a share without its own account and with a folder that
    // parses, even if neither synchronised side matches. The caller uses the result to skip the
    // upgrade of older files.
    tagSYNC_SIDE& b = t->Backup.SideB;
    if (b.dwFileSys != SIDE_SHARE || b.Property.Find("szNetResource")) return false;
    const WCHAR* end = ParseShareRoot(b.szFolder);
    if (!end) return false;
    // The length of the share root at the start of the folder. Two folders are on the same share
    // when their roots are equally long and compare equal; what follows the root does not matter.
    const size_t n = static_cast<size_t>(end - b.szFolder);
    for (const tagSYNC_SIDE* s : {&t->General.Side1, &t->General.Side2}) {
        if (s->dwFileSys != SIDE_SHARE) continue;
        const WCHAR* e2 = ParseShareRoot(s->szFolder);
        if (!e2 || static_cast<size_t>(e2 - s->szFolder) != n || WcsNICmp(s->szFolder, b.szFolder, n) != 0) continue;
        for (const char* key : {"szNetResource", "szNetUser", "strRootDir"})
            if (const WCHAR* v = s->Property.GetString(key)) b.Property.SetString(key, v);
        BYTE secret[128];
        // Holds the capacity before the call and the length of the data after it, which is why it
        // is set again before the second password is fetched.
        uint32_t size = sizeof secret;
        if (s->Property.GetProtectedData("szNetPassword", secret, &size))
            b.Property.SetProtectedData("szNetPassword", secret, size);
        // The service password is looked at only if there is a service user, so it is never copied
        // without its account.
        if (const WCHAR* svc = s->Property.GetString("szSvcUser")) {
            b.Property.SetString("szSvcUser", svc);
            size = sizeof secret;
            if (s->Property.GetProtectedData("szSvcPassword", secret, &size))
                b.Property.SetProtectedData("szSvcPassword", secret, size);
        }
        std::memset(secret, 0, sizeof secret);
        // The first side that matches supplies everything; Side1 is tried before Side2, and the
        // two are never mixed.
        return true;
    }
    return true;
}

} // namespace

bool WriteTaskOptionsXml(const tagSYNC_ITEM* t, CXmlOut* out, ICryptData* key, int indent)
{
    if (!t || !out) return false;
    Writer w{out, indent};
    // The first write sets ok directly, and the writes after it can only lower it.
    w.ok = out->WriteHexBytes("guid", &t->guid, 16, indent);
    w.Int("bActive", t->bActive);
    // Left out when 0. The reader then keeps the owner the record already has.
    if (t->uOwnerUid) w.UInt("uOwnerUid", t->uOwnerUid);
    w.Time("ftLast", t->ftLast);
    w.UInt64("ftLastFullBack", t->ftLastFullBack);
    for (const Section& s : kSections) WriteSection(w, t, key, s);
    return w.ok;
}

bool ReadTaskOptionsXml(tagSYNC_ITEM* t, const CXmlTag* element, ICryptData* key, uint32_t version)
{
    if (!t || !element) return false;
    const bool ok = ReadTaskChildren(element, [&](const CXmlTag* e) {
        if (Is(e, "guid")) {
            uint8_t bytes[16] = {};
            HexTextToBytes(Txt(e), bytes, 16);
            std::memcpy(&t->guid, bytes, 16);
            // Sixteen bytes need 32 hex digits, so a shorter text fails the task. The guid has
            // been replaced by then, with zeros wherever no byte was read.
            return std::strlen(Txt(e)) >= 32;
        }
        if (Is(e, "bActive")) t->bActive = I(e);
        else if (Is(e, "uOwnerUid")) t->uOwnerUid = U(e);
        else if (Is(e, "ftLast")) TextToFileTime(Txt(e), &t->ftLast);
        else if (Is(e, "ftLastFullBack")) ReadLastFullBack(t, e);
        else {
            // A name that is no section is ignored and does not fail the task.
            for (const Section& s : kSections) {
                if (!Is(e, s.name)) continue;
                ReadSection(t, e, key, version, s);
                break;
            }
        }
        return true;
    });
    // Runs after all children, because it compares the backup side with both sides of General and
    // the sections can come in any order. The upgrade is for files older than kProjectVersion, and
    // the backup folder is set only if a side was upgraded and backup is off.
    if (!CompleteShareBackup(t) && version < kProjectVersion) {
        bool upgraded = false;
        for (tagSYNC_SIDE* s : {&t->General.Side1, &t->General.Side2})
            if (s->dwFileSys == SIDE_GOOGLE_DRIVE) {
                s->Property.SetInt("V2ToV3", 1);
                upgraded = true;
            }
        if (upgraded && !t->Backup.bBackup) SetDefaultBackupFolder(t, false);
    }
    return ok;
}

// Writes just what a run changes, so a result can be stored without the options. The guid is there
// to say which task it belongs to.
bool WriteTaskResultXml(const tagSYNC_ITEM* t, CXmlOut* out, int indent)
{
    if (!t || !out) return false;
    Writer w{out, indent};
    w.ok = out->WriteHexBytes("guid", &t->guid, 16, indent);
    w.Int("iNumOK", t->Statistics.nOK);
    w.Int("iNumFail", t->Statistics.nFail);
    w.Time("ftLast", t->ftLast);
    w.UInt64("ftLastFullBack", t->ftLastFullBack);
    w.Double("dNextStartTime", t->Schedule.dNextStartTime);
    w.Int("wRunCount", t->Schedule.wRunCount);
    w.UInt("dwLastError", t->dwLastError);
    w.Text("szLastError", t->szLastError);
    return w.ok;
}

bool ReadTaskResultXml(tagSYNC_ITEM* t, const CXmlTag* element)
{
    if (!t || !element) return false;
    // The guid is not read here, so finding the right task is up to the caller. Elements missing
    // from the file leave their fields as they are, and a nameless child makes the result false
    // while the others are still taken.
    return ReadTaskChildren(element, [t](const CXmlTag* e) {
        if (Is(e, "iNumOK")) t->Statistics.nOK = I(e);
        else if (Is(e, "iNumFail")) t->Statistics.nFail = I(e);
        else if (Is(e, "ftLast")) TextToFileTime(Txt(e), &t->ftLast);
        else if (Is(e, "ftLastFullBack")) ReadLastFullBack(t, e);
        else if (Is(e, "dNextStartTime")) t->Schedule.dNextStartTime = TextToDouble(Txt(e));
        else if (Is(e, "wRunCount")) t->Schedule.wRunCount = static_cast<uint8_t>(U(e));
        else if (Is(e, "dwLastError")) t->dwLastError = U(e);
        else if (Is(e, "szLastError")) ReadText(e, t->szLastError, 127);
        return true;
    });
}
