// The file and folder selection dialog over the local file system,
// in-process on the toolkit's offscreen platform: the tree lists the
// start folder, three-state checks build the selection and its label,
// renames go to the file system and a refused one keeps the old name,
// secrets in the file system's lines are masked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "BrowseTestPump.h"
#include "browseui/DlgSelectFile.h"
#include "filesys/SyncFileSysBasic.h"
#include "platform/codepage.h"
#include "platform/commctrl.h"
#include "support/ApacheServer.h"
#include "support/TempDir.h"
#include "webdav/SyncFileSysWebDav.h"
#include "13-settingsui.h"

namespace {

constexpr UINT kSelectSteps = WM_APP + 23;

class CStepSelectFile : public CDlgSelectFile {
public:
    CStepSelectFile() : CDlgSelectFile(nullptr) {}
    BOOL OnInitDialog() override
    {
        const BOOL r = CDlgSelectFile::OnInitDialog();
        ::PostMessageW(m_hWnd, kSelectSteps, 0, 0);
        return r;
    }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == kSelectSteps && steps) {
            auto run = std::move(steps);
            run();
            return TRUE;
        }
        return CDlgSelectFile::OnWndMsg(message, wParam, lParam, result);
    }
    std::function<void()> steps;
};

std::vector<std::u16string> SelectChildNames(CTreeCtrl& tree, HTREEITEM parent)
{
    std::vector<std::u16string> names;
    for (HTREEITEM i = tree.GetChildItem(parent); i; i = tree.GetNextSiblingItem(i)) names.push_back(tree.GetItemText(i));
    std::sort(names.begin(), names.end());
    return names;
}

HTREEITEM SelectChild(CTreeCtrl& tree, HTREEITEM parent, const std::u16string& name)
{
    for (HTREEITEM i = tree.GetChildItem(parent); i; i = tree.GetNextSiblingItem(i))
        if (tree.GetItemText(i) == name) return i;
    return nullptr;
}

// One click on an item's box, as the tree proposes it.
void SelectClick(CTreeCtrl& tree, HTREEITEM item)
{
    const UINT image = ((tree.GetItemState(item, TVIS_STATEIMAGEMASK) >> 12) == 2) ? 1 : 2;
    tree.SetItemState(item, INDEXTOSTATEIMAGEMASK(image), TVIS_STATEIMAGEMASK);
}

}   // namespace

TEST(SelectFileDialog, ChecksRenamesAndMaskedLines)
{
    TempDir dir;
    const std::filesystem::path root = dir.Join("side");
    for (const char* folder : {"a", "Keep", "c%#"}) std::filesystem::create_directories(root / folder);
    std::ofstream(root / "b.txt") << "b";
    std::ofstream(root / "Keep" / "inside") << "x";
    auto* fs = new CSyncFileSysBasic();
    CVykPropertyBag none;
    ASSERT_TRUE(fs->LoadSettings(&none));

    CStepSelectFile dialog;
    std::vector<tagSELECT_ITEM> selection;
    std::vector<std::u16string> listed, labels, names, messages;
    bool rootRefused = false;
    dialog.steps = [&] {
        CFileTree_FileSys& tree = dialog.Tree();
        const HTREEITEM top = tree.RootItem();
        ASSERT_TRUE(PumpUntil([&] { return SelectChild(tree, top, u"b.txt") != nullptr; })) << "the start folder was not listed";
        listed = SelectChildNames(tree, top);
        auto label = [&] {
            WCHAR text[2048] = {};
            ::GetDlgItemTextW(dialog.m_hWnd, IDC_SELECT_LABEL, text, 2048);
            labels.push_back(text);
        };
        SelectClick(tree, SelectChild(tree, top, u"a"));   // ticked
        HTREEITEM b = SelectChild(tree, top, u"b.txt");
        SelectClick(tree, b);                              // ticked
        SelectClick(tree, b);                              // excluded
        label();
        SelectClick(tree, b);   // cleared
        SelectClick(tree, SelectChild(tree, top, u"a"));
        SelectClick(tree, SelectChild(tree, top, u"a"));   // a: ticked, excluded, cleared
        label();
        SelectClick(tree, top);
        rootRefused = (tree.GetItemState(top, TVIS_STATEIMAGEMASK) >> 12) <= 1;
        // A rename the file system refuses keeps the old name on the item.
        HTREEITEM c = SelectChild(tree, top, u"c%#");
        tree.EditLabel(c);
        ::SetWindowTextW(reinterpret_cast<HWND>(tree.SendMessage(TVM_GETEDITCONTROL)), std::u16string(300, u'n').c_str());
        tree.SendMessage(TVM_ENDEDITLABELNOW, FALSE);
        tree.EditLabel(SelectChild(tree, top, u"Keep"));
        ::SetWindowTextW(reinterpret_cast<HWND>(tree.SendMessage(TVM_GETEDITCONTROL)), u"a");
        tree.SendMessage(TVM_ENDEDITLABELNOW, TRUE);   // cancelled
        HTREEITEM c2 = SelectChild(tree, top, u"c%#");
        if (c2) {
            tree.EditLabel(c2);
            ::SetWindowTextW(reinterpret_cast<HWND>(tree.SendMessage(TVM_GETEDITCONTROL)), u"Renamed #1");
            tree.SendMessage(TVM_ENDEDITLABELNOW, FALSE);
        }
        names = SelectChildNames(tree, top);
        dialog.OnFileSysMessage(0, 2, u"PASS s3cret-pw");
        dialog.OnFileSysMessage(0, 1, u"AUTH PLAIN AHVzZXIAczNjcmV0LXB3");
        dialog.OnFileSysMessage(0, 1, u"Authorization: Basic dXNlcjpzM2NyZXQtcHc=");
        dialog.OnFileSysMessage(0, 1, u"LIST /");
        for (int i = 0; i < dialog.Messages().GetCount(); ++i) messages.push_back(dialog.Messages().GetMessageText(i));
        SelectClick(tree, SelectChild(tree, top, u"Keep"));
        ::PostMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    };
    const int ok = dialog.Browse(fs, selection, WideFromUtf8(root.string()), SELECT_FILES | SELECT_CHECKS | SELECT_MESSAGES);
    EXPECT_EQ(1, ok);
    EXPECT_EQ((std::vector<std::u16string>{u"Keep", u"a", u"b.txt", u"c%#"}), listed);
    ASSERT_EQ(2u, labels.size());
    EXPECT_EQ(u"a ;[X]b.txt", labels[0]);
    EXPECT_EQ(u"", labels[1]) << "cleared items leave the selection";
    EXPECT_TRUE(rootRefused);
    EXPECT_EQ((std::vector<std::u16string>{u"Keep", u"Renamed #1", u"a", u"b.txt"}), names);
    EXPECT_TRUE(std::filesystem::is_directory(root / "Renamed #1"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "Keep"));
    ASSERT_EQ(4u, messages.size());
    for (const std::u16string& line : messages) EXPECT_EQ(std::u16string::npos, line.find(u"s3cret")) << Utf8FromWide(line);
    for (const std::u16string& line : messages)
        EXPECT_EQ(std::u16string::npos, line.find(u"AHVzZXIAczNjcmV0LXB3")) << Utf8FromWide(line);
    EXPECT_EQ(u"LIST /", messages[3]);
    ASSERT_EQ(1u, selection.size());
    EXPECT_EQ(1, selection[0].state);
    EXPECT_EQ(1, selection[0].folder);
    fs->Release();
}

