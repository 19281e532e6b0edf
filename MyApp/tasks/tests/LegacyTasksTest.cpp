// Task archives of older versions, written by an independent Python writer
// together with the field values each must load to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/SecretProtection.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/LegacyFields.h"
#include "tasks/LegacyTasks.h"
#include "tasks/TaskMngr.h"
#include "ProjectDump.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

std::string Text(const WCHAR* s) { return s ? Utf8FromWide(s) : std::string(); }
std::string Text(const FILETIME& t) { return std::to_string(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime); }
std::string Text(const GUID& g)
{
    std::string s;
    const auto* b = reinterpret_cast<const unsigned char*>(&g);
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", b[i]);
        s += hex;
    }
    return s;
}
std::string Text(double d)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}
template <class T>
std::enable_if_t<std::is_integral_v<T>, std::string> Text(T v)
{
    if constexpr (std::is_signed_v<T>) return std::to_string(int64_t(v));
    else return std::to_string(uint64_t(v));
}

using Getter = std::function<std::string(const tagSYNC_ITEM&)>;

#define FIELD(path) {#path, [](const tagSYNC_ITEM& t) { return Text(t.path); }}
#define SIDE(s) FIELD(s.dwFileSys), FIELD(s.szFolder), FIELD(s.szDevice), FIELD(s.szRootPath)

const std::map<std::string, Getter>& Fields()
{
    static const std::map<std::string, Getter> fields = {
        FIELD(bActive), FIELD(ftLast), FIELD(ftLastFullBack), FIELD(guid), FIELD(iRunDirection),
        FIELD(dwLastError), FIELD(iTaskKind), FIELD(bServiceTask), FIELD(Statistics.nOK), FIELD(Statistics.nFail),
        FIELD(Schedule.dLastStartTime),
        FIELD(General.iDirection), FIELD(General.dwTaskID), FIELD(General.szTaskName), FIELD(General.bAutoName),
        FIELD(General.dwLegacyKind), SIDE(General.Side1), SIDE(General.Side2),
        FIELD(Backup.bBackup), FIELD(Backup.bBackupNewFile), FIELD(Backup.bZipBackup), FIELD(Backup.bEncryptBackup),
        SIDE(Backup.SideB), FIELD(Backup.dwSubFolderMode), FIELD(Backup.dwFullBackupMinutes),
        FIELD(Backup.iMaxPreservingDays),
        FIELD(ExcludeInclude.bFirstLevelFolderOnly), FIELD(ExcludeInclude.szExcludeSub),
        FIELD(ExcludeInclude.bIgnoreReparsePoint),
        {"ExcludeInclude.count", [](const tagSYNC_ITEM& t) { return Text(t.ExcludeInclude.GetItemCount()); }},
        FIELD(Filter.szTypes), FIELD(Filter.bIncludeDir), FIELD(Filter.bExclude), FIELD(Filter.bDesignatedTimeRange),
        FIELD(Filter.iTimeType), FIELD(Filter.bBackupNoChanged), FIELD(Filter.ftFrom), FIELD(Filter.ftTo),
        FIELD(Filter.wPastDays), FIELD(Filter.wPastMins), FIELD(Filter.bFilterFolder),
        FIELD(Filter.bIgnoreDstDifference), FIELD(Filter.bOnlyScanSourceFolder), FIELD(Filter.iIgnoreChangedInSeconds),
        FIELD(Filter.bNoCopyLargeFileAtDaytime), FIELD(Filter.dwLargeFileSizeMB),
        FIELD(CopyOptions.bCopyEmptyFolder), FIELD(CopyOptions.bProtectReadOnly), FIELD(CopyOptions.bUseTempFile),
        FIELD(CopyOptions.bNotUseSegments), FIELD(CopyOptions.iPriority), FIELD(CopyOptions.bResumeFromBreakPoint),
        FIELD(CopyOptions.iVerification), FIELD(CopyOptions.iRetryCount), FIELD(CopyOptions.iNumOfThread),
        FIELD(VSS.bUseVolumeShadowCopy), FIELD(VSS.bVSSCheckOpen), FIELD(VSS.pszWriters),
        FIELD(Rename.bAttachNumber), FIELD(Rename.bCopyToSameDirectory),
        {"Rename.count", [](const tagSYNC_ITEM& t) { return Text(t.Rename.GetRuleCount()); }},
        FIELD(Encryption.dwEncryptOpt), FIELD(Encryption.bRememberPassword), FIELD(Encryption.szCryptDes),
        FIELD(Encryption.szCryptPassword), FIELD(Encryption.szNoCompressTypes), FIELD(Encryption.bEncryptName),
        FIELD(Delete.DeleteMode), FIELD(Delete.DeleteMode2), FIELD(Delete.iOldDays), FIELD(Delete.bDetectMoveFile),
        FIELD(Delete.bDeleteEmptyFolder), FIELD(Delete.bDeleteTargetOnly), FIELD(Delete.bDeleteOldFiles),
        FIELD(Schedule.ScheduleMode), FIELD(Schedule.wType), FIELD(Schedule.wMinB), FIELD(Schedule.wHourB),
        FIELD(Schedule.wMinInterval), FIELD(Schedule.dwDayWord), FIELD(Schedule.dNextStartTime),
        FIELD(Schedule.wRunCount), FIELD(Schedule.wStartDelay),
        FIELD(BandwidthLimit.bLimitSpeed), FIELD(BandwidthLimit.dwNoLimitDays), FIELD(BandwidthLimit.lMaxKbLimit0),
        FIELD(BandwidthLimit.lMaxKbLimit1),
        FIELD(Log.bLog), FIELD(Log.iMaxLogDays), FIELD(Log.bSaveLogFile), FIELD(Log.szLogFile),
        FIELD(Log.iMaxPreservingDays), FIELD(Log.bOnlyExportFailedItems), FIELD(Log.bSendMail),
        FIELD(Log.iMailLogCondition), FIELD(Log.szSubject), FIELD(Log.szAddress),
        FIELD(Application.szApp1), FIELD(Application.szArg1), FIELD(Application.bWaitForAppEnd),
        FIELD(Application.bRunWhenHaveFile), FIELD(Application.bRunWhenExitCodeIs0), FIELD(Application.iRunTaskIDs),
        FIELD(Application.szApp2), FIELD(Application.szArg2), FIELD(Application.szAddonDLL),
    };
    return fields;
}

