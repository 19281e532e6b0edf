// An S3 side made in the wizard's picker as users make it: ">>", the
// "Amazon S3" kind, "Customized Server" chosen, host, key and secret typed,
// OK; the saved task then runs in the service against s3rver on 127.0.0.1
// and boto3 reads the objects back; a rerun moves nothing, one killed
// with -9 half-way is completed by the next.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "AppTaskWizardSupport.h"
#include "AppTestSupport.h"
#include "support/S3rverServer.h"
#include "tasks/SideKinds.h"

using namespace apptest;

namespace {

// Shots until three in a row are alike but for a blinking caret (at most
// 40 dots apart): what the window waited for has been drawn. False after
// 20 s.
bool CloudPickerSettled(const DesktopApp& app, const std::string& window)
{
    const std::string shot = app.Root() + "/settle";
    int same = 0;
    for (int i = 0; i < 100; ++i) {
        RunTool("import -display '" + app.Display() + "' -window " + window + " '" + shot + std::to_string(i % 2) +
                ".png' 2>/dev/null");
        std::string out;
        const int rc = i == 0 ? 2
                              : RunTool("compare -metric AE '" + shot + "0.png' '" + shot + "1.png' null: 2>&1", &out);
        same = (rc == 0 || rc == 1) && std::atol(out.c_str()) <= 40 ? same + 1 : 0;
        if (same >= 2) return true;
        RunTool("sleep 0.2");
    }
    return false;
}

// A shot of the window into the scratch folder (and TVX_UI_SHOT_DIR when set).
std::string CloudShot(const DesktopApp& app, const std::string& window, const std::string& name)
{
    const std::string path = app.Root() + "/" + name + ".png";
    RunTool("import -display '" + app.Display() + "' -window " + window + " '" + path + "'");
    if (const char* keep = std::getenv("TVX_UI_SHOT_DIR")) RunTool("cp '" + path + "' '" + keep + "'");
    return path;
}

std::string Boto(unsigned port, const std::string& body)
{
    const std::string script = "import boto3, hashlib\ns3 = boto3.client('s3', endpoint_url='http://127.0.0.1:" +
                               std::to_string(port) +
                               "', aws_access_key_id='S3RVER', aws_secret_access_key='S3RVER', region_name='us-east-1')\n" +
                               body;
    std::string out;
    RunToolWithInput("python3 -", script, &out);
    return out;
}

// Every object below the prefix but the program's own record: its key
// below it and the SHA-256 of its bytes.
std::string StoredObjects(unsigned port)
{
    return Boto(port, "p = s3.get_paginator('list_objects_v2')\n"
                      "for page in p.paginate(Bucket='tvx-app', Prefix='photos #1/'):\n"
                      "    for o in page.get('Contents', []):\n"
                      "        if o['Key'].endswith('/') or o['Key'].endswith('/_Tarvenix_Meta.dat_'): continue\n"
                      "        b = s3.get_object(Bucket='tvx-app', Key=o['Key'])['Body'].read()\n"
                      "        print(o['Key'][len('photos #1/'):], hashlib.sha256(b).hexdigest())\n");
}

std::string LocalObjects(const std::string& root)
{
    std::string out;
    RunTool("cd '" + root + "' && find . -type f -printf '%P\\n' | LC_ALL=C sort | while IFS= read -r f; do "
            "printf '%s %s\\n' \"$f\" \"$(sha256sum < \"$f\" | cut -c1-64)\"; done", &out);
    return out;
}

std::string SortedLines(const std::string& text)
{
    std::string out;
    RunToolWithInput("LC_ALL=C sort", text, &out);
    return out;
}

class AppCloudPickerAtDpi : public testing::TestWithParam<int> {
protected:
    DesktopApp app{TVX_DESKTOP_PROGRAM, 1024 * GetParam() / 96, 768 * GetParam() / 96};
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(app.Ready(error)) << error;
    }
};

}   // namespace

