#include "filesys/ListedNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesys/SyncFileSysBasic.h"
#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"

namespace {

using namespace std::string_literals;

TEST(ListedNames, OneCheckGivesEachRefusalItsReason)
{
    struct Case {
        std::u16string name;
        const char* reason;   // null: taken
    } cases[] = {
        {u"report.txt", nullptr},
        {u"...", nullptr},
        {u"100% #1 \u00e9", nullptr},
        {u".hidden", nullptr},
        {u"", "the name is empty"},
        {u".", "the name would lead out of its folder"},
        {u"..", "the name would lead out of its folder"},
        {u"a/b", "the name holds a path separator"},
        {u"..\\x", "the name holds a path separator"},
        {u"cut\0tail"s, "the name holds a NUL character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8FromWide(c.name));
        const WCHAR* reason = ListedNameRefusal(c.name);
        if (!c.reason) {
            EXPECT_EQ(nullptr, reason);
            continue;
        }
        ASSERT_NE(nullptr, reason);
        EXPECT_EQ(c.reason, Utf8FromWide(reason));
    }
    // Control characters are shown, long names cut.
    EXPECT_EQ(u"Refused name \"cut\\x00tail\" in /srv/x: the name holds a NUL character.",
              RefusedNameText(u"cut\0tail"s, u"/srv/x", ListedNameRefusal(u"cut\0tail"s)));
    const std::u16string text = RefusedNameText(std::u16string(500, u'n') + u"/", u"", u"the name holds a path separator");
    EXPECT_LT(text.size(), 260u);
    EXPECT_NE(std::u16string::npos, text.find(u"n...\": the name"));
}

// A refusal reaches the application log with the task's name, and the
// side's sink at its own level, whatever messages the sink asked for.
TEST(ListedNames, ARefusalGoesToTheApplicationLogAndTheSink)
{
    struct Sink : IFileSysNotify {
        uint32_t GetFileSysNotifyMask() override { return 0; }
        void OnFileSysMessage(uint64_t, int32_t level, const WCHAR* text) override { seen.emplace_back(level, Utf8FromWide(text)); }
        std::vector<std::pair<int32_t, std::string>> seen;
    } sink;
    TempDir dir;
    const std::string log = dir.Join("app.log");
    AppLogSetPath(WideFromUtf8(log).c_str());
    AppLogOpen();
    auto* side = new CSyncFileSysBasic();
    side->SetTaskName(u"nightly");
    side->SetEventSink(&sink, 7);
    EXPECT_TRUE(TakeListedName(side, u"fine.txt", u"/in"));
    EXPECT_FALSE(TakeListedName(side, u"..", u"/in"));
    side->SetEventSink(nullptr, 0);
    side->Release();
    AppLogFlush();
    AppLogSetPath(nullptr);
    const std::string said = "Refused name \"..\" in /in: the name would lead out of its folder.";
    ASSERT_EQ(1u, sink.seen.size());
    EXPECT_EQ(FILESYS_LOG_REFUSED_NAME, sink.seen[0].first);
    EXPECT_EQ(said, sink.seen[0].second);
    EXPECT_NE(std::string::npos, ReadNative(log).find(said + "-nightly")) << ReadNative(log);
}

}   // namespace
