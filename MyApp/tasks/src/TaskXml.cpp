#include "tasks/TaskXml.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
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
#include "uikit/AttributedText.h"

namespace {

// ---- writing --------------------------------------------------------------

struct Writer {
    CXmlOut* out;
    int indent;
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
        if (key)
            Protected((std::string(n) + "E").c_str(), v);
        else
            Text(n, v);
    }
};

std::string PercentList(const uint16_t* values)
{
    std::string s;
    for (int i = 0; i < 48; ++i) {
        if (i) s += ',';
        s += std::to_string(values[i]);
    }
    return s;
}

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
    w.Bag(key ? "Property1E" : "Property1", g.Side1.Property, key);
    w.Bag(key ? "Property2E" : "Property2", g.Side2.Property, key);
    w.Close("General");
}

void WriteBackup(Writer& w, const tagSYNC_ITEM* t, ICryptData* key)
{
    const tagSYNC_BACKUP& b = t->Backup;
    w.Open("Backup");
    w.Int("bBackup", b.bBackup);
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

void WriteExcludeInclude(Writer& w, const tagSYNC_ITEM* t)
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
        if (!e.GetItem(i, text, 324, isFolder, flags, isInclude, nameOffset)) continue;
        char attrs[64];
        std::snprintf(attrs, sizeof attrs, "IsFolder=\"%d\" IsInclude=\"%d\"", isFolder ? 1 : 0, isInclude ? 1 : 0);
        w.ok = w.out->OpenElementAttrs("item", attrs, w.indent, false) && w.out->WriteEscapedText(text) &&
               w.out->CloseElement("item", 0, true) && w.ok;
    }
    w.Close("list");
    w.Close("ExcludeInclude");
}

void WriteFilter(Writer& w, const tagSYNC_ITEM* t)
{
    const tagSYNC_FILTER& f = t->Filter;
    w.Open("Filter");
    w.Text("szTypes", f.szTypes);
    w.Int("bIncludeDir", static_cast<int32_t>(f.bIncludeDir));
    w.Int("bExclude", static_cast<int32_t>(f.bExclude));
    w.Int("bDesignatedTimeRange", static_cast<int32_t>(f.bDesignatedTimeRange));
    if (f.bDesignatedTimeRange) {
        w.Int("iTimeType", static_cast<int32_t>(f.iTimeType));
        if (f.iTimeType == 3 || f.iTimeType == 4) {
            w.Time("ftFrom", f.ftFrom);
            w.Time("ftTo", f.ftTo);
        }
        if (f.iTimeType == 1) {
            w.Int("wPastDays", f.wPastDays);
            w.Int("wPastMins", f.wPastMins);
        }
    }
    w.Int("bBackupNoChanged", static_cast<int32_t>(f.bBackupNoChanged));
    w.Int("iIgnoreChangedInSeconds", f.iIgnoreChangedInSeconds);
    w.Int("bIgnoreDstDifference", static_cast<int32_t>(f.bIgnoreDstDifference));
    w.Int("bFilterFolder", static_cast<int32_t>(f.bFilterFolder));
    w.Int("bNoCopyLargeFileAtDaytime", static_cast<int32_t>(f.bNoCopyLargeFileAtDaytime));
    if (f.bNoCopyLargeFileAtDaytime) w.UInt("dwLargeFileSizeMB", f.dwLargeFileSizeMB);
    w.Int("bOnlyScanSourceFolder", static_cast<int32_t>(f.bOnlyScanSourceFolder));
    w.Close("Filter");
}

void WriteCopyOptions(Writer& w, const tagSYNC_ITEM* t)
{
    const tagSYNC_COPYOPTIONS& c = t->CopyOptions;
    w.Open("CopyOptions");
    w.Int("bCopyEmptyFolder", static_cast<int32_t>(c.bCopyEmptyFolder));
    w.Int("bProtectReadOnly", static_cast<int32_t>(c.bProtectReadOnly));
    w.Int("bUseTempFile", c.bUseTempFile);
    w.Int("bNotUseSegments", static_cast<int32_t>(c.bNotUseSegments));
    w.Int("bResumeFromBreakPoint", c.bResumeFromBreakPoint);
    w.Int("iNumOfThread", static_cast<int32_t>(c.iNumOfThread));
    w.Int("iPriority", static_cast<int32_t>(c.iPriority));
    w.Int("iVerification", static_cast<int32_t>(c.iVerification));
    w.Int("bCopyNtfsPermissions", static_cast<int32_t>(c.bCopyNtfsPermissions));
    w.Int("bCopyFolderTimestamp", c.bCopyFolderTimestamp);
    w.Int("iRetryCount", static_cast<int32_t>(c.iRetryCount));
    w.Close("CopyOptions");
}