#undef SIDE
#undef FIELD

const CVykPropertyBag* BagOf(const tagSYNC_ITEM& t, const std::string& side)
{
    if (side == "General.Side1") return &t.General.Side1.Property;
    if (side == "General.Side2") return &t.General.Side2.Property;
    if (side == "Backup.SideB") return &t.Backup.SideB.Property;
    return nullptr;
}

// The value of a key, or why it has none.
bool Value(const tagSYNC_ITEM& t, const std::string& key, std::string* out)
{
    const size_t bag = key.find(".Property.");
    if (bag != std::string::npos) {
        const CVykPropertyBag* b = BagOf(t, key.substr(0, bag));
        if (!b) return false;
        const std::string name = key.substr(bag + 10);
        // Secrets are compared as the plain text they protect.
        if (name == "szPassword" || name == "szNetPassword" || name == "szSvcPassword" ||
            name == "strScretAccessKeyID") {
            WCHAR secret[256] = {};
            uint32_t size = sizeof secret - 2;
            *out = b->GetProtectedData(name.c_str(), secret, &size) ? Text(secret) : "<missing>";
            return true;
        }
        bool found = false;
        const WCHAR* s = b->GetString(name.c_str(), &found);
        *out = found ? Text(s) : "<missing>";
        return true;
    }
    int index = -1;
    const auto item = [&](const char* prefix) {
        const size_t n = std::strlen(prefix);
        if (key.compare(0, n, prefix) != 0) return false;
        index = std::atoi(key.c_str() + n);
        return true;
    };
    if (item("ExcludeInclude.item.")) {
        WCHAR text[1024];
        int isFolder = 0, flags = 0, isInclude = 0, nameOffset = 0;
        if (!t.ExcludeInclude.GetItem(index, text, 1024, isFolder, flags, isInclude, nameOffset)) *out = "<none>";
        else *out = Text(text) + "|" + std::to_string(isFolder) + "|" + std::to_string(isInclude);
        return true;
    }
    if (item("BandwidthLimit.wPercentLimits0.") || item("BandwidthLimit.wPercentLimits1.")) {
        if (index < 0 || index >= 48) return false;
        const bool second = key[key.find('.') + 15] == '1';
        *out = Text(second ? t.BandwidthLimit.wPercentLimits1[index] : t.BandwidthLimit.wPercentLimits0[index]);
        return true;
    }
    const auto it = Fields().find(key);
    if (it == Fields().end()) return false;
    *out = it->second(t);
    return true;
}

