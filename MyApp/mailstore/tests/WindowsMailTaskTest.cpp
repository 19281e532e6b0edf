// A mirror task from a folder of .eml files into the Windows Mail store,
// run through the run queue as users run it: every message arrives once
// with its bytes, and a second run copies nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "WindowsMailFixture.h"
#include "foundation/SafeText.h"
#include "support/SavedTaskRun.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"

namespace {

TEST(WindowsMailTask, MirrorOfEmlFilesCopiesEachMessageOnce)
{
    WindowsMailEnvironment env;
    RegisterWindowsMailSideKind();
    SetTaskFilePath(kUserTaskFile, WideFromUtf8(env.dir.Join("project.qmvr")).c_str());
    // Messages as a backup of the store leaves them: named by their keys,
    // dated by their received times.
    ASSERT_EQ(0, env.Python("def put(folder, subject, body, ns, attach=None):\n"
                            "    m = email.message.EmailMessage()\n"
                            "    m['Subject'] = subject\n"
                            "    m['From'] = 'ann@example.org'\n"
                            "    m.set_content(body)\n"
                            "    if attach: m.add_attachment(attach, maintype='application', subtype='pdf', filename='r.pdf')\n"
                            "    os.makedirs(folder, exist_ok=True)\n"
                            "    path = os.path.join(folder, item_name(subject, ns))\n"
                            "    open(path, 'wb').write(m.as_bytes())\n"
                            "    os.utime(path, ns=(ns, ns))\n"
                            "src = work + '/eml'\n"
                            "put(src, 'Plan for Monday', 'See you\\n', 1700000000123456700)\n"
                            "put(src, 'Gr\\u00fc\\u00dfe', 'Hallo\\n', 1700000100000000000, bytes(range(256)) * 40)\n"
                            "put(src + '/Projects', 'Budget Q1 & more', 'Numbers\\n', 1700000200500000000)\n"));
    CSyncFileSysWindowsMail* empty = OpenWindowsMailSide();   // the store exists, empty
    ASSERT_NE(nullptr, empty) << env.LogText();
    empty->Release();

    CTaskMngr saved;
    auto* t = new tagSYNC_ITEM;
    std::memset(&t->guid, 9, sizeof(GUID));
    t->General.dwTaskID = 9;
    t->General.iDirection = DIRECTION_1_TO_2;
    t->Delete.DeleteMode = DELETE_MIRROR;
    SafeCopyW(t->General.szTaskName, u"eml-to-mail", 72);
    SafeCopyW(t->General.Side1.szFolder, WideFromUtf8(env.dir.Join("eml")).c_str(), kSideFolderSize);
    t->General.Side2.dwFileSys = SIDE_WINDOWS_MAIL;
    SafeCopyW(t->General.Side2.szFolder, u"\\@InBox", kSideFolderSize);
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), t, -1);
    const std::u16string project = WideFromUtf8(env.dir.Join("project.qmvr"));
    ASSERT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));

    SavedTaskStats first = RunSavedTask(project, 9, 120000);
    EXPECT_EQ(0, first.nFail) << env.LogText();
    EXPECT_GE(first.nOK, 3) << env.LogText();
    // Python finds every message once, byte for byte, in its folder.
    std::string out;
    ASSERT_EQ(0, env.Python("inbox = mailbox.Maildir(root).get_folder('Inbox')\n"
                            "def check(folder, path):\n"
                            "    files = sorted(f for f in os.listdir(path) if f.endswith('.eml'))\n"
                            "    stored = sorted(folder.get_bytes(k) for k in folder.keys())\n"
                            "    wanted = sorted(open(os.path.join(path, f), 'rb').read() for f in files)\n"
                            "    print(len(stored), stored == wanted)\n"
                            "check(inbox, work + '/eml')\n"
                            "check(inbox.get_folder('Projects'), work + '/eml/Projects')\n",
                            &out));
    EXPECT_EQ("2 True\n1 True\n", out) << env.LogText();

    // The store now lists the names and times of the files: nothing to do.
    SavedTaskStats second = RunSavedTask(project, 9, 120000);
    EXPECT_EQ(0, second.nOK) << env.LogText();
    EXPECT_EQ(0, second.nFail) << env.LogText();
    ASSERT_EQ(0, env.Python("inbox = mailbox.Maildir(root).get_folder('Inbox')\n"
                            "print(len(inbox), len(inbox.get_folder('Projects')))\n",
                            &out));
    EXPECT_EQ("2 1\n", out);
    SetTaskFilePath(kUserTaskFile, u"");
}

} // namespace