void WriteVss(Writer& w, const tagSYNC_ITEM* t)
{
    w.Open("VSS");
    w.Int("bUseVolumeShadowCopy", static_cast<int32_t>(t->VSS.bUseVolumeShadowCopy));
    if (t->VSS.bUseVolumeShadowCopy) {
        w.Int("bVSSCheckOpen", static_cast<int32_t>(t->VSS.bVSSCheckOpen));
        w.Text("pszWriters", t->VSS.pszWriters);
    }
    w.Close("VSS");
}

void WriteRename(Writer& w, const tagSYNC_ITEM* t)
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
        WCHAR oldText[260] = {}, newText[260] = {};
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

void WriteEncryption(Writer& w, const tagSYNC_ITEM* t)
{
    const tagSYNC_ENCRYPTION& e = t->Encryption;
    w.Open("Encryption");
    w.Int("dwEncryptOpt", static_cast<int32_t>(e.dwEncryptOpt));
    if (e.dwEncryptOpt) {
        w.Int("bAsZIP", static_cast<int32_t>(e.bAsZIP));
        if (e.bAsVYK) w.Int("bAsVYK", e.bAsVYK);
        w.Int("iEncryptDecryptOnce", e.iEncryptDecryptOnce);
        w.Int("bRememberPassword", static_cast<int32_t>(e.bRememberPassword));
        w.Text("szCryptDes", e.szCryptDes);
        w.Protected("szCryptPassword", e.szCryptPassword);
        w.Text("szNoCompressTypes", e.szNoCompressTypes);
        w.Int("bEncryptName", static_cast<int32_t>(e.bEncryptName));
    }
    w.Close("Encryption");
}

void WriteDelete(Writer& w, const tagSYNC_ITEM* t)
{
    const tagSYNC_DELETE& d = t->Delete;
    w.Open("Delete");
    w.Int("DeleteMode", static_cast<int32_t>(d.DeleteMode));
    w.Int("bDetectMoveFile", d.bDetectMoveFile);
    w.Int("DeleteMode2", static_cast<int32_t>(d.DeleteMode2));
    w.Int("bDeleteOldFiles", static_cast<int32_t>(d.bDeleteOldFiles));
    if (d.bDeleteOldFiles) {
        w.Int("iOldDays", static_cast<int32_t>(d.iOldDays));
        w.Int("bDeleteTargetOnly", static_cast<int32_t>(d.bDeleteTargetOnly));
    }
    w.Int("bDeleteEmptyFolder", d.bDeleteEmptyFolder);
    w.Close("Delete");
}

void WriteSchedule(Writer& w, const tagSYNC_ITEM* t)
{
    const tagSYNC_SCHEDULE& s = t->Schedule;
    w.Open("Schedule");
    w.UInt("ScheduleMode", s.ScheduleMode);
    if (s.ScheduleMode) {
        w.Double("dNextStartTime", s.dNextStartTime);
        w.Double("dLastStartTime", s.dLastStartTime);
        w.Double("dMaxLap", s.dMaxLap);
        w.Int("wRunCount", s.wRunCount);
        w.Int("wStartDelay", s.wStartDelay);
        w.Int("wType", s.wType);
        switch (s.wType) {
        case SCHEDULE_ONCE:
            w.Open("Once");
            w.Int("wYear", s.Once.wYear);
            w.Int("wMonth", s.Once.wMonth);
            w.Int("wDay", s.Once.wDay);
            w.Int("wHourB", s.wHourB);
            w.Int("wMinB", s.wMinB);
            w.Int("wMinInterval", s.wMinInterval);
            w.Close("Once");
            break;
        case SCHEDULE_HOURLY:
            w.Open("EveryHour");
            w.UInt("dwHour", s.EveryHour.dwHour);
            w.Int("wMinB", s.wMinB);
            w.Int("wMinInterval", s.wMinInterval);
            w.Close("EveryHour");
            break;
        case SCHEDULE_WEEKLY:
            w.Open("EveryDay");
            w.Int("wDay", s.EveryDay.wDay);
            w.Int("wHourB", s.wHourB);
            w.Int("wMinB", s.wMinB);
            w.Int("wMinInterval", s.wMinInterval);
            w.Close("EveryDay");
            break;
        case SCHEDULE_MONTHLY:
            w.Open("EveryMonth");
            w.Int("wDay", s.EveryMonth.wDay);
            w.Int("wType", s.EveryMonth.wType);
            w.Int("wHourB", s.wHourB);
            w.Int("wMinB", s.wMinB);
            w.Int("wMinInterval", s.wMinInterval);
            w.Close("EveryMonth");
            break;
        case SCHEDULE_EVERY_MINUTES:
            w.Open("EveryMinutes");
            w.Int("wMinutes", s.EveryMinutes.wMinutes);
            w.Close("EveryMinutes");
            break;
        default:
            break;
        }
    }
    w.Close("Schedule");
}

