/*
 * Tests the engine object and the free helpers around it: action names, side contexts, result
 * texts, task errors and notification. Most tests fill in a task, build an engine on it and then
 * read the outcome from both, because the engine works on the caller's task and writes status,
 * errors and even settings back into it. The task is therefore declared before the engine, so that
 * it is destroyed after the engine's last release. Sinks are declared after the engine and die
 * first, so they are removed by hand.
 */
#include "engine/Kestranehroniser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/SyncNotify.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/errortext.h"
#include "platform/wstr.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "tasks/SyncItem.h"

namespace {

// Releases the engine at the end of a test.
struct EngineRef {
    // Holds the one reference the engine is created with; it is given back by Release, not delete,
    // because the object is reference counted.
    CKestranehroniser* engine;
    explicit EngineRef(tagSYNC_ITEM* task) : engine(new CKestranehroniser(task)) {}
    ~EngineRef() { engine->Release(); }
    CKestranehroniser* operator->() const { return engine; }
};

class RecordingSink : public ISyncNotify {
public:
    explicit RecordingSink(DWORD mask) : mask(mask) {}
    DWORD GetNotifyMask(tagSYNC_ITEM*) override { return mask; }
    void OnState(tagSYNC_ITEM*, DWORD status, CFileTreeNode*) override { states.push_back(status); }
    void OnProgress(tagSYNC_ITEM*, DWORD progress, DWORD) override { progresses.push_back(progress); }
    void OnItemProgress(tagSYNC_ITEM*, CFileTreeItem*, WORD, WORD, WORD) override {}
    // The text is copied into a string, so the record stays valid after the caller's buffer is
    // gone.
    void OnMessage(tagSYNC_ITEM*, DWORD, LPCWSTR text) override { messages.push_back(text); }
    void OnItemUpdate(tagSYNC_ITEM*, CFileTreeItem*, DWORD, DWORD) override {}
    void OnItemRemoved(tagSYNC_ITEM*, CFileTreeItem*) override {}
    void OnMonitorRecord(tagSYNC_ITEM*, DWORD, uint64_t, DWORD, LPCWSTR, LPCWSTR, LPCWSTR) override {}

    DWORD mask;
    std::vector<DWORD> states;
    std::vector<DWORD> progresses;
    std::vector<std::u16string> messages;
};

} // namespace

// A backup bit names the action only when it stands alone: 0x200 reads "Backup1", but 0x201 is
// named after its low bit, "1==>2". With both backup bits, 0x600, the text is the same as for 0.
TEST(ActionText, NamesEachActionAndIgnoresQualifyingBits)
{
    struct Case {
        DWORD code;
        int html;
        const char16_t* text;
    };
    static constexpr Case kCases[] = {
        {0x201, 0, u"1==>2"},          {0x200, 0, u"Backup1"},     {0x400, 0, u"Backup2"},
        {0, 0, u"SetTime1"},           {2048, 1, u"CopyTime 1--&gt;2"}, {2048, 0, u"CopyTime1-->2"},
        {2, 1, u"1&lt;==2"},           {5, 0, u"Move 1-->2"},      {0x10000, 1, u"Move 1--&gt;2"},
        {0x20000, 0, u"Move 1<--2"},   {12, 0, u"Del"},            {0x8000, 0, u"----"},
        {0x80000 | 0x100000, 0, u"Move 2-->2"}, {0x600, 0, u"SetTime1"},
    };
    for (const Case& c : kCases) {
        // All cases share one EXPECT line, so the trace tells which one failed; it prints the code
        // in decimal, 0x201 as 513.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(std::u16string(c.text), GetActionText(c.code, c.html));
    }
}

