// The result mail, sent to an aiosmtpd server on 127.0.0.1 and read back
// with Python's email package; the attachment checked with unzip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/Kestranehroniser.h"
#include "engine/ResultMail.h"
#include "engine/RunExports.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/mail.h"
#include "platform/time.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/TestText.h"
#include "support/ToolRun.h"
#include "tasks/MailServer.h"
#include "tasks/SyncItem.h"

namespace {

const std::string kPython = "/usr/bin/python3";

std::set<std::string> FolderNames(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

std::string TempFolder()
{
    WCHAR buffer[MAX_PATH * 2] = {};
    GetTempPathW(MAX_PATH * 2, buffer);
    return U8(buffer);
}

// This process's files in the temporary folder: other test programs running
// at the same time mail from there too.
std::set<std::string> OwnTemporaryFiles()
{
    const std::string mark = "-" + std::to_string(::getpid()) + ".";
    std::set<std::string> own;
    for (const std::string& name : FolderNames(TempFolder()))
        if (name.find(mark) != std::string::npos) own.insert(name);
    return own;
}

struct Sink : IMailNotify {
    int mask = 0;
    std::string lines;
    int GetMailNotifyMask() override { return mask; }
    void OnMailMessage(const WCHAR* text, const WCHAR* detail) override
    {
        lines += U8(text);
        if (detail) lines += " (" + U8(detail) + ")";
        lines += "\n";
    }
};

// aiosmtpd on a free loopback port; with a CA the server demands STARTTLS
// and then AUTH with user "mailer" and password "s3cret-pass".
struct SmtpServer {
    TempDir dir;
    unsigned port = FreeLoopbackPort();
    std::unique_ptr<ChildProcess> process;

    explicit SmtpServer(const TestCa* ca = nullptr)
    {
        std::vector<std::string> argv = {kPython, TVX_SMTP_TEST_SERVER, std::to_string(port), dir.Path()};
        if (ca) {
            for (const std::string& a : {ca->CertFile(), ca->KeyFile(), std::string("mailer"), std::string("s3cret-pass")})
                argv.push_back(a);
        }
        process = std::make_unique<ChildProcess>(argv);
        std::string line;
        EXPECT_TRUE(process->ReadLine(line)) << "aiosmtpd (python3-aiosmtpd) did not start";
        EXPECT_EQ("ready", line);
    }
    ~SmtpServer()
    {
        process->CloseStdin();
        process->Wait();
    }
    std::string Message(int n) const { return dir.Join(std::to_string(n) + ".eml"); }
    // "subject: ...", "to: ...", "body: ..." and one "attachment: NAME"
    // line per attachment, saved as attachments/NAME.
    std::string Read(int n) const
    {
        const std::string script =
            "import email,email.policy,os,sys\n"
            "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
            "print('subject:',m['subject'])\n"
            "print('to:',m['to'])\n"
            "print('from:',m['from'])\n"
            "print('body:',m.get_body(('plain',)).get_content().replace('\\r\\n','|').replace('\\n','|'))\n"
            "os.makedirs(sys.argv[2],exist_ok=True)\n"
            "for a in m.iter_attachments():\n"
            "  print('attachment:',a.get_filename(),a.get_content_type())\n"
            "  open(os.path.join(sys.argv[2],a.get_filename()),'wb').write(a.get_content())\n";
        std::string out;
        const int rc = RunToolWithInput(kPython + " - '" + Message(n) + "' '" + dir.Join("attachments") + "'", script, &out);
        return rc == 0 ? out : "email parse failed: " + out;
    }
};

// A run between two local folders and the machine-wide mail settings in a
// configuration folder of the test's own.
struct MailRun {
    TempDir dir;
    tagSYNC_ITEM task;
    CKestranehroniser* engine = nullptr;
    std::string one = dir.Join("one"), two = dir.Join("two");

    MailRun()
    {
        setenv("TARVENIX_MACHINE_CONFIG_DIR", dir.Join("machine").c_str(), 1);
        setenv("TARVENIX_USER_CONFIG_DIR", dir.Join("user").c_str(), 1);
        setenv("TARVENIX_MACHINE_DATA_DIR", dir.Join("data").c_str(), 1);
        task.General.iDirection = DIRECTION_1_TO_2;
        task.iRunDirection = DIRECTION_1_TO_2;
        ::mkdir(one.c_str(), 0700);
        ::mkdir(two.c_str(), 0700);
        SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
        SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(two).c_str(), kSideFolderSize);
        SafeCopyW(task.General.szTaskName, u"Mail task", 72);
        task.guid = GUID{0xBEEF0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        SafeCopyW(task.Log.szAddress, u"ann@example.com; bob@example.com", 256);
        SafeCopyW(task.Log.szSubject, u"Nightly", 128);
        WriteNativeAt(one + "/a.txt", "alpha", 1600000000);
        WriteNativeAt(one + "/b.txt", "bravo", 1600000000);
        engine = new CKestranehroniser(&task);
        task.pEngine = engine;
        EXPECT_EQ(1, engine->InitFileSystems(1));
        EXPECT_EQ(1, engine->ScanAndCompare());
        EXPECT_EQ(1, engine->ExecutePlan());
    }
    ~MailRun()
    {
        task.pEngine = nullptr;
        engine->Release();
        EMail_SetTrustedCaFile(nullptr);
        unsetenv("TARVENIX_MACHINE_CONFIG_DIR");
        unsetenv("TARVENIX_USER_CONFIG_DIR");
        unsetenv("TARVENIX_MACHINE_DATA_DIR");
    }
    void Server(unsigned port, const char* pop3, int tls, const char* password = "s3cret-pass")
    {
        tagMAIL_SERVER s;
        std::memset(&s, 0, sizeof s);
        ClearMailServerSettings(&s);
        std::strcpy(s.szSmtpServer, tls ? "localhost" : "127.0.0.1");
        std::strcpy(s.szPop3Server, pop3);
        std::strcpy(s.szMailFrom, "tarvenix@example.com");
        std::strcpy(s.szPop3User, "mailer");
        std::strcpy(s.szPop3Password, password);
        s.iSmtpPort = static_cast<int>(port);
        s.bSmtpSSL = tls;
        s.iTimeOut = 30;
        ASSERT_EQ(1, SaveMailServerSettings(&s));
    }
    tagRUN_LOG_INFO Info()
    {
        tagRUN_LOG_INFO info;
        info.pTask = &task;
        info.pTree = engine->GetTree();
        SYSTEMTIME st{};
        st.wYear = 2026, st.wMonth = 1, st.wDay = 5, st.wHour = 9, st.wMinute = 30, st.wSecond = 12;
        SystemTimeToFileTime(&st, &info.ftEnd);
        info.nSucceeded = static_cast<uint32_t>(task.Statistics.nOK);
        info.nFailed = static_cast<uint32_t>(task.Statistics.nFail);
        info.uCompletedSize = task.Statistics.uDoneBytes;
        return info;
    }
};

} // namespace

TEST(ResultMail, TheMailArrivesWithSubjectBodyAndTheZippedExport)
{
    SmtpServer smtp;
    MailRun run;
    run.Server(smtp.port, "", 0);
    SafeCopyW(run.task.Log.szLogFile, WideFromUtf8(run.dir.Join("logs/run.csv")).c_str(), 260);
    tagRUN_LOG_INFO info = run.Info();
    WCHAR exported[300];
    ASSERT_EQ(1, ExportRunLog(&info, exported, 300));
    Sink sink;
    ASSERT_NE(0, MailTaskLog(&info, exported, 0, &sink)) << sink.lines;

    const std::string mail = smtp.Read(1);
    EXPECT_NE(mail.find("subject: Nightly - 20260105-093012 - Success:2 Failed:0\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("to: ann@example.com, bob@example.com\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("from: tarvenix@example.com\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("09:30:12 [==> Success:2 Failed:0 Completed Size:10]|" + run.one + "/| ==> " + run.two + "/|"),
              std::string::npos)
        << mail;
    EXPECT_NE(mail.find("attachment: run20260105-093012.zip application/zip\n"), std::string::npos) << mail;
    EXPECT_EQ("tarvenix@example.com\nann@example.com\nbob@example.com", ReadNative(smtp.Message(1) + ".rcpt"));
    std::string listing;
    ASSERT_EQ(0, RunTool("unzip -l '" + smtp.dir.Join("attachments/run20260105-093012.zip") + "'", &listing));
    EXPECT_NE(listing.find("run20260105-093012.csv"), std::string::npos) << listing;
    // The export stays; the zip made for the mail does not.
    EXPECT_TRUE(Exists(run.dir.Join("logs/run20260105-093012.csv")));
    EXPECT_FALSE(Exists(run.dir.Join("logs/run20260105-093012.zip")));
}

TEST(ResultMail, DoNotAttachSendsNoAttachmentAndLeavesNoTemporaryFile)
{
    SmtpServer smtp;
    MailRun run;
    run.Server(smtp.port, "", 0);
    run.task.Log.DonotAttachLog = 1;
    const std::set<std::string> before = OwnTemporaryFiles();
    tagRUN_LOG_INFO info = run.Info();
    Sink sink;
    ASSERT_NE(0, MailTaskLog(&info, nullptr, 1, &sink)) << sink.lines;
    EXPECT_EQ(before, OwnTemporaryFiles());
    const std::string mail = smtp.Read(1);
    EXPECT_EQ(std::string::npos, mail.find("attachment:")) << mail;
    EXPECT_NE(mail.find("subject: Nightly - 20260105-093012"), std::string::npos) << mail;
}

TEST(ResultMail, ASubjectWithDateMacrosIsSentExpandedWithATemporaryHtmlExport)
{
    SmtpServer smtp;
    MailRun run;
    run.Server(smtp.port, "", 0);
    SafeCopyW(run.task.Log.szSubject, u"Backup <date:yyyy-MM-dd>", 128);
    const std::set<std::string> before = OwnTemporaryFiles();
    tagRUN_LOG_INFO info = run.Info();
    Sink sink;
    ASSERT_NE(0, MailTaskLog(&info, nullptr, 0, &sink)) << sink.lines;
    EXPECT_EQ(before, OwnTemporaryFiles());   // the temporary export and its zip are gone
    const std::string mail = smtp.Read(1);
    EXPECT_NE(mail.find("subject: Backup 2026-01-05\n"), std::string::npos) << mail;
    const size_t at = mail.find("attachment: 20260105-093012-");
    ASSERT_NE(at, std::string::npos) << mail;
    const std::string name = mail.substr(at + 12, mail.find(' ', at + 12) - at - 12);
    std::string listing;
    ASSERT_EQ(0, RunTool("unzip -l '" + smtp.dir.Join("attachments/" + name) + "'", &listing));
    EXPECT_NE(listing.find(name.substr(0, name.size() - 4) + ".htm"), std::string::npos) << listing;
}

TEST(ResultMail, SmtpAuthenticationOverStartTlsAndNoSecretInTheProtocolLines)
{
    TestCa ca;
    ASSERT_EQ("", ca.Error());
    SmtpServer smtp(&ca);
    MailRun run;
    EMail_SetTrustedCaFile(ca.CaFile().c_str());
    run.Server(smtp.port, "smtp", 1);   // "smtp" selects SMTP authentication
    tagRUN_LOG_INFO info = run.Info();
    Sink sink;
    sink.mask = 1;
    ASSERT_NE(0, MailTaskLog(&info, nullptr, 1, &sink)) << sink.lines;
    EXPECT_NE(smtp.Read(1).find("subject: Nightly"), std::string::npos);
    EXPECT_NE(sink.lines.find("> STARTTLS"), std::string::npos) << sink.lines;
    EXPECT_NE(sink.lines.find("AUTH ***"), std::string::npos) << sink.lines;
    EXPECT_EQ(std::string::npos, sink.lines.find("s3cret-pass")) << sink.lines;
    EXPECT_EQ(std::string::npos, sink.lines.find("czNjcmV0")) << sink.lines;   // its base64

    run.Server(smtp.port, "SMTP", 1, "wrong");
    Sink refused;
    EXPECT_EQ(0, MailTaskLog(&info, nullptr, 1, &refused));
    EXPECT_NE(refused.lines.find("SMTP failed"), std::string::npos) << refused.lines;
    EXPECT_FALSE(Exists(smtp.Message(2)));
}

TEST(ResultMail, AServerWhoseCertificateIsNotTrustedGetsNoMail)
{
    TestCa ca;
    ASSERT_EQ("", ca.Error());
    SmtpServer smtp(&ca);
    MailRun run;
    run.Server(smtp.port, "smtp", 1);
    tagRUN_LOG_INFO info = run.Info();
    Sink sink;
    EXPECT_EQ(0, MailTaskLog(&info, nullptr, 1, &sink));
    EXPECT_NE(sink.lines.find("SMTP failed"), std::string::npos) << sink.lines;
    EXPECT_FALSE(Exists(smtp.Message(1)));
}

TEST(ResultMail, WhenARunSendsMail)
{
    tagSYNC_ITEM task;
    task.Log.bSendMail = 1;
    struct Case {
        uint32_t condition, ok, failed, error;
        int sends;
    } cases[] = {
        {0, 3, 0, 0, 0}, {0, 0, 1, 0, 1}, {0, 0, 0, 5, 1}, {1, 0, 0, 0, 0},
        {1, 2, 0, 0, 1}, {2, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        task.Log.iMailLogCondition = c.condition;
        EXPECT_EQ(c.sends, ShouldMailRunResult(&task, c.ok, c.failed, c.error)) << c.condition << " " << c.ok;
    }
    task.Log.bSendMail = 0;
    EXPECT_EQ(0, ShouldMailRunResult(&task, 0, 5, 5));
}

TEST(ResultMail, AccountFromTheMailSettings)
{
    struct Case {
        const char* pop3;
        int timeout;
        DWORD auth;
        DWORD minutes;
    } cases[] = {
        {"smtp", 61, MAIL_AUTH_SMTP, 2}, {"SMTP", 0, MAIL_AUTH_SMTP, 1},
        {"pop.example", 60, MAIL_AUTH_POP_BEFORE_SMTP, 1}, {"", -5, MAIL_AUTH_NONE, 1},
    };
    for (const Case& c : cases) {
        tagMAIL_SERVER s;
        std::memset(&s, 0, sizeof s);
        std::strcpy(s.szSmtpServer, "mail.example");
        std::strcpy(s.szPop3Server, c.pop3);
        std::strcpy(s.szPop3User, "user");
        std::strcpy(s.szPop3Password, "pw");
        s.iTimeOut = c.timeout;
        s.iSmtpPort = 587;
        EMAIL_ACCOUNT a;
        MailAccountFromSettings(s, &a);
        EXPECT_EQ(c.auth, a.dwAuthentication) << c.pop3;
        EXPECT_EQ(c.minutes, a.dwTimeoutMinutes) << c.timeout;
        EXPECT_EQ(587u, a.iSmtpPort);
        EXPECT_STREQ(c.auth == MAIL_AUTH_SMTP ? "user" : "", a.szSmtpUser);
        EXPECT_STREQ(c.auth == MAIL_AUTH_POP_BEFORE_SMTP ? "pop.example" : "", a.szPop3Server);
    }
}