void WriteBandwidth(Writer& w, const tagSYNC_ITEM* t)
{
    const tagSYNC_BANDWIDTHLIMIT& b = t->BandwidthLimit;
    w.Open("BandwidthLimit");
    w.Int("bLimitSpeed", static_cast<int32_t>(b.bLimitSpeed));
    if (b.bLimitSpeed) {
        w.UInt("dwNoLimitDays", b.dwNoLimitDays);
        w.Int("lMaxKbLimit0", b.lMaxKbLimit0);
        w.Int("lMaxKbLimit1", b.lMaxKbLimit1);
        w.ok = w.out->WriteRawElement("wPercentLimits0", PercentList(b.wPercentLimits0).c_str(), w.indent) && w.ok;
        w.ok = w.out->WriteRawElement("wPercentLimits1", PercentList(b.wPercentLimits1).c_str(), w.indent) && w.ok;
    }
    w.Close("BandwidthLimit");
}

void WriteLog(Writer& w, const tagSYNC_ITEM* t)
{
    const tagSYNC_LOG& l = t->Log;
    w.Open("Log");
    w.Int("bLog", l.bLog);
    if (l.bLog) w.Int("iMaxLogDays", l.iMaxLogDays);
    w.Int("bSaveLogFile", l.bSaveLogFile);
    if (l.bSaveLogFile) {
        w.Text("szLogFile", l.szLogFile);
        w.Int("iMaxPreservingDays", static_cast<int32_t>(l.iMaxPreservingDays));
    }
    w.Int("bOnlyExportFailedItems", static_cast<int32_t>(l.bOnlyExportFailedItems));
    w.Int("bSendMail", static_cast<int32_t>(l.bSendMail));
    if (l.bSendMail) {
        w.Int("iMailLogCondition", static_cast<int32_t>(l.iMailLogCondition));
        w.Text("szSubject", l.szSubject);
        w.Text("szAddress", l.szAddress);
        w.Int("DonotAttachLog", static_cast<int32_t>(l.DonotAttachLog));
    }
    w.Close("Log");
}

void WriteApplication(Writer& w, const tagSYNC_ITEM* t)
{
    const tagSYNC_APPLICATION& a = t->Application;
    w.Open("Application");
    w.Text("szApp1", a.szApp1);
    if (a.szApp1[0]) {
        w.Text("szArg1", a.szArg1);
        w.Int("bWaitForAppEnd", static_cast<int32_t>(a.bWaitForAppEnd));
        w.Int("bRunWhenHaveFile", static_cast<int32_t>(a.bRunWhenHaveFile));
        w.Int("bRunWhenExitCodeIs0", static_cast<int32_t>(a.bRunWhenExitCodeIs0));
    }
    w.Int("iRunTaskIDs", a.iRunTaskIDs);
    w.Text("szApp2", a.szApp2);
    if (a.szApp2[0] || a.iRunTaskIDs) w.Text("szArg2", a.szArg2);
    w.Text("szAddonDLL", a.szAddonDLL);
    w.Close("Application");
}

void WriteMisc(Writer& w, const tagSYNC_ITEM* t)
{
    const tagSYNC_MISC& m = t->Misc;
    w.Open("Misc");
    constexpr DWORD kRemoteNoRaid = 0x3EFBD9;
    if ((t->General.Side1.dwFileSys & kRemoteNoRaid) || (t->General.Side2.dwFileSys & kRemoteNoRaid))
        w.Int("CreateMetaFile", static_cast<int32_t>(m.CreateMetaFile));
    if (t->Schedule.ScheduleMode & SCHEDULE_REALTIME) {
        w.Int("DoFullSyncAtBegin", static_cast<int32_t>(m.DoFullSyncAtBegin));
        w.UInt("MonitorSyncCycle", m.MonitorSyncCycle);
        w.UInt("MonitorSyncIdle", m.MonitorSyncIdle);
        w.UInt("MonitorMail", m.MonitorMail);
        w.Int("MonitorIgnoreSubChange", static_cast<int32_t>(m.MonitorIgnoreSubChange));
        w.Int("MonitorDetailedLog", static_cast<int32_t>(m.MonitorDetailedLog));
    }
    w.Int("bPercentThreshhold", static_cast<int32_t>(m.bPercentThreshhold));
    if (m.bPercentThreshhold) {
        w.Int("iPercentCompare", static_cast<int32_t>(m.iPercentCompare));
        w.Int("uPercentThreshhold", static_cast<int32_t>(m.uPercentThreshhold));
    }
    w.Close("Misc");
}

// ---- reading --------------------------------------------------------------

bool Is(const CXmlTag* e, const char* name) { return XmlNameEquals(e->name, name, false) != 0; }
const char* Txt(const CXmlTag* e) { return e->text ? e->text : ""; }
int32_t I(const CXmlTag* e) { return TextToInt(Txt(e)); }
uint32_t U(const CXmlTag* e) { return TextToUInt(Txt(e)); }

// At most maxChars characters into out.
void ReadText(const CXmlTag* e, WCHAR* out, int maxChars)
{
    out[0] = 0;
    if (e->text) XmlTextToWide(e->text, out, maxChars + 1);
    out[maxChars] = 0;
}

