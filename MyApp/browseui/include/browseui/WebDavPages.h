// The picker's pages of WebDAV servers and web sites: a WebDAV server
// typed in, a web site whose linked files are downloaded, and a phone's
// WebDAV server found on the local network by DNS-SD. Each keeps the
// side's settings in its bag, lists through the side's own file system and
// connects only when the user asks (Go, or a side opened with a server).
// A password about to go over plain HTTP is asked for once per server
// while the page shows.
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "browseui/BrowsePages.h"
#include "net/DnsSdBinding.h"
#include "uikit/DataEditor.h"

// What the pages of this file share: the server, account, port and
// HTTPS/proxy rows, the URL paste, the connect with its questions.
class CDlgBrowse_DavBase : public CDlgBrowse_NET {
public:
    CDlgBrowse_DavBase(UINT templateId, CWnd* picker, UINT proxyBoxId);
    ~CDlgBrowse_DavBase() override;
    int LoadSettings(const std::u16string& rootPath, const CVykPropertyBag& bag) override;
    int SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate) override;
    // On the tree's loader thread, over a copy of the bag.
    CSyncFileSys* Connect() override;
    int Apply() override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL DestroyWindow() override;

    // The controls read into the bag: 0 refused, 1 unchanged, 2 changed,
    // 3 another server.
    virtual int ReadSettings() = 0;
    const std::u16string& RememberedServer() const { return m_rememberedServer; }

protected:
    virtual CSyncFileSys* NewPageFileSys() = 0;
    // The bag into the controls.
    virtual void FillControls();
    // A URL pasted into the server box: its parts into the controls.
    virtual void TakeServerUrl(const std::u16string& text);
    // The URL's account, port and scheme into their controls; false when
    // it does not split. host and path (with query) out.
    bool FillFromUrl(const std::u16string& text, std::u16string& host, std::u16string& path);
    // A value of the product's per-user settings; fallback when not set.
    static std::u16string ProductSetting(const WCHAR* name, const std::u16string& fallback);
    virtual void OnServerTyped(const std::u16string& text);
    // Rows of the settings area placed from top; the area's new bottom.
    virtual int LayoutSettings(int top, int width) = 0;
    void ShowSettings(int shown) override;
    virtual std::vector<UINT> SettingsControls() const = 0;
    // The server name to show instead of a hosting provider's (its WebDAV
    // host), from the setting; empty when none.
    static std::u16string CorrectedServerName(const std::u16string& server);
    // Server, account, port and the two boxes into the bag; true when any
    // value changed.
    bool StoreAccountRows(CVykPropertyBag& bag, const std::u16string& server);
    void RelayoutPage();
    int RowHeight() const;
    // x of the edits after a label column of these labels.
    int LabelColumn(const std::vector<UINT>& labels) const;
    void PlaceRow(int& y, int left, int labelWidth, int right, UINT label, UINT edit);
    void PlaceAccountRow(int& y, int left, int labelWidth, int right);
    void PlacePortRow(int& y, int left, int labelWidth, int right, UINT numberLabel, UINT number,
                      const std::vector<UINT>& boxes);
    std::u16string ItemText(UINT id) const;
    void SetItemText(UINT id, const std::u16string& text);
    // Server shown in the connect questions.
    virtual std::u16string QuestionServer(const CVykPropertyBag& settings) const;
    // Whether this connect would send a password without TLS.
    virtual bool PlainPassword(const CVykPropertyBag& settings) const;
    // The settings of one connect, on the loader thread.
    virtual void PrepareConnect(CVykPropertyBag& settings) const { (void)settings; }

    std::u16string m_rememberedServer;
    UINT m_proxyBoxId;
    // Servers whose password may go over plain HTTP while the page shows;
    // touched on the window's thread only.
    std::set<std::u16string> m_plainAllowed;
    bool m_filling = false;
};

class CDlgBrowse_WebDAV : public CDlgBrowse_DavBase {
public:
    explicit CDlgBrowse_WebDAV(CWnd* picker);
    int ReadSettings() override;

protected:
    CSyncFileSys* NewPageFileSys() override;
    void TakeServerUrl(const std::u16string& text) override;
    int LayoutSettings(int top, int width) override;
    std::vector<UINT> SettingsControls() const override;
};

class CDlgBrowse_WebDownload : public CDlgBrowse_DavBase {
public:
    explicit CDlgBrowse_WebDownload(CWnd* picker);
    ~CDlgBrowse_WebDownload() override;
    int ReadSettings() override;
    BOOL OnInitDialog() override;

protected:
    CSyncFileSys* NewPageFileSys() override;
    void FillControls() override;
    void TakeServerUrl(const std::u16string& text) override;
    int LayoutSettings(int top, int width) override;
    std::vector<UINT> SettingsControls() const override;
    void PrepareConnect(CVykPropertyBag& settings) const override;

    // The crawl's pages while the page browses (a private folder of the
    // temporary folder, removed with the page); made on the window's thread.
    std::u16string m_crawlFolder;
};

// One DNS-SD instance: name, type and domain (UTF-8).
struct tagDAV_INSTANCE {
    std::string name, type, domain;
    bool operator==(const tagDAV_INSTANCE& o) const
    {
        return name == o.name && type == o.type && domain == o.domain;
    }
};

struct tagPV_SEARCH;

class CDlgBrowse_PV_WebDAV : public CDlgBrowse_DavBase {
public:
    explicit CDlgBrowse_PV_WebDAV(CWnd* picker);
    ~CDlgBrowse_PV_WebDAV() override;
    int ReadSettings() override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL DestroyWindow() override;

    // "Find": the list emptied but for the chosen instance, then searched.
    void StartSearch();
    bool Searching() const { return m_searching.load(); }
    // Whether the last search found DNS-SD missing (no library or daemon).
    bool DnsMissing() const { return m_dnsMissing; }
    const tagDAV_INSTANCE& Chosen() const { return m_chosen; }
    bool DetailShown() const { return m_detail; }
    // The link field's address (1 the free edition's store page, 2 the paid one's).
    static std::u16string StoreAddress(int field);

protected:
    CSyncFileSys* NewPageFileSys() override;
    void FillControls() override;
    void OnServerTyped(const std::u16string& text) override;
    void TakeServerUrl(const std::u16string& text) override;
    int LayoutSettings(int top, int width) override;
    void ShowSettings(int shown) override;
    std::vector<UINT> SettingsControls() const override;
    std::u16string QuestionServer(const CVykPropertyBag& settings) const override;
    bool PlainPassword(const CVykPropertyBag& settings) const override;
    void ShowManualRows(bool shown);
    void SelectChosen();
    void OnEntryChosen();
    void TakeSearchResults(std::vector<tagDAV_INSTANCE>* found, int status);
    void WaitForSearch();
    void ClearEntries();
    void SetHelpText();
    const tagDAV_INSTANCE* EntryAt(int index) const;
    int AddEntry(const tagDAV_INSTANCE& entry);

    DnsModuleBinding m_dns{};
    tagDAV_INSTANCE m_chosen;
    bool m_detail = false;
    bool m_dnsMissing = false;
    int m_phase = 0;
    std::atomic<bool> m_searching{false};
    std::thread m_search;
    std::unique_ptr<tagPV_SEARCH> m_found;   // what the search thread hands back
    CDataEditor m_help;
    // Entries of the "Auto Find" list after "Manual Setting", in order.
    std::vector<std::unique_ptr<tagDAV_INSTANCE>> m_entries;
};
