// The real helper, started by the test (root) with frames on its
// standard streams, on scratch stores; a test user reaches it through
// setpriv, with a polkit stand-in on PATH.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HelperSession.h"
#include <cstring>

#include "foundation/InstallPaths.h"
#include "platform/errors.h"
#include "platform/wstr.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "service/ServiceMngr.h"
#include "support/LocalUser.h"
#include "tasks/FirewallRules.h"
#include "tasks/FtpFirewall.h"
#include "tasks/GlobalSettings.h"
#include "tasks/HttpProxyInfo.h"
#include "tasks/LogonTask.h"
#include "tasks/MailServer.h"
#include "tasks/ProductKeys.h"
#include "tasks/RegistryBatch.h"

namespace {

const std::string kHelper = TVX_ELEVATION_HELPER;
const std::string kProgramFolder = kHelper.substr(0, kHelper.rfind('/') + 1);

std::string HiveLine(const std::string& hive, const std::string& key, const std::string& name)
{
    std::string dump;
    RunTool("python3 " TVX_SOURCE_DIR "/MyApp/tasks/tests/hive_dump.py '" + hive + "' 2>/dev/null", &dump);
    const std::string prefix = key + "|" + name + "|";
    for (size_t at = 0; at < dump.size();) {
        size_t nl = dump.find('\n', at);
        if (nl == std::string::npos) nl = dump.size();
        if (dump.compare(at, prefix.size(), prefix) == 0) return dump.substr(at + prefix.size(), nl - at - prefix.size());
        at = nl + 1;
    }
    return "-";
}

ElevationValue BatchValue(const CRegistryBatch& b) { return ElevationValue::OfBytes(b.Data(), b.Size()); }

std::string Hex(const std::vector<BYTE>& b) { return HexOf(b.data(), b.size()); }

class ElevationServer : public ElevationFolders {
protected:
    std::string Hive() const { return dir.Join("config") + "/machine.hive"; }
};

} // namespace