bool ReadProt(const CXmlTag* e, WCHAR* out, int maxChars)
{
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
    bag.RemoveAll();
    bag.ReadXml(e);
}

bool ReadKeyedBag(const CXmlTag* e, CVykPropertyBag& bag, ICryptData* key)
{
    if (!e->ChildCount() || !key) return false;
    bag.RemoveAll();
    return bag.ReadDataElement(e, key) != 0;
}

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
    if (ok && version < 0x3B000101u) {
        for (tagSYNC_SIDE* s : {&g.Side1, &g.Side2}) {
            if (s->dwFileSys == SIDE_S3 && !s->Property.Find("iStorageClass"))
                s->Property.SetInt("iStorageClass", s->Property.GetInt("bReducedRedandancy") ? 2 : 0);
        }
    }
    g.ResolveRootPaths();
    return ok;
}

bool ReadBackup(tagSYNC_ITEM* t, const CXmlTag* sec, ICryptData* key)
{
    tagSYNC_BACKUP& b = t->Backup;
    b.SetDefaults();
    bool ok = true, haveKind = false, haveBag = false;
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
    if (haveKind && haveBag) {
        std::memcpy(b.SideB.szFolder, folder, sizeof folder);
        return ok;
    }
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
    if (b.SideB.dwFileSys == SIDE_ZIP && zipProtect) {
        bag.SetProtectedString("szPassword", zipPassword);
        bag.SetInt("iEncryptionMethod", zipAlgorithm);
    } else {
        bag.Remove("szPassword");
        bag.Remove("iEncryptionMethod");
    }
    std::memset(zipPassword, 0, sizeof zipPassword);
    return ok;
}

bool ReadExcludeInclude(tagSYNC_ITEM* t, const CXmlTag* sec)
{
    tagSYNC_EXCLUDEINCLUDE& x = t->ExcludeInclude;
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
                if (!text[0]) {
                    ok = false;
                    continue;
                }
                const CXmlAttrb* f = item->FindAttribute("IsFolder");
                const CXmlAttrb* in = item->FindAttribute("IsInclude");
                x.AddItem(text, f && f->value ? TextToInt(f->value) : 0, in && in->value ? TextToInt(in->value) : 0,
                          0);
            }
        }
    }
    return ok;
}

void ReadFilter(tagSYNC_ITEM* t, const CXmlTag* sec)
{
    tagSYNC_FILTER& f = t->Filter;
    f = tagSYNC_FILTER{};
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        if (Is(e, "szTypes")) {
            WCHAR types[520];
            ReadText(e, types, 519);
            if (types[0]) std::memcpy(f.szTypes, types, sizeof types);
        } else if (Is(e, "bIncludeDir")) f.bIncludeDir = static_cast<uint32_t>(I(e));
        else if (Is(e, "bExclude")) f.bExclude = static_cast<uint32_t>(I(e));
        else if (Is(e, "bDesignatedTimeRange")) f.bDesignatedTimeRange = static_cast<uint32_t>(I(e));
        else if (Is(e, "iTimeType")) f.iTimeType = static_cast<uint32_t>(I(e));
        else if (Is(e, "iTimeType2")) f.iTimeType2 = static_cast<uint32_t>(I(e));
        else if (Is(e, "ftFrom")) TextToFileTime(Txt(e), &f.ftFrom);
        else if (Is(e, "ftTo")) TextToFileTime(Txt(e), &f.ftTo);
        else if (Is(e, "wPastDays")) f.wPastDays = static_cast<uint16_t>(U(e));
        else if (Is(e, "wPastMins")) f.wPastMins = static_cast<uint16_t>(U(e));
        else if (Is(e, "bBackupNoChanged")) f.bBackupNoChanged = static_cast<uint32_t>(I(e));
        else if (Is(e, "bBackupNoChanged2")) f.bBackupNoChanged2 = static_cast<uint32_t>(I(e));
        else if (Is(e, "iIgnoreChangedInSeconds")) f.iIgnoreChangedInSeconds = I(e);
        else if (Is(e, "bIgnoreDstDifference")) f.bIgnoreDstDifference = static_cast<uint32_t>(I(e));
        else if (Is(e, "bFilterFolder")) f.bFilterFolder = static_cast<uint32_t>(I(e));
        else if (Is(e, "bNoCopyLargeFileAtDaytime")) f.bNoCopyLargeFileAtDaytime = static_cast<uint32_t>(I(e));
        else if (Is(e, "dwLargeFileSizeMB")) f.dwLargeFileSizeMB = U(e);
        else if (Is(e, "bOnlyScanSourceFolder")) f.bOnlyScanSourceFolder = static_cast<uint32_t>(I(e));
    }
}

