// The test mail against aiosmtpd on 127.0.0.1 with STARTTLS and SMTP
// authentication: the mail arrives with its subject, the dialog's lines
// never show the password (AUTH lines included), a wrong password shows
// the server's reply.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "UiTestSupport.h"
#include "13-settingsui.h"
#include "platform/codepage.h"
#include "platform/mail.h"
#include "platform/winuser.h"
#include "settingsui/OptionPages.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/ToolRun.h"

namespace {

struct TestMailServer {
    TempDir dir;
    unsigned port = FreeLoopbackPort();
    std::unique_ptr<ChildProcess> process;

    explicit TestMailServer(const TestCa& ca)
    {
        process = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/python3", TVX_SMTP_TEST_SERVER, std::to_string(port), dir.Path(), ca.CertFile(), ca.KeyFile(),
            "mailer", "s3cret-pass"});
        std::string line;
        EXPECT_TRUE(process->ReadLine(line)) << "aiosmtpd (python3-aiosmtpd) did not start";
        EXPECT_EQ("ready", line);
    }
    ~TestMailServer()
    {
        process->CloseStdin();
        process->Wait();
    }
    // The subject as Python's mail parser reads it.
    std::string Subject(int n) const
    {
        std::string out;
        const std::string script = "import email,email.policy,sys\n"
                                   "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
                                   "print(m['subject'],end='')\n";
        RunToolWithInput("/usr/bin/python3 - '" + dir.Join(std::to_string(n) + ".eml") + "'", script, &out);
        return out;
    }
    std::string Message(int n) const
    {
        std::ifstream in(dir.Join(std::to_string(n) + ".eml"), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// The dialog's Send pressed from its own modal loop; its lines taken.
class CStepTestMail : public CDlgTestMail {
public:
    using CDlgTestMail::CDlgTestMail;
    BOOL OnInitDialog() override
    {
        const BOOL r = CDlgTestMail::OnInitDialog();
        ::PostMessageW(m_hWnd, WM_APP + 7, 0, 0);
        return r;
    }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == WM_APP + 7) {
            WCHAR subject[128] = {};
            GetDlgItemTextW(m_hWnd, IDC_TESTMAIL_SUBJECT, subject, 128);
            shownSubject = Utf8FromWide(subject);
            SendMessageW(GetDlgItem(IDC_TESTMAIL_SEND), BM_CLICK, 0, 0);
            for (int i = 0; i < Lines().GetCount(); ++i) lines += Utf8FromWide(Lines().GetMessageText(i)) + "\n";
            EndDialog(m_hWnd, IDOK);
            return TRUE;
        }
        return CDlgTestMail::OnWndMsg(message, wParam, lParam, result);
    }
    std::string shownSubject, lines;
};

tagMAIL_SERVER Settings(unsigned port, const char* password)
{
    tagMAIL_SERVER s;
    std::memset(&s, 0, sizeof s);
    InitMailServerSettings(&s);
    std::strcpy(s.szSmtpServer, "localhost");   // the certificate's name
    s.dwSmtpAddress = 0x7F000001u;
    s.iSmtpPort = static_cast<int>(port);
    s.bSmtpSSL = 1;
    std::strcpy(s.szMailFrom, "sender@example.org");
    std::strcpy(s.szPop3Server, "SMTP");
    std::strcpy(s.szPop3User, "mailer");
    std::strcpy(s.szPop3Password, password);
    return s;
}

}   // namespace

TEST(TestMail, ArrivesOverTlsAndTheLinesHoldNoCredential)
{
    TestCa ca;
    ASSERT_TRUE(ca.Error().empty()) << ca.Error();
    EMail_SetTrustedCaFile(ca.CaFile().c_str());
    TestMailServer server(ca);
    {
        CStepTestMail dialog(Settings(server.port, "s3cret-pass"), nullptr);
        dialog.DoModal();
        EXPECT_EQ("Tarvenix 2026 Testing Mail", dialog.shownSubject);
        const std::string mail = server.Message(1);
        EXPECT_EQ("Tarvenix 2026 Testing Mail", server.Subject(1)) << mail;
        EXPECT_NE(std::string::npos, mail.find("Test Mail Text.")) << mail;
        EXPECT_FALSE(dialog.lines.empty());
        // Neither the password nor the Base64 of an AUTH PLAIN or LOGIN.
        for (const char* secret : {"s3cret-pass", "czNjcmV0LXBhc3M", "AG1haWxlcgBzM2NyZXQtcGFzcw"})
            EXPECT_EQ(std::string::npos, dialog.lines.find(secret)) << dialog.lines;
    }
    {
        CStepTestMail dialog(Settings(server.port, "wrong-pass"), nullptr);
        dialog.DoModal();
        EXPECT_NE(std::string::npos, dialog.lines.find("535")) << dialog.lines;
        EXPECT_EQ(std::string::npos, dialog.lines.find("wrong-pass")) << dialog.lines;
        EXPECT_TRUE(server.Message(2).empty());
    }
    EMail_SetTrustedCaFile(nullptr);
}
