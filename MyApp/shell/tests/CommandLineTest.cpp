// The desktop program's options, as a user types them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/CommandLine.h"

namespace {

// Builds a fresh info for each call and returns it by value, so no flag or item carries over from
// one command line to the next.
CCommandLineInfoEx Parsed(const std::vector<std::u16string>& args)
{
    // As the application object parses its own arguments.
    CWinApp app;
    app.SetArguments(args);
    CCommandLineInfoEx info;
    app.ParseCommandLine(info);
    return info;
}

}   // namespace

TEST(CommandLine, SyncItemsKeepKindNumberAndOrder)
{
    struct Row {
        std::u16string value;
        // Kind, then number: S gives 1, M gives 2 and X gives 3, in either case and with or
        // without parentheses. "x-3" becomes {3, -3}, so a minus sign belongs to the number.
        std::vector<std::pair<int, int>> items;
    } rows[] = {
        {u"S12,M(13),X14", {{1, 12}, {2, 13}, {3, 14}}},
        {u"s(7),x-3", {{1, 7}, {3, -3}}},
        {u"S5\rM6", {{1, 5}}},   // a carriage return ends the list
        {u"q1,S2", {{1, 2}}},    // other letters are skipped
        {u"", {}},
    };
    for (const Row& row : rows) {
        const CCommandLineInfoEx info = Parsed({u"-sync:" + row.value});
        EXPECT_EQ(3, info.nRequest);
        // Fatal, because the loop below takes its bound from the row, not from the parsed count.
        // The length printed on failure hints at the row: 13 is the first.
        ASSERT_EQ(static_cast<int>(row.items.size()), info.nSyncItems) << static_cast<int>(row.value.size());
        for (size_t i = 0; i < row.items.size(); ++i) {
            EXPECT_EQ(row.items[i].first, info.nKind[i]);
            EXPECT_EQ(row.items[i].second, info.nTaskId[i]);
        }
    }
}

TEST(CommandLine, SeventeenItemsKeepTheFirstFifteen)
{
    std::u16string list;
    for (int i = 1; i <= 17; ++i) {
        if (i > 1) list += u',';
        list += u'S';
        // The list runs from S1 to S17, so kept entry i holds i + 1: index 14 holds 15, and index
        // 15 stays 0.
        for (char c : std::to_string(i)) list += static_cast<char16_t>(c);
    }
    const CCommandLineInfoEx info = Parsed({u"/SYNC:" + list});
    ASSERT_EQ(15, info.nSyncItems);
    EXPECT_EQ(15, info.nTaskId[14]);
    EXPECT_EQ(0, info.nTaskId[15]);
}

TEST(CommandLine, FlagsInstanceAndProjectFile)
{
    const CCommandLineInfoEx info =
        Parsed({u"-TrayIcon", u"/startall", u"-i:12x", u"-shutdown", u"/home/ann/Work.qmvr", u"-unknown"});
    EXPECT_TRUE(info.bTrayIcon);
    EXPECT_TRUE(info.bStartAll);
    EXPECT_TRUE(info.bShutdown);
    EXPECT_FALSE(info.bExit);
    EXPECT_TRUE(info.bInstanceGiven);
    // "12x" gives 12: the number ends at the first character that is no digit.
    EXPECT_EQ(12u, info.nInstance);
    // A path that starts with '/' is a file, not a flag.
    EXPECT_EQ(u"/home/ann/Work.qmvr", info.m_strFileName);
    EXPECT_EQ(CCommandLineInfo::FileOpen, info.m_nShellCommand);
    // Without the dash, as the service's "sync:list" is written.
    const CCommandLineInfoEx plain = Parsed({u"sync:S12,M(13)", u"i:2"});
    EXPECT_EQ(2, plain.nSyncItems);
    EXPECT_EQ(2u, plain.nInstance);
    EXPECT_TRUE(plain.m_strFileName.empty());
    EXPECT_EQ(CCommandLineInfo::FileNew, plain.m_nShellCommand);
    const CCommandLineInfoEx crypt = Parsed({u"-crypt:\"a|b\""});
    EXPECT_EQ(1, crypt.nRequest);
    // No shell strips the quotes here, so the parser has to take them off itself.
    EXPECT_EQ(u"a|b", crypt.strItems);
    EXPECT_TRUE(Parsed({u"-shell:file"}).strItems.empty());
}