void ReadCopyOptions(tagSYNC_ITEM* t, const CXmlTag* sec)
{
    tagSYNC_COPYOPTIONS& c = t->CopyOptions;
    c = tagSYNC_COPYOPTIONS{};
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        const uint32_t v = static_cast<uint32_t>(I(e));
        if (Is(e, "bCopyEmptyFolder")) c.bCopyEmptyFolder = v;
        else if (Is(e, "bProtectReadOnly")) c.bProtectReadOnly = v;
        else if (Is(e, "bUseTempFile")) c.bUseTempFile = I(e);
        else if (Is(e, "bNotUseSegments")) c.bNotUseSegments = v;
        else if (Is(e, "bResumeFromBreakPoint")) c.bResumeFromBreakPoint = I(e);
        else if (Is(e, "iNumOfThread")) c.iNumOfThread = v;
        else if (Is(e, "iPriority")) c.iPriority = v;
        else if (Is(e, "iVerification")) c.iVerification = v;
        else if (Is(e, "bCopyNtfsPermissions")) c.bCopyNtfsPermissions = v;
        else if (Is(e, "bCopyFolderTimestamp")) c.bCopyFolderTimestamp = I(e);
        else if (Is(e, "iRetryCount")) c.iRetryCount = v;
    }
}

void ReadVss(tagSYNC_ITEM* t, const CXmlTag* sec)
{
    t->VSS.SetDefaults();
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        if (Is(e, "bUseVolumeShadowCopy")) t->VSS.bUseVolumeShadowCopy = static_cast<uint32_t>(I(e));
        else if (Is(e, "bVSSCheckOpen")) t->VSS.bVSSCheckOpen = static_cast<uint32_t>(I(e));
        else if (Is(e, "pszWriters")) {
            WCHAR text[512];
            ReadText(e, text, 511);
            if (text[0]) {
                std::free(t->VSS.pszWriters);
                const size_t n = WcsLen(text) + 1;
                t->VSS.pszWriters = static_cast<WCHAR*>(std::malloc(n * sizeof(WCHAR)));
                if (t->VSS.pszWriters) std::memcpy(t->VSS.pszWriters, text, n * sizeof(WCHAR));
            }
        }
    }
}

void ReadRename(tagSYNC_ITEM* t, const CXmlTag* sec)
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
                if (!oldText[0] || !newText[0]) continue;
                std::vector<ATTR_CHAR> oldP(1024), newP(1024);
                CompileRenamePattern(oldText, static_cast<int>(WcsLen(oldText)), oldP.data(), 1023, kReferenceColour);
                CompileRenamePattern(newText, static_cast<int>(WcsLen(newText)), newP.data(), 1023, kReferenceColour);
                oldP[1023] = newP[1023] = 0;
                r.AddRenameRule(oldP.data(), newP.data(), cont);
            }
        }
    }
}

bool ReadEncryption(tagSYNC_ITEM* t, const CXmlTag* sec)
{
    tagSYNC_ENCRYPTION& x = t->Encryption;
    x.iEncryptDecryptOnce = 0;
    x.bAsVYK = 0;
    bool ok = true;
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        if (Is(e, "dwEncryptOpt")) x.dwEncryptOpt = U(e);
        else if (Is(e, "bAsZIP")) x.bAsZIP = static_cast<uint32_t>(I(e));
        else if (Is(e, "bAsVYK")) x.bAsVYK = I(e);
        else if (Is(e, "iEncryptDecryptOnce")) x.iEncryptDecryptOnce = I(e);
        else if (Is(e, "bRememberPassword")) x.bRememberPassword = static_cast<uint32_t>(I(e));
        else if (Is(e, "szCryptDes")) ReadText(e, x.szCryptDes, 63);
        else if (Is(e, "szCryptPassword")) ok = ReadProt(e, x.szCryptPassword, 63) && ok;
        else if (Is(e, "szNoCompressTypes")) ReadText(e, x.szNoCompressTypes, 519);
        else if (Is(e, "bEncryptName")) x.bEncryptName = U(e);
    }
    return ok;
}

void ReadDelete(tagSYNC_ITEM* t, const CXmlTag* sec)
{
    tagSYNC_DELETE& d = t->Delete;
    d = tagSYNC_DELETE{};
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        if (Is(e, "DeleteMode")) d.DeleteMode = static_cast<uint32_t>(I(e));
        else if (Is(e, "bDetectMoveFile")) d.bDetectMoveFile = I(e);
        else if (Is(e, "DeleteMode2")) d.DeleteMode2 = static_cast<uint32_t>(I(e));
        else if (Is(e, "bDeleteOldFiles")) d.bDeleteOldFiles = static_cast<uint32_t>(I(e));
        else if (Is(e, "iOldDays")) d.iOldDays = static_cast<uint32_t>(I(e));
        else if (Is(e, "bDeleteTargetOnly")) d.bDeleteTargetOnly = static_cast<uint32_t>(I(e));
        else if (Is(e, "bDeleteEmptyFolder")) d.bDeleteEmptyFolder = I(e);
    }
}