TEST(SideContext, CopyKeepsTheTargetsFileSystemWhenAsked)
{
    auto* source = new tagSIDE_CONTEXT;
    auto* target = new tagSIDE_CONTEXT;
    InitSideContext(source);
    InitSideContext(target);
    EXPECT_EQ(u'\\', source->szSeparator[0]);
    EXPECT_EQ(1, source->nCounters[0]);
    // No object lies behind these two addresses. They may be compared and copied but not followed,
    // so the test also relies on CopySideContext leaving them alone.
    auto* const mine = reinterpret_cast<CSyncFileSys*>(0x1000);
    auto* const theirs = reinterpret_cast<CSyncFileSys*>(0x2000);
    target->pFileSys = mine;
    source->pFileSys = theirs;
    SafeCopyW(source->szPath, u"/data/a", kSidePathSize);
    source->iRootLength = 5;

    // With 1 as the last argument the target keeps its own file system pointer while path and root
    // length still come from the source; with 0 the pointer is copied too.
    CopySideContext(target, source, 1);
    EXPECT_EQ(mine, target->pFileSys);
    EXPECT_EQ(u"/data/a", std::u16string(target->szPath));
    EXPECT_EQ(5, target->iRootLength);

    CopySideContext(target, source, 0);
    EXPECT_EQ(theirs, target->pFileSys);
    // Copying a context onto itself must leave it as it was.
    CopySideContext(target, target, 0);
    EXPECT_EQ(theirs, target->pFileSys);
    delete source;
    delete target;
}

TEST(EngineObject, RunDirectionOtherThanTheTasksRunsOneWayWithoutRenames)
{
    tagSYNC_ITEM task;
    task.General.iDirection = DIRECTION_BOTH;
    task.iRunDirection = 3;
    task.Rename.bCopyToSameDirectory = 1;
    task.Delete.DeleteMode = DELETE_FROM_OTHER;
    EngineRef engine(&task);
    // The constructor alone settles these values. The task asks for DELETE_FROM_OTHER and for
    // copies into one directory, yet the engine's options hold DELETE_MIRROR and 0.
    EXPECT_EQ(0, engine->GetDirection());
    EXPECT_EQ(DELETE_MIRROR, engine->Options().deleteMode);
    EXPECT_EQ(0, engine->Options().copyToSameFolder);
}

TEST(EngineObject, BothWayFtpTaskForcesBinaryTransfers)
{
    tagSYNC_ITEM task;
    task.General.iDirection = DIRECTION_BOTH;
    task.iRunDirection = DIRECTION_BOTH;
    task.General.Side2.dwFileSys = SIDE_FTP;
    task.General.Side2.Property.SetInt("Adv.iTransferType", 0);
    EngineRef engine(&task);
    // Read from the task, not the engine: the constructor replaces the 0 set above in the task's
    // own properties.
    EXPECT_EQ(1, task.General.Side2.Property.GetInt("Adv.iTransferType"));
}

TEST(EngineObject, RaidOnSideTwoTakesItsCacheFolderFromThatSide)
{
    TempDir dir;
    tagSYNC_ITEM task;
    task.General.Side2.dwFileSys = SIDE_RAID;
    task.General.Side2.Property.SetString("strCacheDir", WideFromUtf8(dir.Path() + "/").c_str());
    EngineRef engine(&task);
    // Sides count from 0 here, so side 2 is answered as 1.
    EXPECT_EQ(1, engine->GetRaidSide());
}

TEST(EngineObject, AnswersOnlyIUnknown)
{
    tagSYNC_ITEM task;
    EngineRef engine(&task);
    // Starts out non-null, so that the null check below proves a refused interface clears the
    // pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, engine->QueryInterface(IID_IStream, &object));
    EXPECT_EQ(nullptr, object);
    // Must stop the test on failure: without the added reference, the Release below would drop
    // EngineRef's own, and its destructor would then release a dead engine.
    ASSERT_EQ(S_OK, engine->QueryInterface(IID_IUnknown, &object));
    EXPECT_EQ(1u, engine->Release());   // the reference QueryInterface added
}