struct ExpectedTask {
    std::vector<std::pair<std::string, std::string>> fields;
};
struct ExpectedGroup {
    uint32_t type = 0;
    std::string name;
    std::vector<ExpectedTask> tasks;
};
struct Fixture {
    std::string name;
    uint32_t version = 0;
    bool wide = true;
    std::vector<ExpectedGroup> groups;
};

Fixture ReadExpect(const std::string& path, const std::string& name)
{
    Fixture f;
    f.name = name;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line == "task") {
            if (f.groups.empty()) f.groups.emplace_back();
            f.groups.back().tasks.emplace_back();
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "version") {
            f.version = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        } else if (key == "wide") {
            f.wide = value == "1";
        } else if (key == "group") {
            ExpectedGroup g;
            const size_t bar = value.find('|');
            g.type = static_cast<uint32_t>(std::strtoul(value.substr(0, bar).c_str(), nullptr, 0));
            if (bar != std::string::npos) g.name = value.substr(bar + 1);
            f.groups.push_back(g);
        } else if (!f.groups.empty() && !f.groups.back().tasks.empty()) {
            f.groups.back().tasks.back().fields.emplace_back(key, value);
        }
    }
    return f;
}

uint64_t LocalNowTicks()
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    FILETIME t;
    SystemTimeToFileTime(&st, &t);
    return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

// The texts whose protected forms the writer puts into the newer fixtures.
const char* const kSecrets[] = {"ftp-pw", "crypt-pw", "zip-pw", "mail-pw", "svc-user", "svc-pw",
                                "s3-access", "s3-secret", "dav-user", "dav-pw"};

class LegacyTasksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_fixtures->clear();
        s_acp = GetACP();
        SetProcessACP(1252);   // narrow fixtures are code page 1252
        s_dir = new TempDir;
        std::ofstream secrets(s_dir->Join("secrets.txt"));
        for (const char* text : kSecrets) {
            BYTE blob[512];
            DWORD size = sizeof blob;
            ASSERT_TRUE(ProtectSecretString(W(text).c_str(), blob, &size));
            // The whole field: its length, the protected bytes, padding to 4.
            std::vector<BYTE> field = {BYTE(size), BYTE(size >> 8), BYTE(size >> 16), BYTE(size >> 24)};
            field.insert(field.end(), blob, blob + size);
            while (field.size() % 4) field.push_back(0);
            secrets << text << '\t';
            char hex[3];
            for (BYTE b : field) {
                std::snprintf(hex, sizeof hex, "%02x", b);
                secrets << hex;
            }
            secrets << '\n';
        }
        secrets.close();
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%08X", GetLegacyPasswordMask());
        const std::string script = std::string(TVX_SOURCE_DIR) + "/MyApp/tasks/tests/legacy_tasks.py";
        ASSERT_EQ(0, RunTool("/usr/bin/python3 '" + script + "' '" + s_dir->Join("") + "' " + mask + " '" +
                             s_dir->Join("secrets.txt") + "'"));
        DIR* d = opendir(s_dir->Join("").c_str());
        ASSERT_NE(nullptr, d);
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 7 && n.compare(n.size() - 7, 7, ".expect") == 0) {
                const std::string base = n.substr(0, n.size() - 7);
                s_fixtures->push_back(ReadExpect(s_dir->Join(n), base));
            }
        }
        closedir(d);
    }
    static void TearDownTestSuite()
    {
        SetProcessACP(s_acp);
        SetLegacyArchiveWideStrings(true);
        delete s_dir;
        s_dir = nullptr;
    }

    static std::string Archive(const Fixture& f) { return s_dir->Join(f.name + ".knf"); }
    static const Fixture* Find(uint32_t version, bool wide)
    {
        for (const Fixture& f : *s_fixtures)
            if (f.version == version && f.wide == wide) return &f;
        return nullptr;
    }

    static UINT s_acp;
    static TempDir* s_dir;
    static std::vector<Fixture>* s_fixtures;
};