// The settings batch as an independent writer makes it; then the helper's
// refusals, each leaving the store as it was.
TEST_F(ElevationServer, BatchesOnlyForTheProductKeyAndItsSettings)
{
    CRegistryBatch batch(HKEY_LOCAL_MACHINE, kProductKey);
    batch.AddDword(u"TempClearDays", 3);
    batch.AddText(u"TempDir", u"", true);
    std::string fixture;
    ASSERT_EQ(0, RunTool("python3 -c \"import struct\n"
                         "def pad(b): return b + bytes(-len(b) % 4)\n"
                         "k = 'SOFTWARE\\\\\\\\Quorbel\\\\\\\\Tarvenix 2026\\\\0'.encode('utf-16-le')\n"
                         "def entry(t, n, d):\n"
                         "    n = (n + '\\\\0').encode('utf-16-le')\n"
                         "    return struct.pack('<III', 1, t, len(n)) + pad(n) + struct.pack('<I', len(d)) + pad(d)\n"
                         "body = struct.pack('<IQI', 2, 0xFFFFFFFF80000002, len(k)) + pad(k)\n"
                         "body += entry(4, 'TempClearDays', struct.pack('<I', 3)) + entry(1, 'TempDir', b'')\n"
                         "print((struct.pack('<I', len(body) + 4) + body).hex())\"",
                         &fixture));
    EXPECT_EQ(fixture, HexOf(batch.Data(), batch.Size()) + "\n");

    HelperSession helper;
    // A key of its own first, with a value the batch deletes.
    CRegistryBatch empty(HKEY_LOCAL_MACHINE, kProductKey);
    ASSERT_EQ(0, helper.Send(12, BatchValue(empty)));   // count 0 creates the key
    CRegistryBatch temp(HKEY_LOCAL_MACHINE, kProductKey);
    temp.AddText(u"TempDir", u"/var/tmp/x");
    ASSERT_EQ(0, helper.Send(12, BatchValue(temp)));
    EXPECT_EQ("1|" + HexOf(u"/var/tmp/x", 22), HiveLine(Hive(), "SOFTWARE\\Quorbel\\Tarvenix 2026", "TempDir"));
    ASSERT_EQ(0, helper.Send(12, BatchValue(batch)));
    EXPECT_EQ("4|03000000", HiveLine(Hive(), "SOFTWARE\\Quorbel\\Tarvenix 2026", "TempClearDays"));
    EXPECT_EQ("-", HiveLine(Hive(), "SOFTWARE\\Quorbel\\Tarvenix 2026", "TempDir"));

    const std::string before = StoreDigest();
    std::vector<BYTE> longer(batch.Data(), batch.Data() + batch.Size());
    longer.push_back(0);   // the size field is one byte off
    CRegistryBatch user(HKEY_CURRENT_USER, kProductKey);
    user.AddDword(u"TempClearDays", 1);
    CRegistryBatch other(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Other");
    other.AddDword(u"TempClearDays", 1);
    CRegistryBatch unknown(HKEY_LOCAL_MACHINE, kProductKey);
    unknown.AddDword(u"TempClearDays", 1);
    unknown.AddText(u"ImagePath", u"/bin/sh");   // checked before the first write
    CRegistryBatch wrongType(HKEY_LOCAL_MACHINE, kProductKey);
    wrongType.AddText(u"TempClearDays", u"1");
    CRegistryBatch proxyInProduct(HKEY_LOCAL_MACHINE, kProductKey);
    proxyInProduct.AddDword(u"HttpProxyUse", 1);
    std::vector<BYTE> pastEnd(batch.Data(), batch.Data() + batch.Size());
    pastEnd[4] = 3;   // a third entry announced
    struct Case {
        const char* what;
        ElevationValue value;
        int64_t answer;
    };
    const Case kCases[] = {
        {"size one off", ElevationValue::OfBytes(longer.data(), longer.size()), ERROR_INVALID_DATA},
        {"entry past the end", ElevationValue::OfBytes(pastEnd.data(), pastEnd.size()), ERROR_INVALID_DATA},
        {"user root", BatchValue(user), ERROR_INVALID_PARAMETER},
        {"other key", BatchValue(other), ERROR_INVALID_PARAMETER},
        {"unknown name", BatchValue(unknown), ERROR_INVALID_PARAMETER},
        {"wrong type", BatchValue(wrongType), ERROR_INVALID_PARAMETER},
        {"proxy value outside its key", BatchValue(proxyInProduct), ERROR_INVALID_PARAMETER},
        {"not bytes", ElevationValue::OfText(u"x"), ERROR_INVALID_PARAMETER},
        {"nothing", ElevationValue{}, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.answer, helper.Send(12, c.value)) << c.what;
    EXPECT_EQ(before, StoreDigest());
    CRegistryBatch proxy(HKEY_LOCAL_MACHINE, (std::u16string(kProductKey) + u"\\HttpProxy").c_str());
    proxy.AddDword(u"HttpProxyUse", 2);
    EXPECT_EQ(0, helper.Send(12, BatchValue(proxy)));
    EXPECT_EQ(0u, helper.End());
}

// Unknown commands, values of the wrong type and damaged frames.
TEST_F(ElevationServer, AnswersUnknownCommandsAndEndsOnADamagedFrame)
{
    HelperSession helper;
    EXPECT_EQ(static_cast<int64_t>(static_cast<DWORD>(E_NOTIMPL)), helper.Send(4, ElevationValue{}));
    EXPECT_EQ(static_cast<int64_t>(static_cast<DWORD>(E_NOTIMPL)), helper.Send(15, ElevationValue::Of(1)));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, helper.Send(9, ElevationValue{}));   // no control code
    EXPECT_EQ(ERROR_INVALID_PARAMETER, helper.Send(13, ElevationValue::Of(1)));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, helper.Send(16, ElevationValue::OfText(u"x")));
    // A header over the size limit: answered, then the session ends.
    std::vector<BYTE> frame = BuildElevationFrame(12, ElevationValue::OfBytes("x", 1));
    frame[10] = 0x20;
    EXPECT_EQ(ERROR_INVALID_DATA, helper.SendBytes(frame));
    EXPECT_EQ(1u, helper.End());
    // The command-line form takes no code either.
    RunTool("'" + kHelper + "' IoControl 9 > " + dir.Join("out"), nullptr);
    EXPECT_EQ("87\n", ReadNative(dir.Join("out")));
    // The shipped helper exports no way around its checks.
    std::string exported;
    ASSERT_EQ(0, RunTool("nm -D '" + kHelper + "'", &exported));
    EXPECT_EQ(std::string::npos, exported.find("IoControl")) << exported;
}

