// The update check: the version page's rules, promotion windows and
// ranges, the page cache's age and cache-buster, downloads from a web
// server on 127.0.0.1 (no length, a stop between pieces, a refusal), the
// check itself with its settings, a machine without a route, and the
// installer's signature.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Buffers.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "shell/AutoUpdate.h"
#include "shell/UpdateDialogs.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/ProductKeys.h"
#include "tasks/UiSettings.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void SetUserValue(const char16_t* name, const std::string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                             nullptr));
    const std::u16string v = W(value);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
    RegCloseKey(key);
}

// Each test has its own settings, cache folder and web server.
struct UpdateFixture : testing::Test {
    TempDir dir;
    std::string site, requests;
    unsigned port = 0;
    std::unique_ptr<ChildProcess> server;

    void SetUp() override
    {
        ::setenv("TARVENIX_USER_CONFIG_DIR", dir.Join("config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", dir.Join("cache").c_str(), 1);
        // The check's named stop event lives in the runtime folder.
        RunTool("mkdir -p -m 700 '" + dir.Join("runtime") + "'");
        ::setenv("TARVENIX_RUNTIME_DIR", dir.Join("runtime").c_str(), 1);
        site = dir.Join("site");
        requests = dir.Join("requests.log");
        RunTool("mkdir -p '" + site + "'");
    }
    void TearDown() override
    {
        server.reset();
        ::unsetenv("TARVENIX_USER_CONFIG_DIR");
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("TARVENIX_RUNTIME_DIR");
    }
    void StartServer()
    {
        port = FreeLoopbackPort();
        ASSERT_NE(port, 0u);
        server = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/env", "python3", std::string(TVX_SOURCE_DIR) + "/MyApp/shell/tests/UpdateServer.py", site, std::to_string(port),
            requests});
        std::string line;
        ASSERT_TRUE(server->ReadLine(line)) << "the update server did not start";
        ASSERT_EQ(line, "ready");
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    void Page(const std::string& name, const std::string& metas) const
    {
        std::ofstream(site + "/" + name) << "<html><head><title>New</title>" << metas
                                         << "</head><body><p>A newer version</p></body></html>";
    }
    std::string Cache() const { return dir.Join("cache") + "/Tarvenix.tmp2"; }
};

struct PageRow {
    const char* metas;
    int mode;
    uint32_t version;
    const char* url;
    int width, height;
};

}   // namespace

TEST_F(UpdateFixture, VersionPageMetaRules)
{
    constexpr uint32_t v10 = (10u << 24) + (2u << 16) + (30u << 8) + 400u;
    const PageRow rows[] = {
        {"<meta name=\"AppVerNew\" content=\"10.2.30.400\"><meta name=\"Mode\" content=\"install now\">"
         "<meta name=\"Size\" content=\"800 x 3000\"><meta name=\"AppDownloadURL\" content=\"http://x/setup.run\">",
         1, v10, "http://x/setup.run", 800, 1440},
        {"<meta name=\"appvernew\" content=\"1234.5.6.7\"><meta name=\"MODE\" content=\"Promotion\">"
         "<meta name=\"Size\" content=\"50X50\">",
         2, (123u << 24) + (5u << 16) + (6u << 8) + 7u, "", 100, 100},
        // A later element wins; an empty address is not kept; a lone width is ignored.
        {"<meta name=\"AppVerNew\" content=\"1.0\"><meta name=\"AppVerNew\" content=\"2.1\">"
         "<meta name=\"AppDownloadURL\" content=\"\"><meta name=\"Size\" content=\"800\"><meta name=\"Mode\" content=\"x\">",
         0, (2u << 24) + (1u << 16), "", 500, 400},
        // Unreadable values leave their fields unset.
        {"<meta name=\"AppVerNew\" content=\"1.2.x\"><meta name=\"Size\" content=\"x\">", 0, 0, "", 500, 400},
        {"<meta name=\"Size\" content=\"3000x90\"><meta content=\"5.0\">", 0, 0, "", 2560, 100},
    };
    for (const PageRow& row : rows) {
        SCOPED_TRACE(row.metas);
        Page("kestranever.htm", row.metas);
        CAutoUpdate update(1, u"", 0, nullptr, nullptr);
        EXPECT_EQ(ParseVersionPage(&update, W(site + "/kestranever.htm").c_str()), 1);
        EXPECT_EQ(update.mode, row.mode);
        EXPECT_EQ(update.newVersion, row.version);
        EXPECT_EQ(Utf8FromWide(update.downloadUrl), row.url);
        EXPECT_EQ(update.width, row.width);
        EXPECT_EQ(update.height, row.height);
    }
    // Damaged pages: cut in the head, binary, missing: nothing taken.
    const std::string damaged[] = {"<html><head><meta name=\"AppVerNew\" content=\"9", std::string("\x00\xff\xfe\x01", 4),
                                   ""};
    for (const std::string& bytes : damaged) {
        std::ofstream(site + "/bad.htm", std::ios::binary) << bytes;
        CAutoUpdate update(1, u"", 0, nullptr, nullptr);
        ParseVersionPage(&update, W(site + "/bad.htm").c_str());
        EXPECT_EQ(update.newVersion, 0u);
        EXPECT_EQ(update.width, 500);
    }
}