UINT LegacyTasksTest::s_acp = 0;
TempDir* LegacyTasksTest::s_dir = nullptr;
std::vector<Fixture>* LegacyTasksTest::s_fixtures = new std::vector<Fixture>;

TEST_F(LegacyTasksTest, EveryFixtureLoadsToItsFieldTable)
{
    ASSERT_GE(s_fixtures->size(), 10u);
    for (const Fixture& f : *s_fixtures) {
        SCOPED_TRACE(f.name);
        CTaskMngr m;
        m.SetTasksModified(0, 1);
        const uint64_t before = LocalNowTicks();
        tagTASKFILE_LOAD_INFO info;
        ASSERT_EQ(1, m.LoadLegacyTaskFile(W(Archive(f)).c_str(), 0, &info)) << Utf8FromWide(info.report.c_str());
        const uint64_t after = LocalNowTicks();
        EXPECT_TRUE(info.report.empty());
        EXPECT_EQ(0, m.IsTasksModified(0));
        EXPECT_EQ(f.wide, LegacyArchiveWideStrings());
        ASSERT_EQ(f.groups.size(), m.groups.size());
        for (size_t gi = 0; gi < f.groups.size(); ++gi) {
            const ExpectedGroup& eg = f.groups[gi];
            const CSyncGroup* g = m.groups[gi];
            EXPECT_EQ(eg.type, g->type);
            EXPECT_EQ(eg.name, Utf8FromWide(g->name));
            ASSERT_EQ(eg.tasks.size(), g->tasks.size());
            for (size_t ti = 0; ti < eg.tasks.size(); ++ti) {
                const tagSYNC_ITEM& t = *g->tasks[ti];
                EXPECT_EQ(g, t.owner);
                EXPECT_EQ(0, t.bServiceTask);
                for (const auto& [key, expected] : eg.tasks[ti].fields) {
                    SCOPED_TRACE("group " + std::to_string(gi) + " task " + std::to_string(ti) + " " + key);
                    std::string actual;
                    ASSERT_TRUE(Value(t, key, &actual)) << "unknown key";
                    if (expected == "now") {
                        const uint64_t v = std::strtoull(actual.c_str(), nullptr, 10);
                        EXPECT_GE(v + 20000000, before);
                        EXPECT_LE(v, after + 20000000);
                    } else if (key == "Schedule.dNextStartTime" || key == "Schedule.dLastStartTime") {
                        EXPECT_EQ(std::strtod(expected.c_str(), nullptr), std::strtod(actual.c_str(), nullptr));
                    } else {
                        EXPECT_EQ(expected, actual);
                    }
                }
            }
        }
    }
}

// A setting with an empty text is written as an empty element and reads
// back as absent, which every getter treats alike.
std::string WithoutEmptySettings(const std::string& dump)
{
    static const std::regex empty(R"(^ *<([^<>/ ]+)></\1>\r?$)");
    std::istringstream in(dump);
    std::string out, line;
    while (std::getline(in, line))
        if (!std::regex_match(line, empty)) out += line + "\n";
    return out;
}

TEST_F(LegacyTasksTest, ConvertedProjectsSaveAndReloadAsTheyWereRead)
{
    TempDir dir;
    for (const Fixture& f : *s_fixtures) {
        SCOPED_TRACE(f.name);
        CTaskMngr m;
        ASSERT_EQ(1, m.LoadLegacyTaskFile(W(Archive(f)).c_str(), 0));
        const std::u16string saved = W(dir.Join(f.name + ".qmvr"));
        ASSERT_EQ(1, m.SaveTaskFile(saved.c_str(), 0));
        CTaskMngr back;
        ASSERT_EQ(0, back.LoadTaskFile(saved.c_str(), 0));
        EXPECT_EQ(WithoutEmptySettings(Describe(m)), WithoutEmptySettings(Describe(back)));
    }
}