// Registering installs the polkit actions of the command classes, for
// this helper's path; unregistering removes them.
TEST_F(ElevationServer, RegisteringWritesThePolkitActions)
{
    const std::string folder = dir.Join("actions");
    ::mkdir(folder.c_str(), 0755);
    const std::string policy = folder + "/org.tarvenix.elevation.policy";
    ASSERT_EQ(0, RunTool("'" + kHelper + "' RegServer '" + folder + "' >/dev/null"));
    std::string check;
    EXPECT_EQ(0, RunTool("xmllint --noout '" + policy + "' 2>&1", &check)) << check;
    const std::string text = ReadNative(policy);
    for (const char* action : {"service", "account", "settings", "firewall", "autostart"})
        EXPECT_NE(std::string::npos, text.find(std::string("id=\"org.tarvenix.elevation.") + action + "\"")) << action;
    EXPECT_NE(std::string::npos, text.find("org.freedesktop.policykit.exec.path\">" + kHelper + "<")) << text;
    EXPECT_EQ(0, RunTool("'" + kHelper + "' UnregServer '" + folder + "' >/dev/null"));
    EXPECT_FALSE(Exists(policy));
    EXPECT_NE(0, RunTool("'" + kHelper + "' RegServer relative >/dev/null"));
}

TEST_F(ElevationServer, LogonTaskOnlyForTheInstalledProgram)
{
    // The user's service manager, as far as the helper looks for it.
    ::mkdir(dir.Join("runtime/systemd").c_str(), 0700);
    const int manager = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.Join("runtime/systemd/private");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(0, ::bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof address));

    const std::string app = kProgramFolder + "TarvenixApp";
    ::symlink("/bin/sh", dir.Join("sh-link").c_str());
    ::symlink(app.c_str(), dir.Join("app-link").c_str());
    const std::u16string wApp = WideFromUtf8(app), wShLink = WideFromUtf8(dir.Join("sh-link")),
                         wAppLink = WideFromUtf8(dir.Join("app-link"));
    auto record = [](const std::u16string& text) {
        std::string bytes;
        for (WCHAR c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        bytes.append(4, '\0');
        std::string b64;
        RunToolWithInput("base64 -w0", bytes, &b64);
        return ElevationValue::OfBytes(b64.c_str(), b64.size() + 1);
    };
    HelperSession helper;
    const std::string unit = LogonTaskUnitPath(u"StartTarvenix(3)");
    struct Case {
        const char* what;
        ElevationValue value;
        int64_t answer;
        bool unitAfter;
    };
    const Case kCases[] = {
        {"through a link, tags in lower case", record(u"|<n>:StartTarvenix(3)|<p>:" + wAppLink + u"|<a>:/i:3 /trayicon|<h>:1"), 0, true},
        {"N and P only", record(u"|<N>:StartTarvenix(3)|<P>:" + wApp), ERROR_INVALID_DATA, true},
        {"a link to a shell", record(u"|<N>:StartTarvenix(3)|<P>:" + wShLink + u"|<A>:/trayicon|<H>:0"), ERROR_INVALID_PARAMETER, true},
        {"shell arguments", record(u"|<N>:StartTarvenix(3)|<P>:" + wApp + u"|<A>:-c x|<H>:0"), ERROR_INVALID_PARAMETER, true},
        {"another task name", record(u"|<N>:Other|<P>:" + wApp + u"|<A>:/trayicon|<H>:0"), ERROR_INVALID_PARAMETER, true},
        {"unterminated", ElevationValue::OfBytes("fAA8AEgAPgA6ADEA", 16), ERROR_INVALID_DATA, true},
        {"empty path removes", record(u"|<N>:StartTarvenix(3)|<P>:|<H>:0"), 0, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(c.answer, helper.Send(16, c.value)) << c.what;
        EXPECT_EQ(c.unitAfter, Exists(unit)) << c.what;
        if (c.answer == 0 && c.unitAfter) {
            const std::string text = ReadNative(unit);
            // The resolved program, never the link it was named by.
            EXPECT_NE(std::string::npos, text.find("ExecStart=\"" + app + "\" /i:3 /trayicon\n")) << text;
            EXPECT_NE(std::string::npos, text.find("X-Tarvenix-Highest=1\n")) << text;
            std::string verify;
            EXPECT_EQ(0, RunTool("systemd-analyze --user verify '" + unit + "' 2>&1", &verify)) << verify;
        }
    }
    ::close(manager);
}

TEST_F(ElevationServer, FirewallRulesRecordedOnceForTheInstalledProgramOnly)
{
    std::string rulesBefore, rulesAfter;
    const int nft = RunTool("nft list ruleset 2>&1", &rulesBefore);
    HelperSession helper;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, helper.Send(13, ElevationValue::OfText(WideFromUtf8(dir.Path() + "/"))));
    EXPECT_EQ(0, helper.Send(13, ElevationValue::OfText(WideFromUtf8(kProgramFolder))));
    EXPECT_EQ(0, helper.Send(13, ElevationValue::OfText(u"")));   // the helper's own folder
    EXPECT_EQ(0u, helper.End());
    const std::string key = "SOFTWARE\\Quorbel\\Tarvenix 2026\\FirewallRules\\";
    EXPECT_EQ("1|" + HexOf(u"TarvenixApp", 24), HiveLine(Hive(), key + "1", "Name"));
    EXPECT_EQ("1|" + HexOf(u"Tarvenix Service", 34), HiveLine(Hive(), key + "2", "Name"));
    EXPECT_EQ("4|06000000", HiveLine(Hive(), key + "2", "Protocol"));
    EXPECT_EQ("4|03000000", HiveLine(Hive(), key + "2", "Profiles"));
    EXPECT_EQ("-", HiveLine(Hive(), key + "3", "Name"));   // each once
    EXPECT_TRUE(IsFirewallRulePresent());
    EXPECT_EQ(nft, RunTool("nft list ruleset 2>&1", &rulesAfter));
    EXPECT_EQ(rulesBefore, rulesAfter);
    std::string log;
    RunTool("cat '" + dir.Join("data") + "'/*.log 2>/dev/null | grep -c 'no packet filter changed'", &log);
    EXPECT_EQ("2\n", log);   // once per rule
}

