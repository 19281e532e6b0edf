// The Volume Shadow Copy page: whether open files are copied through a
// snapshot, whether it is made only when such files are met, and which
// writers and components the snapshot takes; the writers' rules are in
// VssWriterTree.h.
#pragma once

#include <vector>

#include "engine/VssHelper.h"
#include "platform/afxcmn.h"
#include "settingsui/MyPropertyPage.h"
#include "settingsui/VssWriterTree.h"
#include "uikit/StaticTransBmp.h"

class CPropertyPageVss : public CMyPropertyPage {
public:
    CPropertyPageVss();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

protected:
    DWORD HelpContext() const override { return 0x20114; }

private:
    void Load();
    void Save();
    void RefreshWriters();
    void ShowTree();
    void ShowMarks(size_t writer);
    void ClickItem(HTREEITEM item);
    CTreeCtrl m_tree;
    CStaticTransBmp m_picture;
    CVssHelper m_helper;
    CVssWriterTree m_writers;
    std::vector<HTREEITEM> m_writerItems;
    std::vector<std::vector<HTREEITEM>> m_componentItems;
    HIMAGELIST m_images = nullptr;
    HIMAGELIST m_marks = nullptr;
    bool m_listed = false;
};

// The plain listing of the page's tree, for diagnosis, into the per-user
// log folder (owner-only, never through a link); 1 when written.
int WriteVssWriterListing(const CVssWriterTree& tree);
