#include <QApplication>
#include <QPushButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/ModelessDialog.h"
#include "platform/winuser.h"

namespace {

constexpr int kEdit = 100;

void Words(std::vector<WORD>& t, const std::u16string& s)
{
    t.insert(t.end(), s.begin(), s.end());
    t.push_back(0);
}

void Item(std::vector<WORD>& t, DWORD style, short x, short y, WORD id, WORD atom, const std::u16string& text)
{
    if (t.size() % 2) t.push_back(0);
    style |= WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    for (WORD w : {LOWORD(style), HIWORD(style), WORD(0), WORD(0), WORD(x), WORD(y), WORD(60), WORD(14), id,
                   WORD(0xFFFF), atom})
        t.push_back(w);
    Words(t, text);
    t.push_back(0);
}

// An edit box, OK and Cancel.
std::vector<WORD> NameTemplate()
{
    std::vector<WORD> t;
    const DWORD style = WS_POPUP | WS_CAPTION | DS_SETFONT;
    for (WORD w : {LOWORD(style), HIWORD(style), WORD(0), WORD(0), WORD(3), WORD(0), WORD(0), WORD(200), WORD(60),
                   WORD(0), WORD(0)})
        t.push_back(w);
    Words(t, u"Name");
    t.push_back(8);
    Words(t, u"MS Shell Dlg");
    Item(t, ES_AUTOHSCROLL | WS_BORDER, 7, 7, kEdit, 0x0081, u"");
    Item(t, BS_DEFPUSHBUTTON, 7, 30, IDOK, 0x0080, u"OK");
    Item(t, BS_PUSHBUTTON, 80, 30, IDCANCEL, 0x0080, u"Cancel");
    return t;
}

// Shows "start", takes a non-empty name.
class CNameDialog final : public CModelessDialog {
public:
    CNameDialog(std::u16string& saved, bool& deleted) : CModelessDialog(0), m_saved(saved), m_deleted(deleted) {}
    ~CNameDialog() override { m_deleted = true; }
    void DoDataExchange(CDataExchange* dx) override
    {
        if (!dx->m_bSaveAndValidate) {
            SetDlgItemTextW(m_hWnd, kEdit, u"start");
            return;
        }
        WCHAR text[64] = {};
        GetDlgItemTextW(m_hWnd, kEdit, text, 64);
        if (!text[0]) return dx->Fail();
        m_saved = text;
    }

private:
    std::u16string& m_saved;
    bool& m_deleted;
};

} // namespace

TEST(ModelessDialog, OkTakesValidDataCancelTakesNoneAndTheObjectDeletesItself)
{
    struct Case {
        const char16_t* typed;
        std::vector<int> commands;
        const char16_t* saved;
        bool gone;
    };
    const Case kCases[] = {
        {u"alpha", {IDOK}, u"alpha", true},
        {u"", {IDOK}, u"", false},   // refused: the dialog stays
        {u"", {IDOK, IDCANCEL}, u"", true},
        {u"beta", {IDCANCEL}, u"", true},
    };
    const std::vector<WORD> t = NameTemplate();
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(testing::Message() << "case " << i);
        std::u16string saved;
        bool deleted = false;
        auto* dialog = new CNameDialog(saved, deleted);
        ASSERT_TRUE(dialog->CreateIndirect(t.data()));
        const HWND hwnd = dialog->GetSafeHwnd();
        WCHAR shown[64] = {};
        GetDlgItemTextW(hwnd, kEdit, shown, 64);
        EXPECT_EQ(std::u16string(u"start"), shown);
        SetDlgItemTextW(hwnd, kEdit, c.typed);
        for (int command : c.commands) SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
        EXPECT_EQ(std::u16string(c.saved), saved);
        EXPECT_EQ(c.gone, deleted);
        EXPECT_EQ(!c.gone, IsWindow(hwnd) != FALSE);
        if (!c.gone) dialog->DestroyWindow();
        EXPECT_TRUE(deleted);
    }
}

// The window goes while the toolkit is still inside the button's click.
TEST(ModelessDialog, ClickingOkOnTheScreenClosesAndDeletes)
{
    const std::vector<WORD> t = NameTemplate();
    std::u16string saved;
    bool deleted = false;
    auto* dialog = new CNameDialog(saved, deleted);
    ASSERT_TRUE(dialog->CreateIndirect(t.data()));
    const HWND hwnd = dialog->GetSafeHwnd();
    ShowWindow(hwnd, SW_SHOW);
    SetDlgItemTextW(hwnd, kEdit, u"gamma");
    QPushButton* ok = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QPushButton* b : top->findChildren<QPushButton*>())
            if (b->isVisible() && b->text() == QStringLiteral("OK")) ok = b;
    ASSERT_NE(nullptr, ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    QTest::qWait(0);
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(u"gamma", saved);
}