// A disabled rule or one without edge traversal does not cover the path;
// a covering rule is added beside it.
TEST_F(ElevationServer, OnlyAnEnabledRuleWithEdgeTraversalCovers)
{
    WCHAR service[4096];
    ASSERT_NE(0, GetServiceExePath(service, 4096));
    struct Case {
        DWORD enabled, edge;
        BOOL covered;
    };
    for (const Case c : {Case{0, kFirewallEdgeTraversalAllow, FALSE}, Case{1, 0, FALSE}, Case{1, 1, TRUE}}) {
        for (const char16_t* sub : {u"\\7", u"\\8", u"\\9"})
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::u16string(kFirewallRulesKey) + sub).c_str());
        HKEY rule = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kFirewallRulesKey) + u"\\7").c_str(),
                                                 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &rule, nullptr));
        RegSetValueExW(rule, u"ApplicationName", 0, REG_SZ, reinterpret_cast<const BYTE*>(service),
                       static_cast<DWORD>((WcsLen(service) + 1) * 2));
        RegSetValueExW(rule, u"Enabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.enabled), 4);
        RegSetValueExW(rule, u"EdgeTraversalOptions", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.edge), 4);
        RegCloseKey(rule);
        EXPECT_EQ(c.covered, IsFirewallRulePresent());
        ASSERT_EQ(S_OK, AddFirewallRules(WideFromUtf8(kProgramFolder).c_str()));
        EXPECT_TRUE(IsFirewallRulePresent());
        EXPECT_EQ(c.covered ? "-" : "1|" + HexOf(u"Tarvenix Service", 34),
                  HiveLine(Hive(), "SOFTWARE\\Quorbel\\Tarvenix 2026\\FirewallRules\\9", "Name"));
    }
}

