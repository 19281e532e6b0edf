// The update check: a small version page from the maker's site is fetched
// (with a cache age and a cache-buster), its head's meta elements say the
// newest version, the installer's address, a mode and the dialog's size,
// and the new-version dialog shows it. The page address, the publisher
// certificate the installer must be signed by and the program that starts
// it with administrator rights are settings with shipped defaults, so tests
// point them at their own server, key and stand-in.
//
// Pages and installers live in a private folder of the user's own
// ("Tarvenix.tmp2" under the cache folder, 0700), never the shared
// temporary folder: another user could plant a page or swap an installer.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/wintypes.h"

class CBuf;
class CHtmlParser;

constexpr WCHAR kUpdateStopEventName[] = u"__VYK_KN_AUOTUPDATE_STOPEVENT__";
constexpr WCHAR kUpdateCacheFolderName[] = u"Tarvenix.tmp2";
// Settings under the per-user product key (REG_SZ); empty or missing: the
// shipped default.
constexpr WCHAR kSettingVersionPageUrl[] = u"VersionPageUrl";
constexpr WCHAR kSettingPublisherCertificate[] = u"PublisherCertificate";
constexpr WCHAR kSettingInstallerLauncher[] = u"InstallerLauncher";

// a.b.c.d as one byte each, most significant first.
uint32_t ProgramVersionNumber();
// "a.b.c.d" of the version page: each component from at most 3 characters
// before its dot, the last from the rest; false when a component holds
// anything but digits (nothing is taken from such a page).
bool ParseVersionNumber(const WCHAR* text, uint32_t* out);

// Progress of a check or download: type 0 value in hundredths of a
// percent, type 1 a status text, type 2 the result bits.
typedef void (*UpdateProgressFn)(void* user, int type, const WCHAR* text, uint32_t value);

class CAutoUpdate {
public:
    CAutoUpdate(uint32_t currentVersion, const WCHAR* pageUrl, int cacheAge, UpdateProgressFn callback,
                void* user);
    virtual ~CAutoUpdate();
    CAutoUpdate(const CAutoUpdate&) = delete;
    CAutoUpdate& operator=(const CAutoUpdate&) = delete;

    // The progress entry of the downloads: E_ABORT once the stop event is
    // signalled, else S_OK.
    HRESULT OnProgress(uint64_t done, uint64_t total, ULONG statusCode, const WCHAR* statusText);
    int Check();
    int IsNewer();
    uint32_t GetNewVersion();
    int GetMode();
    // The installer into target (0700 folder), 1 when it arrived whole.
    int DownloadNewVersion(const WCHAR* target);
    void Stop();

    uint32_t currentVersion;
    std::u16string pageUrl;
    int cacheAge;
    UpdateProgressFn callback;
    void* user;
    HANDLE stopEvent = nullptr;
    int mode = 0;
    uint32_t newVersion = 0;
    std::u16string downloadUrl;
    int promotionActive = 0;
    int width = 500, height = 400;
    bool pageRead = false;
    // The page could not be read or held a value that cannot be: it is no
    // valid cached page.
    bool pageDamaged = false;
    long refCount = 1;
};

// The name of an URL-moniker binding state (1..33), else "???".
const WCHAR* BindStatusName(ULONG code);

// Reads the page into the update object. 1, also when the page could not
// be parsed (then nothing changes); a page whose version or size cannot be
// read leaves those unset and logs why.
int ParseVersionPage(CAutoUpdate* update, const WCHAR* pageFile);
// Same, over a parsed page (the fuzz target's entry).
int ApplyVersionPage(CAutoUpdate* update, CHtmlParser& page);
// now: UTC seconds since 1970 (0: the clock).
int IsPromotionActive(CAutoUpdate* update, const WCHAR* range, time_t now = 0);
int ParseWindowSize(CAutoUpdate* update, const WCHAR* text);
// Whether now (local time, seconds since 1970) lies in a promotion window.
bool InPromotionWindow(time_t nowLocal);

// "Tarvenix.tmp2" of the user, with its trailing '/', made 0700 and checked
// to be the user's own folder (not a link); empty when it cannot be used.
std::u16string UpdateCacheFolder();
// The page address (cut to 255 characters).
void GetVersionPageUrl(int promotion, WCHAR* buffer, int size);
// 1 when a cached page fresh for cacheAge days exists at the path made.
int GetCachedPagePath(const WCHAR* pageUrl, int cacheAge, std::u16string& path);
int NeedsDownload(const WCHAR* url, const WCHAR* target, int cacheAge);
// 1 LAN, 2 modem, 3 proxy, 0 none.
int IsInternetConnected();
// 0 on success (or a fresh cached file), else an error code. The file is
// written under a temporary name and renamed over the target only whole.
DWORD DownloadToFile(const WCHAR* url, const WCHAR* target, int cacheAge, const WCHAR* user,
                     const WCHAR* password, int cacheBuster, CAutoUpdate* sink,
                     const std::atomic<bool>* stop = nullptr);
int DownloadPage(const WCHAR* url, const WCHAR* target, int cacheAge, CAutoUpdate* sink);
int HttpRequestToBuffer(const WCHAR* url, const WCHAR* uploadFile, const WCHAR* extraHeaders,
                        const WCHAR* user, const WCHAR* password, CBuf* out);
CHtmlParser* NewHtmlParser();
// The address with "?_rand=" or "&_rand=" and the tick count.
std::u16string WithCacheBuster(const std::u16string& url);

// The installer's detached CMS signature (installer + ".p7s", DER) checked
// against the publisher certificate setting: true only when the signature
// covers exactly these bytes and was made by that certificate's key.
bool VerifyInstallerSignature(const WCHAR* installer, const WCHAR* signature, std::u16string& reason);
// Starts the installer through the launcher setting (argument vector:
// launcher, installer); false when it could not be started.
bool StartInstaller(const WCHAR* installer);

// The small progress window of a check: a popup notification window.
class IUpdateProgressWindow {
public:
    virtual ~IUpdateProgressWindow() = default;
    virtual void SetMessage(const WCHAR* text) = 0;
    virtual void SetProgress(int low, int position, int high) = 0;
    virtual void CloseAfter(int milliseconds) = 0;
};
// type 0 position (hundredths of a percent), 1 a text, 2 the result bits.
void VersionCheckProgress(IUpdateProgressWindow* window, int type, const WCHAR* text, uint32_t value);

// Kind 0: asked for by the user; 3: automatic at start (also the cache
// age in days). 0 no check started, 2 a worker started, else the result.
int CheckNewVersion(HWND owner, int showUi, int worker, int kind);
