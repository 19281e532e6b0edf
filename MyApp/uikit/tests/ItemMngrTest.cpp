// The recent item lists: adding, replacing, removing, and the round trip
// through "Tarvenix.ini" read back by crudini.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ListTestSupport.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "uikit/ItemMngr.h"

namespace {

std::string Ini(listtest::CUserFolders& folders) { return folders.dir.Join("data") + "/Tarvenix.ini"; }

std::string Crudini(const std::string& ini, const std::string& section, const std::string& key)
{
    std::string out;
    // The INI object indents its keys, which crudini would take for
    // continuation lines; a byte-order mark would hide the first section.
    if (RunTool("sed '1s/^\\xef\\xbb\\xbf//; s/^[ \\t]*//' '" + ini + "' | crudini --get - " + section + " " + key, &out) != 0)
        return "<missing>";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

}   // namespace

TEST(ItemMngr, SaveWritesTheUserItemsInOrderAndLoadReadsThemBack)
{
    listtest::CUserFolders folders;
    CItemMngr list;
    list.AddItem(u"Docs|/home/ann/docs", 0, FALSE);
    list.AddItem(u"/srv/share", 0, FALSE);
    list.AddItem(u"Home|/home/ann", 5, TRUE);   // a system item: not saved
    list.AddItem(u"Tmp|/tmp", 0, FALSE);
    list.AddItem(u"Music|/home/ann/music", 0, TRUE);
    ASSERT_EQ(1, list.RemoveItem(u"/tmp"));
    EXPECT_EQ(0, list.RemoveItem(u"/nowhere"));
    ASSERT_EQ(1, list.Save("Folders"));
    EXPECT_EQ(0, list.Save("Folders"));   // nothing changed since
    const std::string ini = Ini(folders);
    EXPECT_EQ("3", Crudini(ini, "Folders", "Num"));
    EXPECT_EQ("Music|/home/ann/music", Crudini(ini, "Folders", "Item1"));
    EXPECT_EQ("Docs|/home/ann/docs", Crudini(ini, "Folders", "Item2"));
    EXPECT_EQ("/srv/share", Crudini(ini, "Folders", "Item3"));
    EXPECT_EQ("<missing>", Crudini(ini, "Folders", "Item4"));

    CItemMngr back;
    ASSERT_EQ(1, back.Load("Folders"));
    ASSERT_EQ(3, back.GetCount());
    EXPECT_EQ(std::u16string(u"Music|/home/ann/music"), back.GetItem(0));
    EXPECT_EQ(std::u16string(u"/srv/share"), back.GetItem(2));
    EXPECT_EQ(nullptr, back.GetItem(3));
    EXPECT_FALSE(back.IsModified());

    // A shorter save leaves the old higher keys, which "Num" hides.
    back.RemoveAt(0);
    back.RemoveAt(0);
    ASSERT_EQ(1, back.Save("Folders"));
    EXPECT_EQ("1", Crudini(ini, "Folders", "Num"));
    EXPECT_EQ("Docs|/home/ann/docs", Crudini(ini, "Folders", "Item2"));
    CItemMngr again;
    again.Load("Folders");
    ASSERT_EQ(1, again.GetCount());
    EXPECT_EQ(std::u16string(u"/srv/share"), again.GetItem(0));
}

TEST(ItemMngr, NumMissingZeroDuplicatesAndEmptyValues)
{
    listtest::CUserFolders folders;
    const std::string ini = Ini(folders);
    std::string cmd = "mkdir -p '" + folders.dir.Join("data") + "' && { echo '[Types]';";
    for (int k = 1; k <= 34; ++k) cmd += " echo 'Item" + std::to_string(k) + "=T" + std::to_string(k) + "|*.t" + std::to_string(k) + "';";
    cmd += " echo '[Folders]'; echo 'Item1=/a'; echo 'Item2='; echo 'Item3=/a'; echo 'Item4=/A'; echo '[TypesSH]'; echo 'Num=0'; echo 'Item1=/x'; } > '" + ini + "'";
    ASSERT_EQ(0, RunTool(cmd));

    CItemMngr types;
    ASSERT_EQ(1, types.Load("Types"));   // no "Num": keys 1 to 32
    ASSERT_EQ(32, types.GetCount());
    EXPECT_EQ(std::u16string(u"T32|*.t32"), types.GetItem(31));

    CItemMngr folderList;
    folderList.Load("Folders");   // the empty value skipped, the exact copy too
    ASSERT_EQ(2, folderList.GetCount());
    EXPECT_EQ(std::u16string(u"/a"), folderList.GetItem(0));
    EXPECT_EQ(std::u16string(u"/A"), folderList.GetItem(1));

    CItemMngr zero;
    EXPECT_EQ(1, zero.Load("TypesSH"));
    EXPECT_EQ(0, zero.GetCount());
}

TEST(ItemMngr, FullListsReplacementsAndLookups)
{
    CItemMngr list;
    for (int i = 0; i < 32; ++i) list.AddItem(W("/f" + std::to_string(i)).c_str(), 0, FALSE);
    list.AddItem(u"/new", 0, FALSE);   // the 33rd appended lands at 16
    ASSERT_EQ(32, list.GetCount());
    EXPECT_EQ(std::u16string(u"/f15"), list.GetItem(15));
    EXPECT_EQ(std::u16string(u"/new"), list.GetItem(16));
    EXPECT_EQ(std::u16string(u"/f16"), list.GetItem(17));
    EXPECT_EQ(std::u16string(u"/f30"), list.GetItem(31));
    list.AddItem(u"/front", 0, TRUE);   // the last falls out
    EXPECT_EQ(std::u16string(u"/front"), list.GetItem(0));
    EXPECT_EQ(std::u16string(u"/f29"), list.GetItem(31));

    CItemMngr named;
    named.AddItem(u"Work|/home/ann/work", 0, FALSE);
    named.AddItem(u"Other|/other", 0, FALSE);
    named.AddItem(u" work |/srv/work", 0, FALSE);   // same label, another path: in place
    ASSERT_EQ(2, named.GetCount());
    EXPECT_EQ(std::u16string(u" work |/srv/work"), named.GetItem(0));
    named.AddItem(u"/OTHER", 0, TRUE);   // same path without label keeps the label, moves to the front
    EXPECT_EQ(std::u16string(u"Other|/OTHER"), named.GetItem(0));
    EXPECT_EQ(0, named.FindByLabel(u"other"));
    EXPECT_EQ(-1, named.FindByLabel(u""));
    EXPECT_EQ(1, named.FindItem(u"/srv/work", 0, TRUE, u'\\'));
    EXPECT_EQ(1, named.FindItem(u"/srv", 0, FALSE, u'/'));       // a direct child
    EXPECT_EQ(-1, named.FindItem(u"/", 0, FALSE, u'/'));         // not a grandchild
    EXPECT_EQ(0, named.UpdateItem(2, CItemMngr::Entry{u"/x", 0}, FALSE));
    EXPECT_EQ(0, named.RemoveAt(-1));
}

TEST(ItemMngr, LongNonAsciiPathRoundTripsWhole)
{
    listtest::CUserFolders folders;
    std::u16string path = u"/home/ann/Müller/文档";
    while (path.size() < 600) path += u"/Ordner-ü-文";
    path.resize(600);
    const std::u16string text = u"Lang|" + path;
    CItemMngr list;
    list.AddItem(text.c_str(), 0, FALSE);
    ASSERT_EQ(1, list.Save("FoldersSH"));
    EXPECT_EQ(Utf8FromWide(text), Crudini(Ini(folders), "FoldersSH", "Item1"));
    CItemMngr back;
    back.Load("FoldersSH");
    ASSERT_EQ(1, back.GetCount());
    EXPECT_EQ(text, back.GetItem(0));

    // A value another program wrote in the ANSI code page still reads.
    listtest::CScopedEnv ansi("TARVENIX_ACP", "1252");
    ASSERT_EQ(0, RunTool("printf '[Old]\\nItem1=/home/ann/M\\374ller\\n' > '" + Ini(folders) + "'"));
    CItemMngr old;
    old.Load("Old");
    ASSERT_EQ(1, old.GetCount());
    EXPECT_EQ(std::u16string(u"/home/ann/Müller"), old.GetItem(0));
}

TEST(ItemMngr, LongValuesStayWholeAndValuesHoldingNulAreLeftOut)
{
    listtest::CUserFolders folders;
    const std::string data = folders.dir.Join("data");
    ASSERT_EQ(0, RunTool("mkdir -p '" + data + "'"));
    // UTF-8 longer than the lists keep: read as UTF-8 (not in the ANSI
    // code page) and cut at the list length; a NUL byte drops its item.
    const std::string longUtf8 = "a" + [] {
        std::string s;
        for (int i = 0; i < 9000; ++i) s += "\xE2\x82\xAC";   // the euro sign
        return s;
    }();
    {
        std::ofstream ini(Ini(folders), std::ios::binary);
        ini << "[Folders]\nNum=3\nItem1=" << longUtf8 << "\nItem2=/a" << '\0' << "b\nItem3=/c\n";
    }
    CItemMngr read;
    ASSERT_EQ(1, read.Load("Folders"));
    ASSERT_EQ(2, read.GetCount());
    EXPECT_EQ(std::u16string(u"a") + std::u16string(8191, u'\u20AC'), read.GetItem(0));
    EXPECT_EQ(std::u16string(u"/c"), read.GetItem(1));

    // Saved as new keys, texts of any length up to the list's are written
    // whole, and a cut never parts the halves of a pair.
    const std::u16string wide(5000, u'x');
    const std::u16string pairAtCut = std::u16string(8191, u'p') + u"\U0001F600";
    CItemMngr list;
    list.AddItem((u"/" + wide).c_str(), 0, FALSE);
    list.AddItem(pairAtCut.c_str(), 0, FALSE);
    EXPECT_EQ(std::u16string(8191, u'p'), list.GetItem(1));
    ASSERT_EQ(1, list.Save("FoldersSH"));
    EXPECT_EQ(5001u, Crudini(Ini(folders), "FoldersSH", "Item1").size());
    CItemMngr back;
    back.Load("FoldersSH");
    ASSERT_EQ(2, back.GetCount());
    EXPECT_EQ(u"/" + wide, back.GetItem(0));
    EXPECT_EQ(std::u16string(8191, u'p'), back.GetItem(1));
}

TEST(ItemMngr, ProcessListsLoadSpecialFoldersAndDefaultTypes)
{
    listtest::CUserFolders folders;
    LoadItemLists(FALSE);
    CItemMngr& types = TypeItemList();
    ASSERT_EQ(21, types.GetCount());
    EXPECT_EQ(std::u16string(u"All Files|*.*"), types.GetItem(0));
    EXPECT_EQ(std::u16string(u"Outlook PST|*.pst;*.ost"), types.GetItem(20));
    CItemMngr& folderList = FolderItemList();
    ASSERT_GT(folderList.GetCount(), 0);
    EXPECT_EQ(5, folderList.GetKind(0));   // documents first
    folderList.AddItem(u"Mine|/srv/mine", 0, FALSE);
    SaveItemLists(FALSE);
    const std::string ini = Ini(folders);
    EXPECT_EQ("21", Crudini(ini, "Types", "Num"));
    EXPECT_EQ("1", Crudini(ini, "Folders", "Num"));   // special folders are not saved
    EXPECT_EQ("Mine|/srv/mine", Crudini(ini, "Folders", "Item1"));
    // A second run matches the saved defaults and adds nothing.
    LoadItemLists(FALSE);
    EXPECT_EQ(21, TypeItemList().GetCount());
    EXPECT_EQ(std::u16string(u"All Files|*.*"), TypeItemList().GetItem(0));
    EXPECT_EQ(1, FolderItemList().FindItem(u"/srv/mine", 0, TRUE, u'\\') >= 0);
}

TEST(ItemMngr, AByteOrderMarkIsReadPastAndAnUnreadableFileIsKept)
{
    listtest::CUserFolders folders;
    const std::string ini = Ini(folders);
    ASSERT_EQ(0, RunTool("mkdir -p '" + folders.dir.Join("data") + "'"));
    // An editor's UTF-8 mark before the first section.
    const std::string text = "\xEF\xBB\xBF[Folders]\r\nNum=1\r\nItem1=/home/ann/M\xC3\xBCller\r\n[Types]\r\nNum=0\r\n";
    {
        std::ofstream out(ini, std::ios::binary);
        out << text;
    }
    CItemMngr list;
    ASSERT_EQ(1, list.Load("Folders"));
    ASSERT_EQ(1, list.GetCount());
    EXPECT_EQ(std::u16string(u"/home/ann/Müller"), list.GetItem(0));

    // Held by another program without sharing: the load says so and the
    // save is refused rather than writing a file of this list alone.
    HANDLE holder = CreateFileW(W(ini).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    CItemMngr held;
    EXPECT_EQ(0, held.Load("Types"));
    held.AddItem(u"/srv/new", 0, FALSE);
    EXPECT_EQ(0, held.Save("Types"));
    EXPECT_TRUE(held.IsModified());
    CloseHandle(holder);
    std::string now;
    ASSERT_EQ(0, RunTool("cat '" + ini + "'", &now));
    EXPECT_EQ(text, now);
    EXPECT_EQ(1, held.Save("Types"));   // once free, the save lands beside the other list
    EXPECT_EQ("/srv/new", Crudini(ini, "Types", "Item1"));
    EXPECT_EQ("/home/ann/M\xC3\xBCller", Crudini(ini, "Folders", "Item1"));
}