// Commands 7, 5, 6, 8 give what the service program's own command line
// gives; control codes reach the running service only.
TEST_F(ElevationServer, ServiceCommandsAsTheServiceProgramRunsThem)
{
    HelperSession helper;
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, helper.Send(9, ElevationValue::Of(130)));
    EXPECT_EQ(0, helper.Send(7, ElevationValue::Of(0)));
    EXPECT_EQ(ERROR_SERVICE_EXISTS, helper.Send(7, ElevationValue::Of(0)));
    EXPECT_EQ(ERROR_SERVICE_NOT_ACTIVE, helper.Send(9, ElevationValue::Of(130)));
    EXPECT_EQ(0, helper.Send(5, ElevationValue::Of(0)));
    EXPECT_EQ(0, helper.Send(5, ElevationValue::Of(0)));   // already running
    EXPECT_EQ(0, helper.Send(9, ElevationValue::Of(130)));
    EXPECT_EQ(0, helper.Send(6, ElevationValue::Of(0)));
    EXPECT_EQ(0, helper.Send(8, ElevationValue::Of(0)));
    EXPECT_EQ(0u, helper.End());
    EXPECT_NE(std::string::npos, ServiceLog().find("Reload Config.")) << ServiceLog();
}

// The account record: its password never on a command line, in the
// environment or a log; the drop-in names the user and nothing else.
TEST_F(ElevationServer, AccountRecordsAreCheckedAndThePasswordIsKeptNowhere)
{
    const std::u16string password = u"Pw-9f4c1e";
    HelperSession helper;
    ASSERT_EQ(0, helper.Send(7, ElevationValue::Of(0)));
    const std::vector<BYTE> record = BuildAccountRecord(u"nobody", password.c_str());
    EXPECT_EQ(0, helper.Send(14, ElevationValue::OfBytes(record.data(), record.size())));
    for (const char* file : {"cmdline", "environ"}) {
        const std::string text = ReadNative("/proc/" + std::to_string(helper.Pid()) + "/" + file);
        EXPECT_EQ(std::string::npos, text.find("Pw-9f4c1e")) << file;
    }
    char dropIn[256] = {};
    ASSERT_NE(0u, GetServiceAccountDropInText(u"TarvenixSvc", dropIn, sizeof dropIn));
    EXPECT_EQ("[Service]\nUser=nobody\n", std::string(dropIn));
    // Without NULs, with one only, or as a text: refused.
    const BYTE noNul[] = {'a', 0, 'b', 0};
    EXPECT_EQ(ERROR_INVALID_PARAMETER, helper.Send(14, ElevationValue::OfBytes(noNul, sizeof noNul)));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, helper.Send(14, ElevationValue::OfBytes(record.data(), 14)));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, helper.Send(14, ElevationValue::OfText(u"nobody")));
    // No account: the default again.
    EXPECT_EQ(0, helper.Send(14, ElevationValue{}));
    ASSERT_NE(0u, GetServiceAccountDropInText(u"TarvenixSvc", dropIn, sizeof dropIn));
    EXPECT_EQ("", std::string(dropIn));
    EXPECT_EQ(0, helper.Send(8, ElevationValue::Of(0)));
    EXPECT_EQ(0u, helper.End());
    std::string found;
    RunTool("grep -rl 'Pw-9f4c1e' '" + dir.Path() + "' 2>/dev/null", &found);
    EXPECT_EQ("", found);
}