TEST(EngineObject, SinksAreAddedOnceAndHearOnlyWhatTheirMaskAsks)
{
    tagSYNC_ITEM task;
    EngineRef engine(&task);
    RecordingSink state(NOTIFY_STATE), messages(NOTIFY_MESSAGE);
    engine->AddNotifySink(&state);
    // A second entry for the same sink would show up below as a state recorded twice, or as
    // NOTIFY_STATE still in the mask after a single removal.
    engine->AddNotifySink(&state);
    engine->AddNotifySink(&messages);
    EXPECT_EQ(NOTIFY_STATE | NOTIFY_MESSAGE, engine->GetFileSysNotifyMask());

    engine->PostStatus(RUN_STATUS_EXECUTING, nullptr);
    EXPECT_EQ(RUN_STATUS_EXECUTING, task.dwStatus);
    EXPECT_EQ(std::vector<DWORD>{RUN_STATUS_EXECUTING}, state.states);
    EXPECT_TRUE(messages.states.empty());

    // A non-zero code is put in front as "[5]" and the whole is cut to 1024 characters, so 3 of
    // prefix and 1021 of the 2000 x's remain. Code 0 adds no prefix.
    engine->OnFileSysMessage(0, 5, std::u16string(2000, u'x').c_str());
    engine->OnFileSysMessage(0, 0, u"plain");
    ASSERT_EQ(2u, messages.messages.size());
    EXPECT_EQ(1024u, messages.messages[0].size());
    EXPECT_EQ(u"[5]xx", messages.messages[0].substr(0, 5));
    EXPECT_EQ(u"plain", messages.messages[1]);
    EXPECT_TRUE(state.messages.empty());

    engine->RemoveNotifySink(&state);
    EXPECT_EQ(NOTIFY_MESSAGE, engine->GetFileSysNotifyMask());
    // The sinks are destroyed before the engine is released, so none may stay registered.
    engine->RemoveNotifySink(&messages);
}

TEST(EngineObject, TaskErrorsCarryTheirTextAndOnlyOwnOnesBecomeTheRunError)
{
    tagSYNC_ITEM task;
    EngineRef engine(&task);
    // The id becomes the low word of the code: 1397 is 0x575, giving 0x84D40575. With 0 as the
    // last argument the task gets the error text but the run error stays 0; the call with 1 below
    // sets both.
    EXPECT_EQ(0x84D40575u, engine->SetTaskErrorId(1397, 0, 0));
    EXPECT_EQ(0u, engine->GetRunError());
    EXPECT_EQ(u"Unknown Error", std::u16string(task.szLastError));   // no error table yet

    engine->InitFileSystems(0);   // makes the table (no sides: the set-up fails)
    engine->SetTaskErrorId(1397, 0, 1);
    EXPECT_EQ(0x84D40575u, engine->GetRunError());
    EXPECT_EQ(u"Canceled", std::u16string(task.szLastError));
    // Code 0 clears the task's error, both number and text.
    engine->SetTaskError(0, 0);
    EXPECT_EQ(0u, task.dwLastError);
    EXPECT_EQ(u"", std::u16string(task.szLastError));
}

// A failure whose code has no text of its own still says something.
TEST(EngineObject, ATaskErrorIsNeverEmpty)
{
    tagSYNC_ITEM task;
    EngineRef engine(&task);
    engine->InitFileSystems(0);
    // A small plain code, one with the same high word as the codes SetTaskErrorId makes, and one
    // with neither form.
    for (DWORD code : {DWORD(2), DWORD(0x84D4FFF0u), DWORD(0x20000123u)}) {
        engine->SetTaskError(code, 0);
        EXPECT_EQ(code, task.dwLastError);
        EXPECT_NE(u"", std::u16string(task.szLastError)) << code;
    }
}

TEST(ItemResultText, FixedTextsAndTheSystemsTextForOtherCodes)
{
    WCHAR text[256];
    GetItemResultText(0, text, 256);
    EXPECT_EQ(u"Success", std::u16string(text));
    GetItemResultText(-2, text, 256);
    EXPECT_EQ(u"Failed:Failed, ReadOnly", std::u16string(text));
    GetItemResultText(-13, text, 256);
    EXPECT_EQ(u"Decrypt Error: Invalid password.", std::u16string(text));
    GetItemResultText(5, text, 256);
    // Zeroed so that a failed FormatMessageW leaves an empty text, which the assertion below
    // catches.
    WCHAR system[256] = {};
    // The expected wording is fetched from the system at run time, so the test doesn't depend on
    // how the platform phrases error 5.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, system, 256, nullptr);
    ASSERT_NE(0, system[0]);
    EXPECT_EQ(u"Failed:" + std::u16string(system), std::u16string(text));
}