TEST(UpdatePromotion, RangesAndWindowsWithAnInjectedClock)
{
    auto utc = [](int y, int m, int d, int h = 0, int min = 0) {
        struct tm t {};
        t.tm_year = y - 1900;
        t.tm_mon = m - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = min;
        return timegm(&t);
    };
    struct {
        const char16_t* range;
        time_t now;
        int active;
    } ranges[] = {
        {u"20261201-", utc(2026, 12, 1, 0, 0), 1},  {u"20261201-", utc(2026, 11, 30, 23, 59), 0},
        {u"-20261201", utc(2026, 11, 30, 23, 59), 1}, {u"-20261201", utc(2026, 12, 1), 0},
        {u"20261201-20261203", utc(2026, 12, 2), 1},  {u"20261201-20261203", utc(2026, 12, 1), 0},
        {u"20261201-20261203", utc(2026, 12, 3), 0},  {u"  20261203", utc(2026, 12, 2), 1},
        {u"2026120", utc(2026, 1, 1), 0},             {u"garbage-", utc(2026, 1, 1), 0},
    };
    for (const auto& row : ranges)
        EXPECT_EQ(IsPromotionActive(nullptr, row.range, row.now), row.active) << Utf8FromWide(row.range);
    struct {
        time_t local;
        bool in;
    } windows[] = {
        {utc(2026, 12, 14, 23, 59), false}, {utc(2026, 12, 15), true},  {utc(2027, 1, 10), true},
        {utc(2026, 1, 30, 23, 0), true},    {utc(2026, 1, 31), false},  {utc(2026, 2, 1), true},
        {utc(2026, 2, 7, 23, 0), true},     {utc(2026, 2, 8), false},   {utc(2026, 11, 7, 12), true},
        {utc(2026, 12, 1), false},          {utc(2026, 6, 15), false},
    };
    for (const auto& row : windows) EXPECT_EQ(InPromotionWindow(row.local), row.in) << row.local;
}