TEST_P(AppCloudPickerAtDpi, S3SideChosenInThePickerRunsInTheService)
{
    const int dpi = GetParam();
    S3rverServer server(S3rverServer::Options{});
    ASSERT_EQ("", server.Error());
    ASSERT_EQ("ok\n", Boto(server.Port(), "s3.create_bucket(Bucket='tvx-app')\nprint('ok')\n"));
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string one = app.Root() + "/photos";
    // Old times, '%', '#', an NFD name, case twins, a larger file.
    ASSERT_EQ(0, RunTool("mkdir -p '" + one + "/Sub #1' && printf one > '" + one + "/100%.txt' && printf two > '" +
                         one + "/Sub #1/a#b.txt' && printf three > '" + one + "/cafe\xcc\x81.txt' && printf lower > '" +
                         one + "/twin.txt' && printf UPPER > '" + one + "/TWIN.txt' && head -c 300000 /dev/urandom > '" +
                         one + "/Sub #1/random.bin' && find '" + one + "' -exec touch -h -d '2009-03-14 15:09:26' {} +"));
    const std::string secret = "app-secret-7731";

    auto running = app.Start({project}, dpi);
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    const std::string wizard = user.OpenWizard();
    ASSERT_FALSE(wizard.empty()) << app.Log();
    ASSERT_TRUE(CloudPickerSettled(app, wizard));
    user.Keys("Tab");
    user.Type(one);
    user.Keys("Tab Tab");
    user.Keys("space");   // Folder2's ">>"
    const std::string picker = app.WaitForWindow("^Browse Folder$");
    ASSERT_FALSE(picker.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + picker);
    ASSERT_TRUE(CloudPickerSettled(app, picker));
    // The kinds: File Folder, Network Shares, ZIP, WebDAV, Android, FTP,
    // SFTP, then Amazon S3, clicked: rows of 38 dots (their icons' size)
    // below a header as tall as the text. A new page takes the focus.
    app.Xdotool("mousemove --window " + picker + " " + std::to_string(85 * dpi / 96) + " " +
                std::to_string(28 * dpi / 96 + 19 + 7 * 38) + " click 1");
    ASSERT_TRUE(CloudPickerSettled(app, picker));
    const std::string empty = CloudShot(app, picker, "s3-page-empty-" + std::to_string(dpi));

    // The path, then the server list: its last entry, the host, key and secret.
    user.Keys("ctrl+a");
    user.Type("/tvx-app/photos #1");
    user.Keys("Tab Tab Tab");
    user.Keys("Down Down Down Down Down Down Down Down Down Down");   // to "Customized Server"
    ASSERT_TRUE(CloudPickerSettled(app, picker));
    user.Keys("Tab ctrl+a");
    user.Type("http://127.0.0.1:" + std::to_string(server.Port()));
    user.Keys("Tab");
    user.Type("S3RVER");
    user.Keys("Tab");
    user.Type(secret);
    ASSERT_TRUE(CloudPickerSettled(app, picker));
    const std::string filled = CloudShot(app, picker, "s3-page-filled-" + std::to_string(dpi));
    user.Keys("Return");   // OK
    ASSERT_TRUE(app.WaitForNoWindow("^Browse Folder$")) << "shots: " << empty << " " << filled;
    ASSERT_TRUE(CloudPickerSettled(app, wizard));
    app.Xdotool("windowactivate --sync " + wizard);
    const std::string chosen = CloudShot(app, wizard, "s3-wizard-" + std::to_string(dpi));
    user.Keys("alt+n Tab Tab space");   // Finish
    // A remote mirror without backups is asked about once: No.
    const std::string asked = app.WaitForWindow("^Tarvenix 2026$");
    ASSERT_FALSE(asked.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + asked);
    ASSERT_TRUE(CloudPickerSettled(app, asked));
    user.Keys("alt+n");
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026$", 5000)) << CloudShot(app, asked, "s3-wizard-box-" + std::to_string(dpi));
    if (!app.WaitForLog("Task 2 added")) {
        std::string top;
        for (const std::string& w : app.Windows(".*")) top += app.WindowTitle(w) + "; ";
        const std::string box = app.WaitForWindow("^Tarvenix 2026$", 2000);
        if (!box.empty()) CloudShot(app, box, "s3-wizard-box-" + std::to_string(dpi));
        FAIL() << top << chosen;
    }
    user.SaveProject();

    CTaskMngr tasks;
    tagSYNC_ITEM* t = WaitForSavedTask(tasks, project, 2);
    ASSERT_NE(nullptr, t) << app.Log();
    ASSERT_EQ(DWORD(SIDE_S3), t->General.Side2.dwFileSys) << "shots: " << empty << " " << filled;
    EXPECT_EQ("/tvx-app/photos #1/", Utf8FromWide(t->General.Side2.szFolder));
    // The secret is in no file of the project or the user's data.
    std::string found;
    RunTool("grep -rl '" + secret + "' '" + app.Root() + "/demo' '" + app.UserData() + "' 2>/dev/null", &found);
    EXPECT_EQ("", found);

    // Killed with -9 once some objects arrived, then run to the end.
    if (dpi == 96) {
        ASSERT_EQ(0, RunTool("mkdir -p '" + one + "/Many %' && cd '" + one + "/Many %' && for i in $(seq 1 300); do "
                             "head -c 20000 /dev/urandom > f$i.bin; done && touch -d '2009-03-14' *"));
        std::string svc;
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c",
                  ("exec env TARVENIX_MACHINE_DATA_DIR='" + app.Root() + "/svc/data' TARVENIX_MACHINE_CONFIG_DIR='" +
                   app.Root() + "/svc/config' TARVENIX_USER_DATA_DIR='" + app.Root() + "/svc/ud' TARVENIX_USER_CONFIG_DIR='" +
                   app.Root() + "/svc/uc' TARVENIX_SERVICE_RUN_DIR='" + app.Root() + "/svc/run' TARVENIX_RUNTIME_DIR='" +
                   app.Root() + "/svc/rt' TMPDIR='" + app.Root() + "/svc/tmp' '" + TVX_SERVICE_PROGRAM +
                   "' NoSvc '-file:" + project + "' '-sync:S2' >/dev/null 2>&1")
                      .c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        RunTool("mkdir -p '" + app.Root() + "/svc/data' '" + app.Root() + "/svc/config' '" + app.Root() +
                "/svc/ud' '" + app.Root() + "/svc/uc' '" + app.Root() + "/svc/run' '" + app.Root() + "/svc/rt' '" +
                app.Root() + "/svc/tmp' && chmod 700 '" + app.Root() + "/svc/rt'");
        bool some = false;
        for (int i = 0; i < 600 && !some; ++i) {
            some = server.StoredParts() > 0 || server.RequestLog().find("PUT ") != std::string::npos;
            if (!some) RunTool("sleep 0.05");
        }
        ::kill(-pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(some) << "no object arrived before the kill";
    }
    ASSERT_EQ(0, RunService(app, project, "S2")) << Slurp(app.Root() + "/svc/out.txt");
    {
        // boto3's reading against the source; only differences are shown.
        std::ofstream(app.Root() + "/local.txt") << LocalObjects(one);
        std::ofstream(app.Root() + "/stored.txt") << SortedLines(StoredObjects(server.Port()));
        std::string diff;
        EXPECT_EQ(0, RunTool("diff '" + app.Root() + "/local.txt' '" + app.Root() + "/stored.txt'", &diff)) << diff;
    }
    // The file times went along.
    EXPECT_NE(std::string::npos,
              Boto(server.Port(), "print(s3.head_object(Bucket='tvx-app', Key='photos #1/100%.txt')['Metadata'])\n")
                  .find("lastmodified"));
    server.ClearRequestLog();
    ASSERT_EQ(0, RunService(app, project, "S2"));
    std::string moved;
    RunToolWithInput("grep -E '^(PUT|POST|DELETE) ' || true", server.RequestLog(), &moved);
    EXPECT_EQ("", moved);
}

INSTANTIATE_TEST_SUITE_P(Dpi, AppCloudPickerAtDpi, testing::Values(96, 144));