TEST_F(ElevationServer, MessagesOnlyAsTheOneRecordToTheCallersMainWindow)
{
    HelperSession helper;
    MessageRecord m{0x12345, 0x0111, 1048, 0};
    const std::vector<BYTE> r = BuildMessageRecord(m);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, helper.Send(17, ElevationValue::OfBytes(r.data(), 27)));
    // No such window in the caller's instance table.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, helper.Send(17, ElevationValue::OfBytes(r.data(), r.size())));
    MessageRecord close{0x12345, 0x0010, 0, 0};   // WM_CLOSE: not the program's message
    const std::vector<BYTE> c = BuildMessageRecord(close);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, helper.Send(17, ElevationValue::OfBytes(c.data(), c.size())));
    EXPECT_EQ(0u, helper.End());
}

// The helper ends before reading a frame when its parent is not the user
// pkexec names; a test user's commands need polkit's yes.
TEST_F(ElevationServer, TheCallerIsItsParentAndPolkitDecides)
{
    LocalUser user("elev", false);
    ASSERT_TRUE(user.made);
    const std::string uid = std::to_string(user.uid), gid = std::to_string(user.gid);
    ASSERT_EQ(0, ::chown(dir.Join("config").c_str(), user.uid, user.gid));
    ::mkdir(dir.Join("bin").c_str(), 0755);
    const std::string answer = dir.Join("polkit-answer"), asked = dir.Join("polkit-asked");
    WriteNative(dir.Join("bin/pkcheck"),
                "#!/bin/sh\necho \"$@\" >> '" + asked + "'\nexit $(cat '" + answer + "')\n");
    ::chmod(dir.Join("bin/pkcheck").c_str(), 0755);
    WriteNative(asked, "");
    ::chmod(asked.c_str(), 0666);
    // sh stays the helper's parent (it waits for it), with the user's uid.
    auto underUser = [&](const std::string& named) {
        return std::vector<std::string>{"setpriv", "--reuid=" + uid, "--regid=" + gid, "--clear-groups", "--",
                                        "sh", "-c", "PATH='" + dir.Join("bin") + "':$PATH PKEXEC_UID=" + named +
                                                        " \"$0\" Session; exit $?",
                                        kHelper};
    };
    {
        HelperSession wrong(underUser("0"));
        EXPECT_EQ(-1, wrong.Send(0, ElevationValue{}));
        EXPECT_EQ(2u, wrong.End());
    }
    CRegistryBatch batch(HKEY_LOCAL_MACHINE, kProductKey);
    batch.AddDword(u"TempClearDays", 5);
    WriteNative(answer, "1");
    const std::string before = StoreDigest();
    {
        HelperSession denied(underUser(uid));
        EXPECT_EQ(ERROR_ACCESS_DENIED, denied.Send(12, BatchValue(batch)));
        EXPECT_EQ(ERROR_ACCESS_DENIED, denied.Send(5, ElevationValue::Of(0)));
        EXPECT_EQ(0u, denied.End());
    }
    EXPECT_EQ(before, StoreDigest());
    WriteNative(answer, "0");
    {
        HelperSession allowed(underUser(uid));
        EXPECT_EQ(0, allowed.Send(12, BatchValue(batch)));
        // It listens nowhere: no socket of its process.
        std::string sockets;
        std::string pid;
        RunTool("pgrep -P " + std::to_string(allowed.Pid()), &pid);
        ASSERT_FALSE(pid.empty());
        pid.pop_back();
        RunTool("ss -xap 2>/dev/null | grep -c 'pid=" + pid + ",' || true", &sockets);
        EXPECT_EQ("0\n", sockets);
        EXPECT_EQ(0u, allowed.End());
    }
    EXPECT_EQ("4|05000000", HiveLine(Hive(), "SOFTWARE\\Quorbel\\Tarvenix 2026", "TempClearDays"));
    // Asked for the caller's process (the sh), its start time and uid.
    const std::string questions = ReadNative(asked);
    EXPECT_NE(std::string::npos, questions.find("--action-id org.tarvenix.elevation.settings --process ")) << questions;
    EXPECT_NE(std::string::npos, questions.find("," + uid + " --allow-user-interaction")) << questions;
}