TEST_F(UpdateFixture, CacheAgeCacheBusterAndAPrivateFolder)
{
    const std::u16string url = u"http://127.0.0.1:1/dir/kestranever.htm";
    std::u16string path;
    EXPECT_EQ(GetCachedPagePath(url.c_str(), 3, path), 0);   // nothing cached yet
    EXPECT_EQ(Utf8FromWide(path), Cache() + "/kestranever.htm");
    struct stat st {};
    ASSERT_EQ(stat(Cache().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ofstream(Utf8FromWide(path)) << "<html></html>";
    const time_t twoDaysAgo = time(nullptr) - 2 * 86400;
    const struct timeval times[2] = {{twoDaysAgo, 0}, {twoDaysAgo, 0}};
    ASSERT_EQ(utimes(Utf8FromWide(path).c_str(), times), 0);
    EXPECT_EQ(GetCachedPagePath(url.c_str(), 3, path), 1);
    EXPECT_EQ(GetCachedPagePath(url.c_str(), 2, path), 0);
    EXPECT_EQ(GetCachedPagePath(url.c_str(), 0, path), 0);
    EXPECT_EQ(Utf8FromWide(WithCacheBuster(u"http://h/p.htm")).rfind("http://h/p.htm?_rand=", 0), 0u);
    EXPECT_EQ(Utf8FromWide(WithCacheBuster(u"http://h/p.htm?a=1")).rfind("http://h/p.htm?a=1&_rand=", 0), 0u);
    // A folder another user could have made (here: one open to everyone
    // whose owner is not us is simulated by a link) is not used.
    RunTool("rm -rf '" + Cache() + "' && mkdir -p '" + dir.Path() + "/elsewhere' && ln -s '" + dir.Path() +
            "/elsewhere' '" + Cache() + "'");
    EXPECT_TRUE(UpdateCacheFolder().empty());
}

TEST_F(UpdateFixture, DownloadsTellProgressStopBetweenPiecesAndLeaveNothingCut)
{
    StartServer();
    std::string big(1 << 20, 'x');
    std::ofstream(site + "/setup.run", std::ios::binary) << big;
    // No length: the bar stays at 0 until the end, then 100.
    std::vector<uint32_t> seen;
    CAutoUpdate sink(0, u"", 0, [](void* user, int type, const WCHAR*, uint32_t value) {
        if (type == 0) static_cast<std::vector<uint32_t>*>(user)->push_back(value);
    }, &seen);
    const std::string target = dir.Join("got.run");
    ASSERT_EQ(DownloadToFile(W(Url("/nolength/setup.run")).c_str(), W(target).c_str(), 0, nullptr, nullptr, 0, &sink),
              0u);
    EXPECT_EQ(Read(target), big);
    ASSERT_FALSE(seen.empty());
    for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_TRUE(seen[i] == 0 || seen[i] == 10000) << i;
    EXPECT_EQ(seen.back(), 10000u);
    // A stop after the first piece: cancelled, nothing under either name.
    std::atomic<bool> stop{false};
    struct Stopper {
        std::atomic<bool>* stop;
        int calls = 0;
    } stopper{&stop};
    CAutoUpdate stopping(0, u"", 0, [](void* user, int type, const WCHAR*, uint32_t) {
        auto* s = static_cast<Stopper*>(user);
        if (type == 0 && ++s->calls == 2) s->stop->store(true);
    }, &stopper);
    const std::string cut = dir.Join("cut.run");
    EXPECT_EQ(DownloadToFile(W(Url("/slow/setup.run")).c_str(), W(cut).c_str(), 0, nullptr, nullptr, 0, &stopping,
                             &stop),
              DWORD(ERROR_CANCELLED));
    EXPECT_NE(access(cut.c_str(), F_OK), 0);
    EXPECT_NE(access((cut + ".part").c_str(), F_OK), 0);
    // A refusal is an error and makes no file.
    EXPECT_NE(DownloadToFile(W(Url("/missing.run")).c_str(), W(dir.Join("none")).c_str(), 0, nullptr, nullptr, 0,
                             nullptr),
              0u);
    EXPECT_NE(access(dir.Join("none").c_str(), F_OK), 0);
    // A request into a buffer: the body, nothing more.
    CBuf body;
    EXPECT_EQ(HttpRequestToBuffer(W(Url("/setup.run")).c_str(), nullptr, nullptr, nullptr, nullptr, &body), 1);
    EXPECT_EQ(body.Size(), big.size());
}

TEST_F(UpdateFixture, TheCheckReadsThePageSettingAndACachedPageKeepsAnAutomaticCheckQuiet)
{
    StartServer();
    Page("kestranever.htm", "<meta name=\"AppVerNew\" content=\"27.0.0.0\"><meta name=\"Mode\" content=\"install\">"
                            "<meta name=\"AppDownloadURL\" content=\"" + Url("/setup.run") + "\">");
    SetUserValue(kSettingVersionPageUrl, Url("/kestranever.htm"));
    WCHAR url[256];
    GetVersionPageUrl(0, url, 256);
    EXPECT_EQ(Utf8FromWide(url), Url("/kestranever.htm"));
    GetVersionPageUrl(1, url, 256);
    EXPECT_EQ(Utf8FromWide(url), Url("/kestraneprm.htm"));
    {
        GetVersionPageUrl(0, url, 256);
        CAutoUpdate update(ProgramVersionNumber(), url, 0, nullptr, nullptr);
        EXPECT_EQ(update.Check(), 1);
        EXPECT_EQ(update.newVersion, 27u << 24);
        EXPECT_EQ(update.GetMode(), 1);
        EXPECT_EQ(Utf8FromWide(update.downloadUrl), Url("/setup.run"));
    }
    EXPECT_NE(Read(requests).find("/kestranever.htm?_rand="), std::string::npos) << Read(requests);
    // The page is now cached; two days old it keeps an automatic check
    // quiet, the one the user asks for still goes to the server.
    const std::string cached = Cache() + "/kestranever.htm";
    const time_t twoDaysAgo = time(nullptr) - 2 * 86400;
    const struct timeval times[2] = {{twoDaysAgo, 0}, {twoDaysAgo, 0}};
    ASSERT_EQ(utimes(cached.c_str(), times), 0);
    UiSettings().bCheckNewVersion = 1;
    UiSettings().bCheckPromotion = 0;
    const size_t before = Read(requests).size();
    EXPECT_EQ(CheckNewVersion(nullptr, 0, 0, 3), 0);
    EXPECT_EQ(Read(requests).size(), before);
    EXPECT_EQ(CheckNewVersion(nullptr, 0, 0, 0), 1);
    EXPECT_GT(Read(requests).size(), before);
    // A page with a value that cannot be read gives nothing and is not kept
    // as a fresh page.
    Page("kestranever.htm", "<meta name=\"AppVerNew\" content=\"1.2.x\"><meta name=\"Size\" content=\"x\">");
    {
        CAutoUpdate update(ProgramVersionNumber(), url, 0, nullptr, nullptr);
        EXPECT_EQ(update.Check(), 0);
        EXPECT_TRUE(update.pageDamaged);
    }
    std::u16string kept;
    EXPECT_EQ(GetCachedPagePath(url, 3, kept), 0);
    EXPECT_NE(access(cached.c_str(), F_OK), 0) << "a damaged page stayed cached";
    // Switched off: the automatic check does nothing at all.
    UiSettings().bCheckNewVersion = 0;
    const size_t quiet = Read(requests).size();
    EXPECT_EQ(CheckNewVersion(nullptr, 0, 0, 3), 0);
    EXPECT_EQ(Read(requests).size(), quiet);
}

TEST_F(UpdateFixture, WithoutARouteNothingIsAskedOfAnyServer)
{
    StartServer();
    Page("kestranever.htm", "<meta name=\"AppVerNew\" content=\"27.0.0.0\">");
    SetUserValue(kSettingVersionPageUrl, Url("/kestranever.htm"));
    EXPECT_EQ(IsInternetConnected() != 0, RunTool("ip route show default | grep -q .") == 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A network of its own with no route out.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(3);
        _exit(IsInternetConnected() == 0 && CheckNewVersion(nullptr, 0, 0, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no network namespace may be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Read(requests), "");
}

TEST_F(UpdateFixture, OnlyAnInstallerSignedByThePublisherStarts)
{
    const std::string pki = dir.Join("pki");
    ASSERT_EQ(0, RunTool("mkdir -p '" + pki + "' && cd '" + pki +
                         "' && for k in publisher other; do openssl req -x509 -newkey rsa:2048 -nodes -keyout $k.key"
                         " -out $k.pem -days 2 -subj /CN=$k >/dev/null 2>&1 || exit 1; done"));
    SetUserValue(kSettingPublisherCertificate, pki + "/publisher.pem");
    auto installer = [&](const std::string& name, const std::string& signer, const std::string& bytes) {
        const std::string path = pki + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        if (!signer.empty()) {
            EXPECT_EQ(0, RunTool("openssl cms -sign -binary -outform DER -in '" + path + "' -signer '" + pki + "/" +
                                 signer + ".pem' -inkey '" + pki + "/" + signer + ".key' -out '" + path + ".p7s'"));
        }
        return path;
    };
    struct {
        std::string path;
        bool ok;
    } rows[] = {
        {installer("good.run", "publisher", "#!/bin/sh\necho installed\n"), true},
        {installer("unsigned.run", "", "#!/bin/sh\n"), false},
        {installer("other.run", "other", "#!/bin/sh\n"), false},
        {installer("swapped.run", "publisher", "#!/bin/sh\necho the signed one\n"), false},
    };
    std::ofstream(rows[3].path, std::ios::binary) << "#!/bin/sh\necho swapped in afterwards\n";
    for (const auto& row : rows) {
        std::u16string reason;
        EXPECT_EQ(VerifyInstallerSignature(W(row.path).c_str(), W(row.path + ".p7s").c_str(), reason), row.ok)
            << row.path << ": " << Utf8FromWide(reason);
        EXPECT_EQ(reason.empty(), row.ok);
    }
    // The launcher gets the installer as one argument, no shell between.
    const std::string stub = dir.Join("pkexec-stub");
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dir.Join("launched") << "'\n";
    chmod(stub.c_str(), 0755);
    SetUserValue(kSettingInstallerLauncher, stub);
    const std::string odd = pki + "/with space;$(x).run";
    std::ofstream(odd) << "x";
    ASSERT_TRUE(StartInstaller(W(odd).c_str()));
    for (int i = 0; i < 200 && Read(dir.Join("launched")).empty(); ++i) usleep(20000);
    EXPECT_EQ(Read(dir.Join("launched")), odd + "\n");
}

TEST(UpdateAboutPage, CompressionRatios)
{
    struct {
        uint64_t plain, stored;
        const char* text;
    } rows[] = {{3000000, 1500000, "%50.00"}, {1000, 2000, "%100.00"}, {1000, 333, "%33.30"}, {0, 5, ""},
                {1000000, 1, "%0.00"}};
    for (const auto& row : rows) EXPECT_EQ(Utf8FromWide(FormatCompressionRatio(row.plain, row.stored)), row.text);
}

TEST_F(UpdateFixture, OnlyWebLinksOfAPageOpen)
{
    const std::string bin = dir.Join("bin"), opened = dir.Join("opened");
    RunTool("mkdir -p '" + bin + "'");
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened << "'\n";
    chmod((bin + "/xdg-open").c_str(), 0755);
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);
    EXPECT_TRUE(OpenPageLink(nullptr, u"https://example.invalid/a?b=1"));
    EXPECT_TRUE(OpenPageLink(nullptr, u"HTTP://example.invalid/"));
    EXPECT_FALSE(OpenPageLink(nullptr, u"file:///etc/passwd"));
    EXPECT_FALSE(OpenPageLink(nullptr, u"javascript:alert(1)"));
    EXPECT_FALSE(OpenPageLink(nullptr, u"_tarvenix_agreement.html"));
    auto lines = [&] {
        const std::string text = Read(opened);
        return std::count(text.begin(), text.end(), '\n');
    };
    for (int i = 0; i < 100 && lines() < 2; ++i) usleep(20000);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(Read(opened), "https://example.invalid/a?b=1\nHTTP://example.invalid/\n");
}