TEST_F(LegacyTasksTest, TasksWithoutNameOrIdGetADefaultNameAndFreeIds)
{
    size_t checked = 0;
    for (const Fixture& f : *s_fixtures) {
        if (f.version >= 0x30060102) continue;
        SCOPED_TRACE(f.name);
        CTaskMngr m;
        ASSERT_EQ(1, m.LoadLegacyTaskFile(W(Archive(f)).c_str(), 0));
        std::vector<uint32_t> ids;
        for (const CSyncGroup* g : m.groups)
            for (const tagSYNC_ITEM* t : g->tasks) {
                EXPECT_NE(0, t->General.szTaskName[0]);
                EXPECT_EQ(1u, t->General.bAutoName);
                WCHAR name[72];
                MakeDefaultTaskName(t, name);
                EXPECT_EQ(Utf8FromWide(name), Utf8FromWide(t->General.szTaskName));
                EXPECT_NE(0u, t->General.dwTaskID);
                for (uint32_t id : ids) EXPECT_NE(id, t->General.dwTaskID);
                ids.push_back(t->General.dwTaskID);
                ++checked;
            }
    }
    EXPECT_GT(checked, 0u);
}

TEST_F(LegacyTasksTest, OldestFormHoldsOneGroupOfTheOwner)
{
    const Fixture* f = Find(0x35000000, true);
    if (!f) f = Find(0x35000000, false);
    ASSERT_NE(nullptr, f);
    for (int owner : {0, 1}) {
        CTaskMngr m;
        ASSERT_EQ(1, m.LoadLegacyTaskFile(W(Archive(*f)).c_str(), owner));
        ASSERT_EQ(1u, m.groups.size());
        EXPECT_EQ(owner ? GROUP_SERVICE : GROUP_DEFAULT, m.groups[0]->type);
        for (const tagSYNC_ITEM* t : m.groups[0]->tasks) EXPECT_EQ(owner, t->bServiceTask);
    }
}

// Every cut of every archive is refused cleanly; nothing reads past its end.
TEST_F(LegacyTasksTest, CutArchivesFailWithoutReadingPastTheirEnd)
{
    for (const Fixture& f : *s_fixtures) {
        SCOPED_TRACE(f.name);
        const std::vector<unsigned char> bytes = ReadFileBytes(Archive(f));
        size_t consumed = 0;
        {
            CTaskMngr m;
            CLegacyArchive ar(bytes.data(), bytes.size(), true);
            ASSERT_NO_THROW(SerializeLegacyTasks(&m, ar, 0));
            consumed = ar.Position();
        }
        for (size_t n = 0; n < consumed; ++n) {
            CTaskMngr m;
            CLegacyArchive ar(bytes.data(), n, true);
            EXPECT_THROW(SerializeLegacyTasks(&m, ar, 0), CLegacyArchiveError) << n;
        }
    }
}

struct Generations : LegacyTasksTest {
    TempDir dir;
    std::string Path(const char* ext) { return dir.Join(std::string("project") + ext); }
    std::vector<unsigned char> Good()
    {
        const Fixture* f = Find(0x3B000102, true);
        EXPECT_NE(nullptr, f);
        return f ? ReadFileBytes(Archive(*f)) : std::vector<unsigned char>();
    }
    void Put(const char* ext, std::vector<unsigned char> bytes, size_t keep = SIZE_MAX)
    {
        if (keep < bytes.size()) bytes.resize(keep);
        ASSERT_TRUE(WriteFileBytes(Path(ext), bytes.data(), bytes.size()));
    }
};

