// Tool-button records and lists: insertion, moves, look-ups, copy modes
// and text loading. Built a second time under the address sanitizer, so
// a leak or double free of a copy mode fails there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "11-uikit.h"
#include "UikitTestIds.h"
#include "platform/resources.h"
#include "uikit/CVykToolButtonData.h"

namespace {

std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : u"(null)"; }

CVykToolButtonData Button(UINT id, UINT style = VTBS_PUSH)
{
    CVykToolButtonData b;
    b.m_id = id;
    b.m_style = style;
    return b;
}

// Ids of the list in order.
std::vector<UINT> Ids(const CVykToolButtonDataList& list)
{
    std::vector<UINT> ids;
    for (int i = 0; i < list.GetCount(); ++i) ids.push_back(list.GetAt(i) ? list.GetAt(i)->m_id : 0);
    return ids;
}

void Fill(CVykToolButtonDataList& list, std::initializer_list<UINT> ids, UINT style = VTBS_PUSH)
{
    for (UINT id : ids) {
        CVykToolButtonData b = Button(id, style);
        list.Append(b, TRUE, VTB_COPY_DEEP);
    }
}

// A new list of push buttons with these ids.
CVykToolButtonDataList* MenuOf(std::initializer_list<UINT> ids)
{
    auto* list = new CVykToolButtonDataList;
    Fill(*list, ids);
    return list;
}

} // namespace

TEST(ToolButtonList, InsertingKeepsIdsUniqueAndTailItemsLast)
{
    CVykToolButtonDataList list;
    Fill(list, {10, 20, 30});
    CVykToolButtonData again = Button(20);
    again.m_image = 7;
    again.SetText(u"Second");
    EXPECT_EQ(1, list.InsertAt(again, 0, FALSE, VTB_COPY_DEEP));   // updated in place
    EXPECT_EQ((std::vector<UINT>{10, 20, 30}), Ids(list));
    EXPECT_EQ(7, list.GetAt(1)->m_image);
    EXPECT_EQ(u"Second", Text(list.GetAt(1)->GetText()));
    EXPECT_NE(again.m_text, list.GetAt(1)->m_text);   // a copy of its own
    EXPECT_EQ(0, list.InsertAt(again, 0, TRUE, VTB_COPY_DEEP));   // duplicates allowed
    EXPECT_EQ((std::vector<UINT>{20, 10, 20, 30}), Ids(list));

    CVykToolButtonData tail = Button(99, VTBS_PUSH | VTBS_TAIL);
    EXPECT_EQ(4, list.InsertAt(tail, 0, FALSE, VTB_COPY_DEEP));
    EXPECT_EQ(5, list.InsertAt(tail, 0, TRUE, VTB_COPY_DEEP));
    CVykToolButtonData late = Button(40);
    EXPECT_EQ(6, list.InsertAt(late, 100, FALSE, VTB_COPY_DEEP));   // capped at the count
    EXPECT_EQ((std::vector<UINT>{20, 10, 20, 30, 99, 99, 40}), Ids(list));

    tagTOOLBUTTON_DESC desc;
    desc.mask = VTBDM_ID | VTBDM_TEXT | VTBDM_STYLE | VTBDM_STATE | VTBDM_ITEM_DATA;
    desc.id = 50;
    desc.text = u"Described";
    desc.styleMask = 0x003F;
    desc.styleValue = 0x0061;   // only bits under the mask
    desc.stateMask = VTBST_CHECKED;
    desc.stateValue = VTBST_CHECKED | VTBST_HIDDEN;
    desc.itemData = 1234;
    EXPECT_EQ(1, list.InsertRecord(desc, 1, FALSE));
    const CVykToolButtonData* made = list.FindById(50);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(0x0021u, made->m_style);
    EXPECT_EQ(VTBST_CHECKED, made->m_state);
    EXPECT_EQ(1234u, made->m_itemData);
    EXPECT_EQ(-1, made->m_image);   // the default record's
    EXPECT_EQ(u"Described", Text(made->m_text));
    EXPECT_EQ(8, list.GetCount());
}