void ReadScheduleNested(tagSYNC_SCHEDULE& s, const CXmlTag* sec, int kind)
{
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        const uint32_t v = U(e);
        if (Is(e, "wMinB")) s.wMinB = static_cast<uint8_t>(v);
        else if (Is(e, "wHourB")) s.wHourB = static_cast<uint8_t>(v);
        else if (Is(e, "wMinInterval")) s.wMinInterval = static_cast<uint16_t>(v);
        else if (kind == SCHEDULE_ONCE && Is(e, "wYear")) s.Once.wYear = static_cast<uint16_t>(v);
        else if (kind == SCHEDULE_ONCE && Is(e, "wMonth")) s.Once.wMonth = static_cast<uint8_t>(v);
        else if (kind == SCHEDULE_ONCE && Is(e, "wDay")) s.Once.wDay = static_cast<uint8_t>(v);
        else if (kind == SCHEDULE_HOURLY && Is(e, "dwHour")) s.EveryHour.dwHour = v;
        else if (kind == SCHEDULE_WEEKLY && Is(e, "wDay")) s.EveryDay.wDay = static_cast<uint8_t>(v);
        else if (kind == SCHEDULE_MONTHLY && Is(e, "wDay")) s.EveryMonth.wDay = static_cast<uint8_t>(v);
        else if (kind == SCHEDULE_MONTHLY && Is(e, "wType")) s.EveryMonth.wType = static_cast<uint8_t>(v);
        else if (kind == SCHEDULE_EVERY_MINUTES && Is(e, "wMinutes")) s.EveryMinutes.wMinutes = static_cast<uint16_t>(v);
    }
}

void ReadSchedule(tagSYNC_ITEM* t, const CXmlTag* sec)
{
    tagSYNC_SCHEDULE& s = t->Schedule;
    s = tagSYNC_SCHEDULE{};
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        if (Is(e, "ScheduleMode")) s.ScheduleMode = U(e);
        else if (Is(e, "dNextStartTime")) s.dNextStartTime = TextToDouble(Txt(e));
        else if (Is(e, "dLastStartTime")) s.dLastStartTime = TextToDouble(Txt(e));
        else if (Is(e, "dMaxLap")) s.dMaxLap = TextToDouble(Txt(e));
        else if (Is(e, "wRunCount")) s.wRunCount = static_cast<uint8_t>(U(e));
        else if (Is(e, "wStartDelay")) s.wStartDelay = static_cast<uint16_t>(U(e));
        else if (Is(e, "wType")) s.wType = static_cast<uint16_t>(U(e));
        else if (Is(e, "Once")) ReadScheduleNested(s, e, SCHEDULE_ONCE);
        else if (Is(e, "EveryHour")) ReadScheduleNested(s, e, SCHEDULE_HOURLY);
        else if (Is(e, "EveryDay")) ReadScheduleNested(s, e, SCHEDULE_WEEKLY);
        else if (Is(e, "EveryMonth")) ReadScheduleNested(s, e, SCHEDULE_MONTHLY);
        else if (Is(e, "EveryMinutes")) ReadScheduleNested(s, e, SCHEDULE_EVERY_MINUTES);
    }
    if (s.wMinInterval < 2) s.wMinInterval = 2;
}

void ReadPercentList(const char* text, uint16_t* values)
{
    const char* p = text;
    for (int i = 0; i < 48 && *p; ++i) {
        char digits[16] = {};
        int n = 0;
        while (*p && *p != ',' && n < 15) digits[n++] = *p++;
        while (*p && *p != ',') ++p;
        if (n) values[i] = static_cast<uint16_t>(TextToUInt(digits));
        if (*p == ',') ++p;
    }
}

void ReadBandwidth(tagSYNC_ITEM* t, const CXmlTag* sec)
{
    tagSYNC_BANDWIDTHLIMIT& b = t->BandwidthLimit;
    b = tagSYNC_BANDWIDTHLIMIT{};
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        if (Is(e, "bLimitSpeed")) b.bLimitSpeed = static_cast<uint32_t>(I(e));
        else if (Is(e, "dwNoLimitDays")) b.dwNoLimitDays = U(e);
        else if (Is(e, "lMaxKbLimit0")) b.lMaxKbLimit0 = I(e);
        else if (Is(e, "lMaxKbLimit1")) b.lMaxKbLimit1 = I(e);
        else if (Is(e, "wPercentLimits0")) ReadPercentList(Txt(e), b.wPercentLimits0);
        else if (Is(e, "wPercentLimits1")) ReadPercentList(Txt(e), b.wPercentLimits1);
    }
}

