// What the object-storage and cloud-drive pages share over the remote
// page base: a settings area of account rows between the path row and the
// folder tree, settings read into the page's bag with a result that tells
// whether the connection must be made again, and the connection made from
// a copy of the bag on the tree's loader thread.
#pragma once

#include <string>
#include <vector>

#include "browseui/BrowsePages.h"

class CDlgBrowse_Cloud : public CDlgBrowse_NET {
public:
    // service: the name the page's messages give.
    CDlgBrowse_Cloud(UINT templateId, CWnd* picker, std::u16string service);
    int LoadSettings(const std::u16string& rootPath, const CVykPropertyBag& bag) override;
    int SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate) override;
    int Apply() override;
    CSyncFileSys* Connect() override;
    void CloseFileSys() override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // The controls into the bag: 0 refused (nothing stored), 1 nothing that
    // matters changed, 2 a connection setting changed, 3 the account changed.
    virtual int ReadPageSettings() = 0;
    CVykPropertyBag SettingsCopy() const;

protected:
    // The bag into the controls.
    virtual void ShowPageSettings() = 0;
    // The settings controls in show order (hidden with "Less").
    virtual std::vector<int> SettingsControls() const = 0;
    // Places the settings rows from top in a client of that width; the
    // area's bottom.
    virtual int LayoutSettings(int top, int width, int buttonHeight) = 0;
    // The copy's keys that make a connection possible.
    virtual bool ReadyToConnect(const CVykPropertyBag& settings) const = 0;
    void ShowSettings(int shown) override;

    // After a result of 2 or 3: the tree lists again from its root.
    void Reconnect();
    void LayoutArea();
    std::u16string ItemText(int id, int limit = 0) const;
    int Checked(int id) const;
    void SetChecked(int id, int on);
    // Selected entry's data of a combo box; -1 when none.
    LPARAM SelectedData(int id) const;
    void SelectData(int id, LPARAM data);
    int AddEntry(int id, const std::u16string& text, LPARAM data);
    // Under the bag's lock; 1 unchanged, 2 changed.
    int Store(const char* key, const std::u16string& text);
    int StoreInt(const char* key, int value);
    int StoreSecret(const char* key, const std::u16string& text);
    std::u16string Text(const char* key, bool* found = nullptr) const;
    int Int(const char* key) const;
    std::u16string Secret(const char* key, size_t maxBytes) const;
    void RemoveKey(const char* key);
    // Width of a control's text in its font; of a check box with its mark.
    int TextWidth(int id) const;
    int CheckWidth(int id) const { return TextWidth(id) + Height(id) + 12; }
    void Place(int id, int x, int y, int w, int h);
    int Height(int id) const;
    // '\' to '/', "//" to "/", a final '/'; the first component (after
    // any '/') lower-cased when asked.
    static std::u16string NormaliseRootPath(std::u16string path, bool lowerBucket);

    std::u16string m_service;
    std::atomic<bool> m_keepFileSys{false};
    int m_areaBottom = 0;
};
