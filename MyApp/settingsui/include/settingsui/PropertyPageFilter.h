// The Filter page: which file types a run takes or leaves out, the time
// filter, the change delay, the daylight-saving tolerance, the large-file
// limit and the source-only scan; the rules are in FilterPageRules.h.
#pragma once

#include "settingsui/FilterPageRules.h"
#include "settingsui/MyPropertyPage.h"
#include "uikit/ComboBoxOwnerDrawHScroll.h"
#include "uikit/StaticTransBmp.h"

// The last run as the Filter page and the time-range popup show it.
std::u16string FilterLastRunText(const FILETIME& last);

class CPropertyPageFilter : public CMyPropertyPage {
public:
    // Dialog 527, or 554 (types only) in the shell sheet; captionId 0: the
    // template's caption.
    explicit CPropertyPageFilter(UINT templateId, UINT captionId = 0);
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    LRESULT OnWizardNext() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    int LoadFromTask(tagSYNC_ITEM& task);
    int SaveToTask(tagSYNC_ITEM& task);

private:
    bool HasTimeControls() const;
    void Show(const tagFILTER_FORM& form);
    tagFILTER_FORM Read() const;
    void TypesChanged(const std::u16string& text);
    void BrowseFileTypes();
    void SetTypesTip(const std::u16string& text);

    CComboBoxOwnerDrawHScroll m_types;
    CStaticTransBmp m_picture;
    CTooltipListText m_tipText;
    bool m_typesEnabled = true;
};