// A rename a read-only WebDAV server refuses puts the old name back.
TEST(SelectFileDialog, RenameRefusedByTheServerKeepsTheOldName)
{
    ApacheServer dav;
    const unsigned port = dav.AddPort();
    const std::string config = "DavDepthInfinity On\n" + dav.DavLockConfig() + "<Directory " + dav.Www() +
                               ">\n  DAV On\n  AllowOverride None\n  Require all granted\n</Directory>\n"
                               "<VirtualHost 127.0.0.1:" + std::to_string(port) +
                               ">\n  <Location />\n    <LimitExcept GET HEAD OPTIONS PROPFIND>\n      Require all denied\n"
                               "    </LimitExcept>\n  </Location>\n</VirtualHost>\n";
    ASSERT_TRUE(dav.Start({"dav", "dav_fs"}, config)) << dav.Error();
    ASSERT_TRUE(dav.MakeFolder("served"));
    ASSERT_TRUE(dav.WriteFile("served/one.txt", "1"));
    auto* fs = new CSyncFileSysWebDav();
    CVykPropertyBag bag;
    bag.SetString("szServer", u"127.0.0.1");
    bag.SetInt("iPort", static_cast<int>(port));
    bag.SetString("strRootDir", u"/served/");
    bag.SetInt("iTimeOut", 30);
    ASSERT_TRUE(fs->LoadSettings(&bag));
    CStepSelectFile dialog;
    std::vector<tagSELECT_ITEM> selection;
    std::vector<std::u16string> names;
    dialog.steps = [&] {
        CFileTree_FileSys& tree = dialog.Tree();
        const HTREEITEM top = tree.RootItem();
        ASSERT_TRUE(PumpUntil([&] { return SelectChild(tree, top, u"one.txt") != nullptr; })) << "not listed";
        tree.EditLabel(SelectChild(tree, top, u"one.txt"));
        ::SetWindowTextW(reinterpret_cast<HWND>(tree.SendMessage(TVM_GETEDITCONTROL)), u"renamed.txt");
        tree.SendMessage(TVM_ENDEDITLABELNOW, FALSE);
        names = SelectChildNames(tree, top);
        ::PostMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    };
    EXPECT_EQ(0, dialog.Browse(fs, selection, u"/served/", SELECT_FILES | SELECT_CHECKS | SELECT_MESSAGES));
    EXPECT_EQ(std::vector<std::u16string>{u"one.txt"}, names);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dav.Www()) / "served" / "one.txt"));
    EXPECT_TRUE(selection.empty());
    fs->Release();
}