void ReadLog(tagSYNC_ITEM* t, const CXmlTag* sec)
{
    tagSYNC_LOG& l = t->Log;
    l = tagSYNC_LOG{};
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        if (Is(e, "bLog")) l.bLog = I(e);
        else if (Is(e, "iMaxLogDays")) l.iMaxLogDays = I(e);
        else if (Is(e, "bSaveLogFile")) l.bSaveLogFile = I(e);
        else if (Is(e, "szLogFile")) ReadText(e, l.szLogFile, 259);
        else if (Is(e, "iMaxPreservingDays")) l.iMaxPreservingDays = static_cast<uint32_t>(I(e));
        else if (Is(e, "bOnlyExportFailedItems")) l.bOnlyExportFailedItems = static_cast<uint32_t>(I(e));
        else if (Is(e, "bSendMail")) l.bSendMail = static_cast<uint32_t>(I(e));
        else if (Is(e, "iMailLogCondition")) l.iMailLogCondition = static_cast<uint32_t>(I(e));
        else if (Is(e, "szSubject")) ReadText(e, l.szSubject, 127);
        else if (Is(e, "szAddress")) ReadText(e, l.szAddress, 255);
        else if (Is(e, "DonotAttachLog")) l.DonotAttachLog = static_cast<uint32_t>(I(e));
    }
}

void ReadApplication(tagSYNC_ITEM* t, const CXmlTag* sec)
{
    tagSYNC_APPLICATION& a = t->Application;
    a = tagSYNC_APPLICATION{};
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        if (Is(e, "szApp1")) ReadText(e, a.szApp1, 259);
        else if (Is(e, "szArg1")) ReadText(e, a.szArg1, 259);
        else if (Is(e, "bWaitForAppEnd")) a.bWaitForAppEnd = static_cast<uint32_t>(I(e));
        else if (Is(e, "bRunWhenHaveFile")) a.bRunWhenHaveFile = static_cast<uint32_t>(I(e));
        else if (Is(e, "bRunWhenExitCodeIs0")) a.bRunWhenExitCodeIs0 = static_cast<uint32_t>(I(e));
        else if (Is(e, "iRunTaskIDs")) a.iRunTaskIDs = I(e);
        else if (Is(e, "szApp2")) ReadText(e, a.szApp2, 259);
        else if (Is(e, "szArg2")) ReadText(e, a.szArg2, 259);
        else if (Is(e, "szAddonDLL")) ReadText(e, a.szAddonDLL, 259);
    }
}

void ReadMisc(tagSYNC_ITEM* t, const CXmlTag* sec)
{
    tagSYNC_MISC& m = t->Misc;
    m = tagSYNC_MISC{};
    for (int i = 0; i < sec->ChildCount(); ++i) {
        const CXmlTag* e = sec->Child(i);
        if (!e->name) continue;
        const uint32_t v = U(e);
        if (Is(e, "CreateMetaFile")) m.CreateMetaFile = static_cast<uint32_t>(I(e));
        else if (Is(e, "DoFullSyncAtBegin")) m.DoFullSyncAtBegin = static_cast<uint32_t>(I(e));
        else if (Is(e, "MonitorSyncCycle") || Is(e, "MonitorSync")) m.MonitorSyncCycle = v ? std::clamp(v, 60u, 2592000u) : 0;
        else if (Is(e, "MonitorSyncIdle")) m.MonitorSyncIdle = v == 0 ? 0 : v <= 5 ? 6 : std::min(v, 7200u);
        else if (Is(e, "MonitorMail")) m.MonitorMail = std::clamp(v, 600u, 86400u);
        else if (Is(e, "MonitorIgnoreSubChange")) m.MonitorIgnoreSubChange = static_cast<uint32_t>(I(e));
        else if (Is(e, "MonitorDetailedLog")) m.MonitorDetailedLog = static_cast<uint32_t>(I(e));
        else if (Is(e, "bPercentThreshhold")) m.bPercentThreshhold = static_cast<uint32_t>(I(e));
        else if (Is(e, "iPercentCompare")) m.iPercentCompare = static_cast<uint32_t>(I(e));
        else if (Is(e, "uPercentThreshhold")) m.uPercentThreshhold = static_cast<uint32_t>(I(e));
    }
}

// A network-share backup side without its own account borrows the one of
// the synchronised side on the same share.
bool CompleteShareBackup(tagSYNC_ITEM* t)
{
    tagSYNC_SIDE& b = t->Backup.SideB;
    if (b.dwFileSys != SIDE_SHARE || b.Property.Find("szNetResource")) return false;
    const WCHAR* end = ParseShareRoot(b.szFolder);
    if (!end) return false;
    const size_t n = static_cast<size_t>(end - b.szFolder);
    for (const tagSYNC_SIDE* s : {&t->General.Side1, &t->General.Side2}) {
        if (s->dwFileSys != SIDE_SHARE) continue;
        const WCHAR* e2 = ParseShareRoot(s->szFolder);
        if (!e2 || static_cast<size_t>(e2 - s->szFolder) != n || WcsNICmp(s->szFolder, b.szFolder, n) != 0) continue;
        for (const char* key : {"szNetResource", "szNetUser", "strRootDir"})
            if (const WCHAR* v = s->Property.GetString(key)) b.Property.SetString(key, v);
        BYTE secret[128];
        uint32_t size = sizeof secret;
        if (s->Property.GetProtectedData("szNetPassword", secret, &size))
            b.Property.SetProtectedData("szNetPassword", secret, size);
        if (const WCHAR* svc = s->Property.GetString("szSvcUser")) {
            b.Property.SetString("szSvcUser", svc);
            size = sizeof secret;
            if (s->Property.GetProtectedData("szSvcPassword", secret, &size))
                b.Property.SetProtectedData("szSvcPassword", secret, size);
        }
        std::memset(secret, 0, sizeof secret);
        return true;
    }
    return true;
}

} // namespace