TEST(ToolButtonList, MoveToTable)
{
    struct Case {
        int from, to, result;
        std::vector<UINT> order;
    };
    const Case cases[] = {
        {2, -1, 4, {0, 1, 3, 4, 2}},
        {2, 10, 4, {0, 1, 3, 4, 2}},
        {4, 1, 1, {0, 4, 1, 2, 3}},
        {0, 0, 0, {0, 1, 2, 3, 4}},
        {-1, 2, -1, {0, 1, 2, 3, 4}},
        {5, 2, -1, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        CVykToolButtonDataList list;
        Fill(list, {0, 1, 2, 3, 4});
        EXPECT_EQ(c.result, list.MoveTo(c.from, c.to)) << c.from << " to " << c.to;
        EXPECT_EQ(c.order, Ids(list)) << c.from << " to " << c.to;
    }
    CVykToolButtonDataList list;
    Fill(list, {0, 1, 2, 3, 4});
    EXPECT_EQ(4, list.MoveById(1, -1));
    EXPECT_EQ(-1, list.MoveById(77, 0));
    EXPECT_EQ((std::vector<UINT>{0, 2, 3, 4, 1}), Ids(list));
}

TEST(ToolButtonList, FlowAndTailIndexes)
{
    struct Case {
        std::vector<UINT> styles;
        int firstFlow, tailStart;
    };
    const UINT p = VTBS_PUSH, lead = VTBS_PUSH | VTBS_LEADING, tail = VTBS_PUSH | VTBS_TAIL;
    const Case cases[] = {
        {{}, 0, 0},
        {{lead, lead}, 0, 2},
        {{lead, p, p}, 1, 3},
        {{p, lead, p}, 0, 3},
        {{lead, lead, p, p, tail}, 2, 4},
        // Tail items always go last, so with two the last one counts.
        {{p, tail, tail}, 0, 2},
    };
    for (const Case& c : cases) {
        CVykToolButtonDataList list;
        UINT id = 1;
        for (UINT style : c.styles) {
            CVykToolButtonData b = Button(id++, style);
            list.Append(b, FALSE, VTB_COPY_DEEP);
        }
        EXPECT_EQ(c.firstFlow, list.GetFirstFlowIndex()) << c.styles.size();
        EXPECT_EQ(c.tailStart, list.GetTailStartIndex()) << c.styles.size();
    }
}

TEST(ToolButtonList, DeepOperationsLookIntoSubListsTopLevelFirst)
{
    CVykToolButtonDataList bar;
    Fill(bar, {1, 2, 3});
    bar.GetAt(0)->SetSubList(MenuOf({5, 3, 6}), VTB_COPY_TAKE);
    bar.GetAt(1)->SetSubList(MenuOf({7}), VTB_COPY_TAKE);
    bar.GetAt(1)->m_subList->GetAt(0)->SetSubList(MenuOf({8}), VTB_COPY_TAKE);

    CVykToolButtonDataList* holder = nullptr;
    EXPECT_EQ(bar.GetAt(2), bar.FindByIdDeep(3, &holder));   // at both levels: the top one
    EXPECT_EQ(&bar, holder);
    EXPECT_EQ(bar.GetAt(1)->m_subList->GetAt(0)->m_subList->GetAt(0), bar.FindByIdDeep(8, &holder));
    EXPECT_EQ(bar.GetAt(1)->m_subList->GetAt(0)->m_subList, holder);
    EXPECT_EQ(nullptr, bar.FindByIdDeep(9, &holder));
    EXPECT_EQ(nullptr, bar.FindById(8));

    EXPECT_EQ(1, bar.EnableButton(8, FALSE));
    EXPECT_EQ(0, bar.IsButtonEnabled(8));
    EXPECT_EQ(1, bar.IsButtonEnabled(6));
    EXPECT_EQ(0, bar.IsButtonEnabled(9));
    EXPECT_EQ(1, bar.CheckButton(6, TRUE));
    EXPECT_EQ(1, bar.ShowButton(5, FALSE));
    EXPECT_EQ(1, bar.SetButtonTextColor(7, RGB(1, 2, 3)));
    EXPECT_EQ(0, bar.CheckButton(9, TRUE));
    const CVykToolButtonDataList& menu = *bar.GetAt(0)->m_subList;
    EXPECT_EQ(VTBST_CHECKED, menu.GetAt(2)->m_state);
    EXPECT_EQ(VTBST_HIDDEN, menu.GetAt(0)->m_state);
    EXPECT_EQ(RGB(1, 2, 3), bar.FindByIdDeep(7)->m_textColor);
    EXPECT_EQ(1, bar.EnableButton(8, TRUE));
    EXPECT_EQ(1, bar.IsButtonEnabled(8));

    EXPECT_EQ(1, bar.RemoveById(1));   // its sub-list goes with it
    EXPECT_EQ(nullptr, bar.FindByIdDeep(5));
    EXPECT_EQ(0, bar.RemoveById(1));
    EXPECT_EQ(0, bar.RemoveAt(2));
    EXPECT_EQ(nullptr, bar.GetAt(-1));
}

// Copy modes: 0 copies the sub-list, 1 hands it over, 2 refers to it. The
// sanitizer build fails on any leak, double free or use after free here.
TEST(ToolButtonList, CopyModesOwnTheirSubListsExactlyOnce)
{
    auto* source = new CVykToolButtonData(Button(1));
    CVykToolButtonDataList* menu = MenuOf({11, 12});
    source->SetSubList(menu, VTB_COPY_TAKE);

    CVykToolButtonDataList list;
    ASSERT_EQ(0, list.Append(*source, TRUE, VTB_COPY_DEEP));
    ASSERT_EQ(1, list.Append(*source, TRUE, VTB_COPY_REFERENCE));
    CVykToolButtonData* deep = list.GetAt(0);
    CVykToolButtonData* reference = list.GetAt(1);
    EXPECT_NE(menu, deep->m_subList);
    EXPECT_EQ((std::vector<UINT>{11, 12}), Ids(*deep->m_subList));
    EXPECT_TRUE(deep->m_ownsSubList);
    EXPECT_EQ(menu, reference->m_subList);
    EXPECT_FALSE(reference->m_ownsSubList);

    // Deleting the referencing copy leaves the source's sub-list alive.
    list.RemoveAt(1);
    EXPECT_EQ((std::vector<UINT>{11, 12}), Ids(*source->m_subList));

    // Mode 1: the stored copy takes the list over; the source may go.
    ASSERT_EQ(1, list.Append(*source, TRUE, VTB_COPY_TAKE));
    CVykToolButtonData* taken = list.GetAt(1);
    EXPECT_EQ(menu, taken->m_subList);
    EXPECT_TRUE(taken->m_ownsSubList);
    EXPECT_FALSE(source->m_ownsSubList);
    delete source;
    EXPECT_EQ((std::vector<UINT>{11, 12}), Ids(*taken->m_subList));

    // A deep copy of the whole list owns every level itself.
    auto* copy = new CVykToolButtonDataList(list);
    EXPECT_NE(copy->GetAt(1)->m_subList, menu);
    EXPECT_EQ((std::vector<UINT>{11, 12}), Ids(*copy->GetAt(1)->m_subList));
    delete copy;
    EXPECT_EQ((std::vector<UINT>{11, 12}), Ids(*menu));

    // Mode 0 onto a record that owns a list keeps that list object and
    // fills it; clearing a taken list deletes it.
    CVykToolButtonDataList* kept = deep->m_subList;
    EXPECT_TRUE(deep->SetSubList(menu, VTB_COPY_DEEP));
    EXPECT_EQ(kept, deep->m_subList);
    deep->m_state = VTBST_DROPPED;
    EXPECT_TRUE(deep->SetSubList(nullptr, VTB_COPY_DEEP));
    EXPECT_EQ(nullptr, deep->m_subList);
    EXPECT_EQ(0u, deep->m_state);
    // A record given its own list again changes nothing.
    EXPECT_TRUE(taken->SetSubList(taken->m_subList, VTB_COPY_TAKE));
    EXPECT_TRUE(taken->SetSubList(taken->m_subList, VTB_COPY_DEEP));
    EXPECT_EQ((std::vector<UINT>{11, 12}), Ids(*taken->m_subList));
}

TEST(ToolButtonList, AListShowingAnotherOnesRecordsCopiesThemBeforeChanging)
{
    CVykToolButtonDataList owner;
    Fill(owner, {1, 2});
    owner.GetAt(0)->SetSubList(MenuOf({5}), VTB_COPY_TAKE);
    {
        CVykToolButtonDataList shown;
        shown.AssignItems(owner.m_count, owner.m_items, false);
        EXPECT_FALSE(shown.m_ownsItems);
        EXPECT_EQ(owner.GetAt(0), shown.GetAt(0));
        CVykToolButtonData b = Button(3);
        EXPECT_EQ(0, shown.InsertAt(b, 0, FALSE, VTB_COPY_DEEP));
        EXPECT_TRUE(shown.m_ownsItems);
        EXPECT_NE(owner.GetAt(0), shown.GetAt(1));
        EXPECT_EQ((std::vector<UINT>{3, 1, 2}), Ids(shown));
        EXPECT_NE(owner.GetAt(0)->m_subList, shown.GetAt(1)->m_subList);
    }
    EXPECT_EQ((std::vector<UINT>{1, 2}), Ids(owner));
    EXPECT_EQ((std::vector<UINT>{5}), Ids(*owner.GetAt(0)->m_subList));

    // A list inserted into itself doubles.
    EXPECT_EQ(1, owner.InsertRecords(owner, 1, TRUE, VTB_COPY_TAKE));
    EXPECT_EQ((std::vector<UINT>{1, 1, 2, 2}), Ids(owner));
}

class CLoadTextTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = TVX_UIKIT_TEST_LANGUAGE;
        module = LoadLibraryExW(std::u16string(path.begin(), path.end()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, module);
        AfxSetResourceHandle(module);
    }
    void TearDown() override
    {
        AfxSetResourceHandle(nullptr);
        if (module) FreeLibrary(module);
    }
    HMODULE module = nullptr;
};