TEST_F(Generations, DamagedOrMissingArchivesFallBackToTheirOlderCopies)
{
    const std::vector<unsigned char> good = Good();
    ASSERT_FALSE(good.empty());
    CTaskMngr expected;
    {
        CLegacyArchive ar(good.data(), good.size(), true);
        SerializeLegacyTasks(&expected, ar, 0);
    }
    const struct {
        const char* name;
        size_t knf, knf1, knf2;   // SIZE_MAX whole, 0 missing, else cut to that size
        const char* read;
        bool ok;
    } rows[] = {
        {"damaged newest", 100, SIZE_MAX, 0, ".knf~", true},
        {"missing newest", 0, SIZE_MAX, 0, ".knf~", true},
        {"two damaged", 100, 50, SIZE_MAX, ".kn~~", true},
        {"only the oldest", 0, 0, SIZE_MAX, ".kn~~", true},
        {"all damaged", 100, 50, 30, ".kn~~", false},
        {"nothing there", 0, 0, 0, ".knf", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* ext : {".knf", ".knf~", ".kn~~"}) std::remove(Path(ext).c_str());
        if (row.knf) Put(".knf", good, row.knf);
        if (row.knf1) Put(".knf~", good, row.knf1);
        if (row.knf2) Put(".kn~~", good, row.knf2);
        // The other owner's project stays whatever happens.
        CTaskMngr m;
        auto* service = m.GetServiceGroup(1);
        auto* kept = new tagSYNC_ITEM;
        CSyncGroup::InsertTask(service, kept, -1);
        m.SetTasksModified(0, 1);
        tagTASKFILE_LOAD_INFO info;
        EXPECT_EQ(row.ok ? 1 : 0, m.LoadLegacyTaskFile(W(Path(".knf")).c_str(), 0, &info));
        EXPECT_EQ(W(Path(row.read)), info.pathRead);
        ASSERT_FALSE(m.groups.empty());
        EXPECT_EQ(service, m.groups[0]);
        ASSERT_EQ(1u, service->tasks.size());
        if (row.ok) {
            EXPECT_TRUE(info.usedOlderGeneration);
            EXPECT_NE(std::u16string::npos, info.report.find(u"previous copy"));
            EXPECT_EQ(0, m.IsTasksModified(0));
            delete m.groups[0];
            m.groups.erase(m.groups.begin());
            EXPECT_EQ(Describe(expected), Describe(m));
        } else {
            EXPECT_EQ(1, m.IsTasksModified(0));
            const std::u16string report = row.knf2 ? u"Invalid setting file [" + W(Path(".kn~~")) + u"]!" : u"";
            EXPECT_EQ(report, info.report);
        }
    }
}

TEST_F(Generations, ForeignNewerAndBadRecordsAreRefusedWithTheirReports)
{
    std::vector<unsigned char> good = Good();
    ASSERT_GT(good.size(), 64u);
    // The first record's marker lies after the header, the group and the
    // task count, the guid, bActive, ftLast and one skipped byte.
    CLegacyArchive probe(good.data(), good.size(), true);
    probe.Skip(8 + 4 + 4 + 2 + 4 + 4);
    probe.ReadString(nullptr, 0);
    probe.Skip(4 + 16 + 4 + 8 + 1);
    const size_t marker = probe.Position();

    const struct {
        const char* name;
        size_t at;
        unsigned char value;
        const char16_t* report;
    } rows[] = {
        {"foreign", 0, 'X', u"Invalid setting file [%s]!"},
        {"newer", 8, 0x03, u"Can not read newer setting file [%s]!"},
        {"bad group marker", 16, 0x00, u"Invalid setting file [%s]!"},
        {"a view group", 22, GROUP_SEARCH, u"Invalid setting file [%s]!"},
        {"bad record marker", marker, 0x00, u"Invalid setting file [%s]!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<unsigned char> bytes = good;
        bytes[row.at] = row.value;
        Put(".knf", bytes);
        CTaskMngr m;
        tagTASKFILE_LOAD_INFO info;
        EXPECT_EQ(0, m.LoadLegacyTaskFile(W(Path(".knf")).c_str(), 0, &info));
        std::u16string report = row.report;
        report.replace(report.find(u"%s"), 2, W(Path(".knf")));
        EXPECT_EQ(report, info.report);
    }
    // An empty archive is an empty project.
    Put(".knf", {});
    CTaskMngr m;
    EXPECT_EQ(1, m.LoadLegacyTaskFile(W(Path(".knf")).c_str(), 0));
    EXPECT_TRUE(m.groups.empty());
}

}  // namespace
