// Backing a message store up into a local folder and restoring it into an
// empty store, both as tasks through the run queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "MailStoreFixture.h"
#include "MsgFile.h"
#include "engine/SyncMngr.h"
#include "engine/SyncNotify.h"
#include "foundation/FileList.h"
#include "foundation/SafeText.h"
#include "platform/storage.h"
#include "support/QuietSyncSink.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"

namespace {

tagSYNC_ITEM* NewTask(DWORD id, const char16_t* name)
{
    auto* t = new tagSYNC_ITEM;
    std::memset(&t->guid, static_cast<int>(id), sizeof(GUID));
    t->General.dwTaskID = id;
    t->General.iDirection = DIRECTION_1_TO_2;
    t->Delete.DeleteMode = DELETE_MIRROR;
    SafeCopyW(t->General.szTaskName, name, 72);
    return t;
}

void MailSide(tagSYNC_SIDE& side, const char16_t* profile, const char16_t* password)
{
    side.dwFileSys = SIDE_OUTLOOK;
    SafeCopyW(side.szFolder, u"\\@DefStore", kSideFolderSize);
    side.Property.SetString("szUser", profile);
    side.Property.SetProtectedString("szPassword", password);
}

std::vector<std::u16string> Parts(const std::u16string& path)
{
    std::vector<std::u16string> out;
    size_t start = 0;
    for (size_t at; (at = path.find(u'\\', start)) != std::u16string::npos; start = at + 1) out.push_back(path.substr(start, at - start));
    out.push_back(path.substr(start));
    return out;
}

// Subject and body of every message below a store path, by folder.
std::multiset<std::string> Contents(CSyncFileSysMapiEx* fs, const std::u16string& folder, const std::string& scratch)
{
    std::multiset<std::string> out;
    BYTE* list = nullptr;
    int32_t capacity = 0;
    if (fs->ListFolder((folder + u"\\").c_str(), list, capacity, 1, 0, 0) != 0) return out;
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* item = walk.Next()) {
        const std::u16string path = folder + u"\\" + item->Name();
        if (item->folder) {
            for (const std::string& s : Contents(fs, path, scratch)) out.insert(s);
            continue;
        }
        if (fs->FetchFile(path.c_str(), WideFromUtf8(scratch).c_str(), nullptr, nullptr, 1) != 0) {
            out.insert("unreadable " + Utf8FromWide(path));
            continue;
        }
        std::string text;
        RunTool("/usr/bin/python3 -c \"import olefile,sys; o=olefile.OleFileIO(sys.argv[1]); "
                "print(o.openstream('__substg1.0_0037001F').read().decode('utf-16-le'), '|', "
                "o.openstream('__substg1.0_1000001F').read().decode('utf-16-le'))\" '" + scratch + "'", &text);
        // The folder below the store, without the display names of the level words.
        std::string where;
        for (const std::u16string& part : Parts(folder.substr(folder.find(u'\\', 1) + 1))) {
            const size_t second = part.size() > 1 && part[0] == u'@' ? part.find(u'@', 1) : std::u16string::npos;
            where += "\\" + Utf8FromWide(part.substr(0, second));
        }
        out.insert(where + ": " + text);
    }
    std::free(list);
    return out;
}