TEST_F(CLoadTextTest, TheShortTextAfterTheLineFeedFromTheLanguageModuleFirst)
{
    const std::u16string alphabet300 = [] {
        std::u16string s;
        for (int i = 0; i < 300; ++i) s += static_cast<char16_t>(u'A' + i % 26);
        return s;
    }();
    struct Case {
        UINT id;
        std::u16string text;
    };
    const Case cases[] = {
        {IDS_TEST_PROMPT_SHORT, u"Open"},
        {IDS_TEST_WHOLE, u"Whole"},
        {IDS_TEST_LONG, alphabet300},          // past two steps of the buffer
        {IDS_TEST_LONG_SHORT, alphabet300},
        {IDS_TB_SHOW_SHRUNK, u"Die verkleinerten Elemente anzeigen."},   // the language module's
        {IDS_TB_CHANGE_THEME, u"Click here to change the theme of the user interface."},   // the program's
    };
    for (const Case& c : cases) {
        CVykToolButtonData b;
        EXPECT_TRUE(b.SetTextId(c.id));
        EXPECT_EQ(c.text, Text(b.m_text)) << c.id;
    }

    // GetText loads on demand; a missing string keeps what is there.
    CVykToolButtonData b;
    b.m_textId = IDS_TEST_WHOLE;
    EXPECT_EQ(u"Whole", Text(b.GetText()));
    b.SetText(u"Typed");
    b.m_textId = 59999;
    EXPECT_EQ(u"Typed", Text(b.LoadText()));
    EXPECT_TRUE(b.SetTextId(59999));   // the same id: nothing happens
    EXPECT_EQ(u"Typed", Text(b.m_text));
    EXPECT_TRUE(b.SetTextId(59998));
    EXPECT_EQ(nullptr, b.GetText());

    // Texts follow the active module when the list reloads them.
    CVykToolButtonDataList list;
    tagTOOLBUTTON_DESC desc;
    desc.mask = VTBDM_ID | VTBDM_TEXT_ID;
    desc.id = 1;
    desc.textId = IDS_TB_SHOW_SHRUNK;
    list.AppendRecord(desc, FALSE);
    list.GetAt(0)->SetSubList(MenuOf({2}), VTB_COPY_TAKE);
    EXPECT_EQ(1, list.SetButtonTextId(2, IDS_TB_SHOW_SHRUNK));
    AfxSetResourceHandle(nullptr);
    list.ReloadTexts();
    EXPECT_EQ(u"Show the shrunk items.", Text(list.GetAt(0)->m_text));
    EXPECT_EQ(u"Show the shrunk items.", Text(list.FindByIdDeep(2)->m_text));
}