bool WriteTaskOptionsXml(const tagSYNC_ITEM* t, CXmlOut* out, ICryptData* key, int indent)
{
    if (!t || !out) return false;
    Writer w{out, indent};
    w.ok = out->WriteHexBytes("guid", &t->guid, 16, indent);
    w.Int("bActive", t->bActive);
    w.Time("ftLast", t->ftLast);
    w.UInt64("ftLastFullBack", t->ftLastFullBack);
    WriteGeneral(w, t, key);
    WriteBackup(w, t, key);
    WriteExcludeInclude(w, t);
    WriteFilter(w, t);
    WriteCopyOptions(w, t);
    WriteVss(w, t);
    WriteRename(w, t);
    WriteEncryption(w, t);
    WriteDelete(w, t);
    WriteSchedule(w, t);
    WriteBandwidth(w, t);
    WriteLog(w, t);
    WriteApplication(w, t);
    WriteMisc(w, t);
    return w.ok;
}

bool ReadTaskOptionsXml(tagSYNC_ITEM* t, const CXmlTag* element, ICryptData* key, uint32_t version)
{
    if (!t || !element) return false;
    bool ok = true;
    for (int i = 0; i < element->ChildCount(); ++i) {
        const CXmlTag* e = element->Child(i);
        if (!e->name || !e->name[0]) {
            ok = false;
            continue;
        }
        if (Is(e, "guid")) {
            const size_t digits = std::strlen(Txt(e));
            if (digits < 32) ok = false;
            uint8_t bytes[16] = {};
            HexTextToBytes(Txt(e), bytes, 16);
            std::memcpy(&t->guid, bytes, 16);
        } else if (Is(e, "bActive")) t->bActive = I(e);
        else if (Is(e, "ftLast")) TextToFileTime(Txt(e), &t->ftLast);
        else if (Is(e, "ftLastFullBack")) {
            const uint64_t v = static_cast<uint64_t>(TextToInt64(Txt(e)));
            if (v > t->ftLastFullBack) t->ftLastFullBack = v;
        } else if (Is(e, "General")) ReadGeneral(t, e, key, version);
        else if (Is(e, "Backup")) ReadBackup(t, e, key);
        else if (Is(e, "ExcludeInclude")) ReadExcludeInclude(t, e);
        else if (Is(e, "Filter")) ReadFilter(t, e);
        else if (Is(e, "CopyOptions")) ReadCopyOptions(t, e);
        else if (Is(e, "VSS")) ReadVss(t, e);
        else if (Is(e, "Rename")) ReadRename(t, e);
        else if (Is(e, "Encryption")) ReadEncryption(t, e);
        else if (Is(e, "Delete")) ReadDelete(t, e);
        else if (Is(e, "Schedule")) ReadSchedule(t, e);
        else if (Is(e, "BandwidthLimit")) ReadBandwidth(t, e);
        else if (Is(e, "Log")) ReadLog(t, e);
        else if (Is(e, "Application")) ReadApplication(t, e);
        else if (Is(e, "Misc")) ReadMisc(t, e);
    }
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
    bool ok = true;
    for (int i = 0; i < element->ChildCount(); ++i) {
        const CXmlTag* e = element->Child(i);
        if (!e->name || !e->name[0]) {
            ok = false;
            continue;
        }
        if (Is(e, "iNumOK")) t->Statistics.nOK = I(e);
        else if (Is(e, "iNumFail")) t->Statistics.nFail = I(e);
        else if (Is(e, "ftLast")) TextToFileTime(Txt(e), &t->ftLast);
        else if (Is(e, "ftLastFullBack")) {
            const uint64_t v = static_cast<uint64_t>(TextToInt64(Txt(e)));
            if (v > t->ftLastFullBack) t->ftLastFullBack = v;
        } else if (Is(e, "dNextStartTime")) t->Schedule.dNextStartTime = TextToDouble(Txt(e));
        else if (Is(e, "wRunCount")) t->Schedule.wRunCount = static_cast<uint8_t>(U(e));
        else if (Is(e, "dwLastError")) t->dwLastError = U(e);
        else if (Is(e, "szLastError")) ReadText(e, t->szLastError, 127);
    }
    return ok;
}