TEST(MailTask, BackupAndRestoreThroughTheRunQueueKeepEveryMessage)
{
    MailStoreEnvironment env;
    RegisterMapiSideKind();
    SetTaskFilePath(kUserTaskFile, WideFromUtf8(env.dir.Join("project.qmvr")).c_str());
    ASSERT_EQ(0u, MapiSetProfile(u"Empty", u"pw", FALSE));
    ASSERT_EQ(0u, MapiSetProfileStore(u"Empty", u"Restored", WideFromUtf8(env.dir.Join("restored")).c_str(), TRUE));
    {
        CSyncFileSysMapiEx* fs = OpenMailSide();
        ASSERT_NE(nullptr, fs);
        const uint64_t time = 0x01DA111122223333ull;
        ASSERT_TRUE(PutMessage(fs, u"\\@DefStore\\@Messages\\@InBox", u"Report", u"version one", time));
        ASSERT_TRUE(PutMessage(fs, u"\\@DefStore\\@Messages\\@InBox", u"Report", u"version two", time));
        ASSERT_TRUE(PutMessage(fs, u"\\@DefStore\\@Messages\\Projects\\2026", u"Plan: Q1?", u"plan body", 0, true));
        ASSERT_TRUE(PutMessage(fs, u"\\@DefStore\\@Contacts", u"Ann Lee", u"home"));
        ASSERT_TRUE(PutMessage(fs, u"\\@DefStore\\@Contacts", u"Ann Lee", u"work"));
        fs->Release();
    }
    const std::string backup = env.dir.Join("backup");
    CTaskMngr saved, manager;
    tagSYNC_ITEM* b = NewTask(21, u"mail-backup");
    MailSide(b->General.Side1, u"Test", u"secret");
    SafeCopyW(b->General.Side2.szFolder, WideFromUtf8(backup).c_str(), kSideFolderSize);
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), b, -1);
    tagSYNC_ITEM* r = NewTask(22, u"mail-restore");
    SafeCopyW(r->General.Side1.szFolder, WideFromUtf8(backup).c_str(), kSideFolderSize);
    MailSide(r->General.Side2, u"Empty", u"pw");
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), r, -1);
    const std::u16string project = WideFromUtf8(env.dir.Join("project.qmvr"));
    ASSERT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));
    ASSERT_EQ(0, manager.LoadTaskFile(project.c_str(), 0));
    tagSYNC_ITEM* backupTask = manager.FindTaskById(21);
    tagSYNC_ITEM* restoreTask = manager.FindTaskById(22);
    ASSERT_NE(nullptr, backupTask);
    ASSERT_NE(nullptr, restoreTask);

    QuietSink sink;
    CSyncMngr queue;
    queue.SetMainSink(&sink);
    queue.SetTaskMngr(&manager);
    ASSERT_EQ(1, queue.AddTaskToQueue(backupTask, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(backupTask, 60000));
    std::string files;
    RunTool("cd '" + backup + "' && find . -type f | sort", &files);
    EXPECT_EQ(0, backupTask->Statistics.nFail) << env.LogText() << files;
    EXPECT_GE(backupTask->Statistics.nOK, 5) << env.LogText() << files;   // the folders count too
    EXPECT_EQ(5, std::count(files.begin(), files.end(), '\n')) << files;
    // Every backed-up file is an Outlook message file.
    std::string classes;
    RunTool("cd '" + backup + "' && find . -type f -exec /usr/bin/python3 -c \"import olefile,sys; "
            "print(olefile.OleFileIO(sys.argv[1]).root.clsid)\" {} \\; | sort -u", &classes);
    EXPECT_EQ("00020D0B-0000-0000-C000-000000000046\n", classes) << files;

    ASSERT_EQ(1, queue.AddTaskToQueue(restoreTask, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(restoreTask, 60000));
    EXPECT_EQ(0, restoreTask->Statistics.nFail) << env.LogText();
    EXPECT_GE(restoreTask->Statistics.nOK, 5) << env.LogText();
    queue.StopAllTasks(0);
    queue.WaitForAll(60000);

    CSyncFileSysMapiEx* original = OpenMailSide();
    CSyncFileSysMapiEx* restored = OpenMailSide(u"Empty", u"pw");
    ASSERT_NE(nullptr, original);
    ASSERT_NE(nullptr, restored);
    const std::string scratch = env.dir.Join("scratch.msg");
    const std::multiset<std::string> before = Contents(original, u"\\@DefStore", scratch);
    const std::multiset<std::string> after = Contents(restored, u"\\@DefStore", scratch);
    EXPECT_EQ(5u, before.size());
    EXPECT_EQ(before, after);
    EXPECT_EQ(1u, after.count("\\@Messages\\@InBox: Report | version one\n"));
    EXPECT_EQ(1u, after.count("\\@Messages\\@InBox: Report | version two\n"));
    EXPECT_EQ(1u, after.count("\\@Contacts: Ann Lee | work\n"));
    original->Release();
    restored->Release();

    // A second backup finds nothing to do.
    ASSERT_EQ(1, queue.AddTaskToQueue(backupTask, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(backupTask, 60000));
    EXPECT_EQ(0, backupTask->Statistics.nOK) << env.LogText();
    EXPECT_EQ(0, backupTask->Statistics.nFail) << env.LogText();
    queue.StopAllTasks(0);
    queue.WaitForAll(60000);
    SetTaskFilePath(kUserTaskFile, u"");
}

// Every stream of a message file with its digest, read by olefile; in the
// top properties stream the entries the store stamps itself are left out.
std::string StreamDigests(const std::string& path)
{
    const std::string script =
        "import olefile,sys,struct,hashlib\n"
        "o=olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
        "stamped={0x30070040,0x30080040,0x0E080003,0x0FFE0003,0x34F10040}\n"
        "for n in sorted('/'.join(x) for x in o.listdir()):\n"
        "  d=o.openstream(n).read()\n"
        "  if n=='__properties_version1.0':\n"
        "    d=d[:32]+b''.join(sorted(d[i:i+16] for i in range(32,len(d),16) if struct.unpack('<I',d[i:i+4])[0] not in stamped))\n"
        "  print(n, len(d), hashlib.sha256(d).hexdigest()[:16])\n";
    std::string out;
    EXPECT_EQ(0, RunTool("/usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" '" + path + "'", &out)) << out;
    return out;
}

std::vector<BYTE> Packed(const std::vector<std::u16string>& values)
{
    std::vector<BYTE> out;
    for (const std::u16string& v : values) {
        const uint32_t n = static_cast<uint32_t>(v.size() * 2);
        out.insert(out.end(), reinterpret_cast<const BYTE*>(&n), reinterpret_cast<const BYTE*>(&n) + 4);
        out.insert(out.end(), reinterpret_cast<const BYTE*>(v.data()), reinterpret_cast<const BYTE*>(v.data()) + n);
    }
    return out;
}

TEST(MailTask, AMessageWithMultiValuedPropertiesAndAnEmbeddedMessageSurvivesBackupAndRestore)
{
    MailStoreEnvironment env;
    RegisterMapiSideKind();
    SetTaskFilePath(kUserTaskFile, WideFromUtf8(env.dir.Join("project.qmvr")).c_str());
    ASSERT_EQ(0u, MapiSetProfile(u"Empty", u"pw", FALSE));
    ASSERT_EQ(0u, MapiSetProfileStore(u"Empty", u"Restored", WideFromUtf8(env.dir.Join("restored")).c_str(), TRUE));

    // The message as another program wrote it.
    tvxmsg::MsgContent m;
    tvxmsg::SetText(m.props, PR_SUBJECT_W, u"Fwd: plan");
    tvxmsg::SetText(m.props, PR_BODY_W, u"see the attached message");
    tvxmsg::SetLong(m.props, PR_MESSAGE_FLAGS, MSGFLAG_READ);
    m.props[PROP_TAG(MV_FLAG | PT_UNICODE, 0x8001)] = Packed({u"Red", u"Blue"});
    m.props[PROP_TAG(MV_FLAG | PT_LONG, 0x8002)] = {7, 0, 0, 0, 9, 0, 0, 0};
    auto inner = std::make_shared<tvxmsg::MsgContent>();
    tvxmsg::SetText(inner->props, PR_SUBJECT_W, u"plan");
    tvxmsg::SetText(inner->props, PR_BODY_W, u"the plan itself");
    inner->props[PROP_TAG(PT_MV_BINARY, 0x8003)] = {2, 0, 0, 0, 0xAB, 0xCD};
    tvxmsg::PropMap r;
    tvxmsg::SetText(r, PR_DISPLAY_NAME_W, u"Ann");
    inner->recipients.push_back(r);
    tvxmsg::PropMap a;
    tvxmsg::SetText(a, PR_ATTACH_FILENAME_W, u"plan.msg");
    tvxmsg::SetLong(a, 0x37050003, 5);   // attached as a message
    a[tvxmsg::kAttachDataObject];
    m.attachments.push_back(a);
    m.embedded[0] = inner;
    const std::string original = env.dir.Join("original.msg");
    {
        IStorage* s = nullptr;
        ASSERT_EQ(S_OK, StgCreateStorageEx(WideFromUtf8(original).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                           STGFMT_STORAGE, 0, nullptr, nullptr, IID_IStorage, reinterpret_cast<void**>(&s)));
        ASSERT_EQ(S_OK, tvxmsg::WriteMsg(s, m));
        ASSERT_EQ(S_OK, s->Commit(STGC_DEFAULT));
        s->Release();
    }
    {
        CSyncFileSysMapiEx* fs = OpenMailSide();
        ASSERT_NE(nullptr, fs);
        int resume = 0;
        ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(original).c_str(), u"\\@DefStore\\@Messages\\@InBox\\plan.msg", nullptr,
                                    &resume, 1));
        fs->Release();
    }

    const std::string backup = env.dir.Join("backup");
    CTaskMngr saved, manager;
    tagSYNC_ITEM* b = NewTask(31, u"mail-backup");
    MailSide(b->General.Side1, u"Test", u"secret");
    SafeCopyW(b->General.Side2.szFolder, WideFromUtf8(backup).c_str(), kSideFolderSize);
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), b, -1);
    tagSYNC_ITEM* rt = NewTask(32, u"mail-restore");
    SafeCopyW(rt->General.Side1.szFolder, WideFromUtf8(backup).c_str(), kSideFolderSize);
    MailSide(rt->General.Side2, u"Empty", u"pw");
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), rt, -1);
    const std::u16string project = WideFromUtf8(env.dir.Join("project.qmvr"));
    ASSERT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));
    ASSERT_EQ(0, manager.LoadTaskFile(project.c_str(), 0));
    QuietSink sink;
    CSyncMngr queue;
    queue.SetMainSink(&sink);
    queue.SetTaskMngr(&manager);
    for (DWORD id : {31u, 32u}) {
        tagSYNC_ITEM* task = manager.FindTaskById(id);
        ASSERT_NE(nullptr, task);
        ASSERT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
        ASSERT_EQ(1, queue.WaitForTask(task, 60000));
        EXPECT_EQ(0, task->Statistics.nFail) << env.LogText();
    }
    queue.StopAllTasks(0);
    queue.WaitForAll(60000);

    // The backed-up file and the restored message carry every stream.
    std::string files;
    RunTool("cd '" + backup + "' && find . -type f -name '*.msg'", &files);
    ASSERT_EQ(1, std::count(files.begin(), files.end(), '\n')) << files;
    while (!files.empty() && files.back() == '\n') files.pop_back();
    const std::string want = StreamDigests(original);
    EXPECT_NE(std::string::npos, want.find("__attach_version1.0_#00000000/__substg1.0_3701000D/__substg1.0_80031102-00000000"))
        << want;
    EXPECT_EQ(want, StreamDigests(backup + "/" + files.substr(2)));
    CSyncFileSysMapiEx* restored = OpenMailSide(u"Empty", u"pw");
    ASSERT_NE(nullptr, restored);
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const std::u16string inbox = u"\\@DefStore\\@Messages\\@InBox";
    ASSERT_EQ(0u, restored->ListFolder((inbox + u"\\").c_str(), list, capacity, 1, 0, 0));
    CFileListWalk walk(list, capacity);
    const FILE_LIST_ITEM* item = walk.Next();
    ASSERT_NE(nullptr, item);
    const std::string fetched = env.dir.Join("fetched.msg");
    ASSERT_EQ(0u, restored->FetchFile((inbox + u"\\" + item->Name()).c_str(), WideFromUtf8(fetched).c_str(), nullptr,
                                      nullptr, 1));
    EXPECT_EQ(nullptr, walk.Next());
    std::free(list);
    restored->Release();
    EXPECT_EQ(want, StreamDigests(fetched));
    SetTaskFilePath(kUserTaskFile, u"");
}

} // namespace
