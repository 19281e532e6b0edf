// The General page: the two sides (kind icon, two-field location editor,
// ">>" picker button, typed and dropped locations), the direction, the
// task id and the task name; it adds and removes the sheet's optional
// pages as the sides and the direction change.
#pragma once

#include "settingsui/MyPropertyPage.h"
#include "uikit/DataEditor.h"
#include "uikit/StaticTransBmp.h"

struct tagSYNC_SIDE;

class CPropertyPageGeneral : public CMyPropertyPage {
public:
    // The name edit: tells its parent (code 0x801, the character after the
    // header) of every character but those from 33 to 40.
    class CInnerEdit : public CWnd {
    public:
        BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    };
    struct tagNAME_CHAR_NOTIFY {
        NMHDR hdr;
        UINT character;
    };
    static constexpr UINT kNameCharNotify = 0x801;

    CPropertyPageGeneral(UINT dialogId, UINT captionId);
    ~CPropertyPageGeneral() override;

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    LRESULT OnWizardNext() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // Set by the sheet's creator: 1 or 2 opens that side's picker at once.
    int m_browseOnOpen = 0;
    int m_logonHint = 0;

private:
    DWORD HelpContext() const override { return 0x20100; }
    struct tagSIDE_STATE {
        bool remote = false, zip = false, outlook = false, windowsMail = false;
    };
    tagSIDE_STATE SideState() const;
    tagSYNC_SIDE& Side(int index);
    void Load();
    bool Save();
    void RefreshSide(int index, const tagSYNC_SIDE& side, const WCHAR* text, bool fromPicker);
    void Browse(int index);
    void UpdateOptionalPages(const tagSIDE_STATE& before, bool fromPicker);
    void UpdateDirectionPages();
    LRESULT OnTypedLocation(int index);
    void OnDrop(HDROP drop, LRESULT* result);
    void ApplyNameRule();
    std::u16string EditorFolder(int index) const;

    CDataEditor m_editor[2];
    CStaticTransBmp m_icon[2];
    CInnerEdit m_name;
    int m_autoName = 1;
    bool m_loaded = false;
};
