// The public address page: the request as sent directly and through a
// proxy, the status rules for the body, a page that never answers, and
// active mode writing the queried address into PORT (vsftpd's log).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "FtpTestSupport.h"
#include "ftp/PublicAddress.h"
#include "ftp/TransferMem.h"
#include "support/ChildProcess.h"
#include "support/VsftpdServer.h"
#include "tasks/FtpFirewall.h"

using namespace ftptest;

namespace {

// A threaded HTTP server on 127.0.0.1: prints "PORT n", then for each
// request "REQ <request line>" and "HDR <name>: <value>".
constexpr const char* kPage = R"PY(
import http.server, socketserver, sys, time
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        sys.stdout.write("REQ " + self.requestline + "\n")
        for k, v in self.headers.items():
            sys.stdout.write("HDR %s: %s\n" % (k, v))
        sys.stdout.flush()
        path = self.path.split("/", 3)[-1] if self.path.startswith("http") else self.path.lstrip("/")
        if path.startswith("silent"):
            time.sleep(30)
            return
        status, body = {"404": (404, "nothing"), "305": (305, "proxy"), "302": (302, "10.1.2.3")}.get(path, (200, "127.0.0.1\r\n"))
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body.encode())
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H)
sys.stdout.write("PORT %d\n" % s.server_address[1])
sys.stdout.flush()
s.serve_forever()
)PY";

class PageServer {
public:
    PageServer() : m_child({"/usr/bin/python3", "-c", kPage})
    {
        std::string line;
        if (m_child.ReadLine(line, 10000) && line.rfind("PORT ", 0) == 0) m_port = std::stoul(line.substr(5));
    }
    unsigned Port() const { return m_port; }
    // The lines of one request (up to the next REQ or a quiet moment).
    std::vector<std::string> Request()
    {
        std::vector<std::string> lines;
        std::string line;
        while (m_child.ReadLine(line, lines.empty() ? 5000 : 300)) lines.push_back(line);
        return lines;
    }

private:
    ChildProcess m_child;
    unsigned m_port = 0;
};

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}   // namespace

TEST(FtpPublicAddress, RequestFormsAndStatusRules)
{
    PageServer page;
    ASSERT_NE(page.Port(), 0u);
    const std::string port = std::to_string(page.Port());
    nsFTP::CHttpBlockingSocket direct;
    ASSERT_TRUE(direct.Query(("http://127.0.0.1:" + port + "/cgi-bin/usr_ip.pl").c_str()));
    ASSERT_NE(direct.Body(), nullptr);
    EXPECT_STREQ(direct.Body(), "127.0.0.1\r\n");
    auto lines = page.Request();
    EXPECT_TRUE(HasLine(lines, "REQ GET /cgi-bin/usr_ip.pl HTTP/1.1"));
    EXPECT_TRUE(HasLine(lines, "HDR Host: 127.0.0.1"));
    EXPECT_TRUE(HasLine(lines, "HDR Connection: Close"));

    // Through a proxy (the page server itself plays it): the whole URL and
    // the port in Host.
    nsFTP::CHttpBlockingSocket proxied;
    proxied.proxyAddress = 0x7F000001;
    proxied.proxyPort = page.Port();
    ASSERT_TRUE(proxied.Query("http://server:8080/cgi-bin/usr_ip.pl"));
    lines = page.Request();
    EXPECT_TRUE(HasLine(lines, "REQ GET http://server:8080/cgi-bin/usr_ip.pl HTTP/1.1"));
    EXPECT_TRUE(HasLine(lines, "HDR Host: server:8080"));

    struct Case {
        const char* path;
        int status;
        const char* body;
    };
    for (const Case& c : {Case{"404", 404, nullptr}, Case{"305", 305, nullptr}, Case{"302", 302, "10.1.2.3"}}) {
        SCOPED_TRACE(c.path);
        nsFTP::CHttpBlockingSocket q;
        ASSERT_TRUE(q.Query(("127.0.0.1:" + port + "/" + c.path).c_str()));
        EXPECT_EQ(q.Status(), c.status);
        if (c.body) EXPECT_STREQ(q.Body(), c.body);
        else EXPECT_EQ(q.Body(), nullptr);
        page.Request();
    }
    // A page that never answers ends within the bound.
    nsFTP::CHttpBlockingSocket silent;
    silent.totalTimeoutMs = 1500;
    const auto start = std::chrono::steady_clock::now();
    silent.Query(("http://127.0.0.1:" + port + "/silent").c_str());
    EXPECT_EQ(silent.Body(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_EQ(nsFTP::CHttpBlockingSocket().Query(""), 0);
}

TEST(FtpPublicAddress, ActiveModeWritesTheQueriedAddress)
{
    PageServer page;
    ASSERT_NE(page.Port(), 0u);
    VsftpdServer server({"", "", {"xferlog_enable=YES"}});
    ASSERT_EQ(server.Error(), "");
    nsFTP::ResetFtpActiveModeState();
    tagFTP_ACTIVE_MODE& am = FtpActiveModeSettings();
    InitFtpActiveModeSettings(am);
    am.iExternalIPMode = 2;
    am.bLocalNoUseExternalIP = 0;   // the server is on loopback: ask anyway
    const std::u16string url = Wide("http://127.0.0.1:" + std::to_string(page.Port()) + "/cgi-bin/usr_ip.pl");
    std::copy(url.begin(), url.end(), am.szQueryURL);
    am.szQueryURL[url.size()] = 0;
    Client client;
    CVykPropertyBag bag;
    Settings(bag, server.Port(), u"", u"");
    bag.SetString("strRootDir", u"/");
    bag.SetInt("bPassive", 0);
    ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
    client.ftp.SetFeatures(0, 0);   // PORT, not the EPRT that FEAT offers
    nsFTP::CTransferMem listing;
    listing.SetExpectedSize(-1, 1);
    ASSERT_EQ(client.ftp.Transfer(nsFTP::FTP_KIND_LIST, Wide(server.RootFolder()).c_str(), 0, 3, &listing, 0, 1, 0, 0, nullptr), 0u)
        << client.LastErrorText();
    EXPECT_TRUE(HasLine(page.Request(), "REQ GET /cgi-bin/usr_ip.pl HTTP/1.1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(server.Log().find("\"PORT 127,0,0,1,"), std::string::npos) << server.Log();
    InitFtpActiveModeSettings(am);
    nsFTP::ResetFtpActiveModeState();
}