// The service manager's object, as the service program and the helper's
// commands keep the service.
TEST_F(ElevationServer, ServiceManagerStateControlsAndAccount)
{
    CServiceMngr m;
    m.SetServiceNames(u"TarvenixSvc", u"Tarvenix Service", u"d");
    HelperSession helper;
    ASSERT_EQ(0, helper.Send(7, ElevationValue::Of(0)));
    EXPECT_FALSE(m.IsRunning());
    EXPECT_EQ(ERROR_SERVICE_NOT_ACTIVE, m.SendControl(130));
    ASSERT_EQ(0, helper.Send(5, ElevationValue::Of(0)));
    EXPECT_TRUE(m.IsRunning());
    EXPECT_EQ(0u, m.SendControl(130));
    EXPECT_FALSE(m.RunsUnderAccount());
    EXPECT_EQ(0u, m.SetAccount(u"nobody", nullptr));
    EXPECT_TRUE(m.RunsUnderAccount());
    EXPECT_TRUE(m.IsRunning());   // started again
    EXPECT_EQ(0u, m.SetAccount(nullptr, nullptr));
    EXPECT_FALSE(m.RunsUnderAccount());
    EXPECT_EQ(0u, m.Stop(30000));
    EXPECT_EQ(0u, m.Stop(30000));   // stopped already
    EXPECT_FALSE(m.IsRunning());
    EXPECT_EQ(0, helper.Send(8, ElevationValue::Of(0)));
    EXPECT_EQ(0u, helper.End());
}

namespace {

std::string g_capturedFolder;
int g_captured = 0;

// The batches a denied writer hands to the elevation path, kept as files.
DWORD CaptureBatch(HWND, DWORD size, const BYTE* batch)
{
    WriteNative(g_capturedFolder + "/batch-" + std::to_string(g_captured++),
                std::string(reinterpret_cast<const char*>(batch), size));
    return 0;
}

} // namespace

// Every batch the program's settings writers make, as a user whose own
// write is denied hands it over, is one the helper applies.
TEST_F(ElevationServer, EveryWritersBatchIsAccepted)
{
    LocalUser user("elevw", false);
    ASSERT_TRUE(user.made);
    const std::string captured = dir.Join("captured");
    ::mkdir(captured.c_str(), 0777);
    ::chmod(captured.c_str(), 0777);
    ASSERT_EQ(0, ::chown(dir.Join("user-config").c_str(), user.uid, user.gid));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(3);
        g_capturedFolder = captured;
        SetRegistryElevationHandler(&CaptureBatch);
        GlobalSettings().dwTempClearDays = 4;
        lstrcpynW(GlobalSettings().szTempDir, u"/var/tmp/t", 260);
        SaveGlobalSettings(nullptr);
        tagMAIL_SERVER mail{};
        std::strcpy(mail.szSmtpServer, "smtp.example");
        std::strcpy(mail.szPop3Password, "pw");
        mail.iSmtpPort = 25;
        SaveMailServerSettings(&mail);
        for (int which : {kFtpFirewallFtp, kFtpFirewallSftp}) {
            tagFTP_FIREWALL fw = FtpFirewallSettings(which);
            SetFtpFirewallSettings(&fw, 1, u"proxy.example", u"u", u"p", 21);
            SaveFtpFirewallSettings(&fw, which);
        }
        tagFTP_ACTIVE_MODE active{};
        active.bLimitPorts = 1;
        active.iPortLow = 50000;
        active.iPortHigh = 50100;
        SaveFtpActiveModeSettings(&active);
        CHttpProxyInfo proxy;
        CHttpProxyInfo::SaveHttpProxySettings(&proxy);
        ::_exit(g_captured == 6 ? 0 : 10 + g_captured);
    }
    int status = -1;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status)) << "batches handed over: " << WEXITSTATUS(status) - 10;
    HelperSession helper;
    for (int i = 0; i < 6; ++i) {
        const std::string bytes = ReadNative(captured + "/batch-" + std::to_string(i));
        EXPECT_EQ(0, helper.Send(12, ElevationValue::OfBytes(bytes.data(), bytes.size()))) << "batch " << i;
    }
    EXPECT_EQ(0u, helper.End());
    EXPECT_EQ("4|04000000", HiveLine(Hive(), "SOFTWARE\\Quorbel\\Tarvenix 2026", "TempClearDays"));
}
