// File types by extension: the cache's records and what the system tells
// of a type, as the folder tree uses them for its file icons.
#include <gtest/gtest.h>

#include <string>

#include "browseui/FileTreeFileSys.h"
#include "browseui/FileTypes.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"

// Exercises extension records in a CBinArray, the system's answer for a name, and the images a
// folder tree keeps for its files. The first test follows records from AddFileType through
// FindFileType to removal, the second calls GetFileTypeInfo with known and unknown names, and the
// third counts a real tree's images around calls to FileImage. Each test builds its own cache or
// tree.
TEST(FileTypes, OneRecordPerExtensionInAnyCaseWhateverItsLength)
{
    CBinArray cache;
    ASSERT_TRUE(CreateFileTypeCache(cache));
    CFileType* html = nullptr;
    CFileType* again = nullptr;
    CFileType* xhtml = nullptr;
    EXPECT_EQ(1, AddFileType(cache, u".html", 1, 2, 3, &html));
    EXPECT_EQ(2, AddFileType(cache, u".HTML", 0, 0, 9, &again));
    EXPECT_EQ(html, again);
    EXPECT_EQ(9u, html->mark3);
    EXPECT_EQ(1, html->mark1) << "only the 32-bit mark is replaced";
    EXPECT_TRUE(html->ExtensionIsInline());
    // ".xhtml" is one character longer than ".html", enough to leave the inline storage.
    // Extension() has to return the text from either place.
    EXPECT_EQ(1, AddFileType(cache, u".xhtml", 0, 0, 0, &xhtml));
    EXPECT_FALSE(xhtml->ExtensionIsInline());
    EXPECT_EQ(std::u16string(u".xhtml"), xhtml->Extension());
    EXPECT_EQ(html, FindFileType(cache, u".Html"));
    EXPECT_EQ(xhtml, FindFileType(cache, u".XHTML"));
    EXPECT_EQ(nullptr, FindFileType(cache, u".htm"));
    CFileType* const* entries = nullptr;
    uint32_t count = 0;
    GetFileTypes(cache, &entries, &count);
    ASSERT_EQ(2u, count);
    EXPECT_EQ(html, entries[0]);
    // Removal takes the record out of the array without freeing it, so html is still a valid
    // pointer for the delete below.
    RemoveFileTypeAt(cache, 0);
    EXPECT_EQ(nullptr, FindFileType(cache, u".html"));
    delete html;   // the caller's once removed
    FreeFileTypeCache(cache);
}

TEST(FileTypes, TheSystemTellsKnownTypesOnly)
{
    struct Case {
        const char16_t* text;
        int result;
        bool described;
    } cases[] = {
        {u".pdf", 1, true},
        {u"/srv/report 100%.PDF", 1, true},   // a file name: its extension
        {u".tvx-no-such-type", 0, false},
        {u"/srv/no-extension", 0, false},
        {u"", 0, false},
    };
    for (const Case& c : cases) {
        // The '?' makes an untouched buffer count as described, so a failed lookup must write an
        // empty string to pass.
        WCHAR description[64] = {u'?'};
        HICON icon = nullptr;
        EXPECT_EQ(c.result, GetFileTypeInfo(c.text, description, 64, &icon)) << Utf8FromWide(c.text);
        EXPECT_EQ(c.described, description[0] != 0) << Utf8FromWide(c.text);
        if (!c.result) {
            EXPECT_EQ(nullptr, icon);
        }
        if (icon) DestroyIcon(icon);
    }
    EXPECT_EQ(0, GetFileTypeInfo(nullptr, nullptr, 0, nullptr));
}

TEST(FileTypes, TheTreeAddsOneIconPerExtension)
{
    CFrameWnd* frame = new CFrameWnd;   // deletes itself with its window
    ASSERT_TRUE(frame->CreateEx(0, nullptr, u"Types", WS_OVERLAPPEDWINDOW, RECT{0, 0, 300, 300}, nullptr, 0));
    CFileTree_FileSys tree;
    ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 300, 300}, frame, 1000));
    struct CNone : CInitFileSys {
        CSyncFileSys* OpenFileSys() override { return nullptr; }
        void CloseFileSys() override {}
    } none;
    tree.InitRoot(&none, u"/");
    CImageList* images = tree.GetImageList(TVSIL_NORMAL);
    ASSERT_NE(nullptr, images);
    // The tree has images of its own already, so the test compares with this count: two names
    // ending in pdf add one.
    const int before = images->GetImageCount();
    const int pdf = tree.FileImage(u"a.PDF");
    EXPECT_EQ(pdf, tree.FileImage(u"b.pdf"));
    EXPECT_EQ(before + 1, images->GetImageCount());
    EXPECT_EQ(CFileTree_FileSys::kImageFile, tree.FileImage(u"README"));
    EXPECT_EQ(CFileTree_FileSys::kImageFile, tree.FileImage(u"x.tvx-no-such-type"));
    // The loader is stopped before the windows go and before `none`, which the tree was given by
    // pointer, leaves scope.
    tree.StopLoader();
    tree.DestroyWindow();
    frame->DestroyWindow();
}
