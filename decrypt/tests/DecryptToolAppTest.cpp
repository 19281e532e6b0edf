// The decrypt tool as users start it, on what a real encrypted task wrote:
// the service mirrors a tree into a folder with content and name
// encryption, then TarvenixDecrypt, driven through its page and its run
// window, gives the tree back; a wrong password changes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "DecryptVault.h"
#include "platform/codepage.h"
#include "support/DesktopApp.h"
#include "tasks/ShellCryptSettings.h"
#include "support/ToolRun.h"

namespace {

const std::u16string kDecryptPassword = u"a forty-character password: %#& and on!!";

struct DecryptedVault : DecryptVault {
    DecryptedVault() : DecryptVault(kDecryptPassword, AwkwardFiles()) {}
};

// Keys into the page's field of the mnemonic, its text replaced.
void DecryptTypeInto(const DesktopApp& app, const std::string& sheet, const std::string& mnemonic, const std::string& text)
{
    app.Xdotool("windowactivate --sync " + sheet + " key --clearmodifiers alt+" + mnemonic + " ctrl+a BackSpace");
    if (!text.empty()) app.Xdotool("type --delay 5 -- '" + text + "'");
}

// A button of the run window, by the place its log line gives.
void DecryptClickInView(const DesktopApp& app, const std::string& view, unsigned id)
{
    int x = 0, y = 0;
    ASSERT_TRUE(app.FileViewButton(id, x, y)) << app.Log();
    app.Xdotool("mousemove --sync --window " + view + " " + std::to_string(x) + " " + std::to_string(y) +
                " mousemove_relative --sync 1 0 click 1");
}

// A button of the sheet's row, by its place at 96 dpi (it scales with the sheet).
void DecryptClickInSheet(const DesktopApp& app, const std::string& sheet, int x96, int y96)
{
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(app.Geometry(sheet, x, y, w, h));
    app.Xdotool("mousemove --sync --window " + sheet + " " + std::to_string(w * x96 / 602) + " " +
                std::to_string(h * y96 / 463) + " click 1");
}

// Enter (Next to the Filter page, nothing there), then Finish: the run
// window with its plan (the count-th plan of the program's life), holding
// more than ten files.
std::string DecryptFinishWizard(const DesktopApp& app, const std::string& sheet, int plan = 1)
{
    app.Xdotool("windowactivate --sync " + sheet + " key --clearmodifiers Return");
    std::string view;
    for (int attempt = 0; attempt < 3 && view.empty(); ++attempt) {
        DecryptClickInSheet(app, sheet, 451, 440);
        view = app.WaitForWindow("^Preview Window-", 8000);
    }
    EXPECT_FALSE(view.empty()) << app.Log();
    EXPECT_TRUE(app.WaitForLog("state 80000005", plan, 60000)) << app.Log();
    std::smatch planned;
    const std::string log = app.Log();
    const size_t last = log.rfind("state 80000005");
    const std::string line = last == std::string::npos ? "" : log.substr(last, log.find('\n', last) - last);
    EXPECT_TRUE(std::regex_search(line, planned, std::regex("(\\d+) to do"))) << log;
    if (!planned.empty()) {
        EXPECT_LT(10, std::stoi(planned[1])) << log;
    }
    return view;
}

// Start, and the count-th end of a run.
void DecryptStartRun(const DesktopApp& app, const std::string& view, int end = 1)
{
    DecryptClickInView(app, view, 1630);
    ASSERT_TRUE(app.WaitForLog("state 8000000A", end, 120000)) << app.Log();
}

// Finish on the page, the run window's plan, Start, the end, Escape.
void DecryptFinishAndRun(const DesktopApp& app, const std::string& sheet)
{
    const std::string view = DecryptFinishWizard(app, sheet);
    ASSERT_FALSE(view.empty());
    DecryptStartRun(app, view);
    app.Xdotool("windowactivate --sync " + view + " key --clearmodifiers Escape");
    ASSERT_TRUE(app.WaitForNoWindow("^Preview Window-")) << app.Log();
}

}   // namespace

TEST(DecryptToolApp, ThePageDecryptsARealEncryptedTaskIntoAFolder)
{
    DecryptedVault v;
    const E2eTree stored = Snapshot(v.vault);
    ASSERT_FALSE(stored.empty());
    DesktopApp app(TVX_DECRYPT_PROGRAM);
    std::string error;
    ASSERT_TRUE(app.Ready(error)) << error;
    auto running = app.Start({});
    const std::string sheet = app.WaitForWindow("^Setup Synchronization Folder");
    ASSERT_FALSE(sheet.empty()) << app.Log();
    std::string report;
    EXPECT_TRUE(app.MatchesGolden(sheet, std::string(TVX_SOURCE_DIR) + "/decrypt/tests/golden", "decrypt-page-96.png",
                                  report, 3000))
        << report;
    // Finish without a password: a clear message, the typed folder stays.
    DecryptTypeInto(app, sheet, "e", v.vault + "/");
    app.Xdotool("windowactivate --sync " + sheet + " key --clearmodifiers Return");
    const std::string box = app.WaitForWindow("^Tarvenix 2026$", 10000);
    ASSERT_FALSE(box.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + box + " key --clearmodifiers Return");
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026$")) << app.Log();
    DecryptTypeInto(app, sheet, "p", Utf8FromWide(kDecryptPassword));
    DecryptTypeInto(app, sheet, "d", v.s.Path("back"));
    DecryptFinishAndRun(app, sheet);
    // The tool remembers the folder's record and ends by itself.
    if (app.WaitForLog("Decrypt tool: run window closed", 1, 60000)) EXPECT_EQ(0, running->Wait());
    else ADD_FAILURE() << app.Log();
    running.reset();
    // Every name, byte and time as the source had them (an empty folder is
    // not made); the vault unchanged; the folder's record remembered.
    const auto diff = TreeDifferences(Snapshot(v.one, [](const std::string& p) { return p == "empty folder"; }),
                                      Snapshot(v.s.Path("back")));
    EXPECT_TRUE(diff.empty()) << JoinLines(diff);
    const E2eTree after = Snapshot(v.vault);
    EXPECT_EQ(stored.size(), after.size());
    for (const auto& [path, entry] : after) EXPECT_EQ(stored.count(path) ? stored.at(path).sha256 : "", entry.sha256) << path;
    EXPECT_NE(std::string::npos, app.Log().find("settings remembered")) << app.Log();
    // The file the desktop program shares: its version and one record, read
    // by Python; the password nowhere in clear.
    const std::string list = app.UserData() + "/ReZuvav.kns";
    std::string header;
    EXPECT_EQ(0, RunTool("python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); v,r,c=struct.unpack('<III', "
                         "d[:12]); print(hex(v), c, sys.argv[2].encode('utf-16-le') in d)\" '" + list + "' '" +
                         Utf8FromWide(kDecryptPassword) + "'", &header));
    EXPECT_EQ("0x3b000102 1 False\n", header);
}

TEST(DecryptToolApp, AWrongPasswordInPlaceChangesNothingAndTheRightOneSurvivesBackwardToWizard)
{
    DecryptedVault v;
    const E2eTree stored = Snapshot(v.vault);
    DesktopApp app(TVX_DECRYPT_PROGRAM);
    std::string error;
    ASSERT_TRUE(app.Ready(error)) << error;
    auto running = app.Start({"/crypt:" + v.vault + "/"}, 144);
    std::string sheet = app.WaitForWindow("^Setup Synchronization Folder");
    ASSERT_FALSE(sheet.empty()) << app.Log();
    // Decrypt && Decompress and Remember Password (off) by their mnemonics,
    // from the password field, typed afresh after them (an Alt+letter in an
    // edit also typed the letter there).
    DecryptTypeInto(app, sheet, "p", "");
    app.Xdotool("windowactivate --sync " + sheet + " key --clearmodifiers alt+d");
    app.Xdotool("windowactivate --sync " + sheet + " key --clearmodifiers alt+r");
    DecryptTypeInto(app, sheet, "p", "not the password");
    DecryptTypeInto(app, sheet, "h", "my hint");
    std::string view = DecryptFinishWizard(app, sheet);
    ASSERT_FALSE(view.empty());
    DecryptStartRun(app, view);
    // Each file failed and stayed as it was.
    const E2eTree after = Snapshot(v.vault);
    EXPECT_EQ(stored.size(), after.size());
    for (const auto& [path, entry] : after) {
        ASSERT_TRUE(stored.count(path)) << path << " appeared";
        EXPECT_EQ(stored.at(path).sha256, entry.sha256) << path;
    }

    // Backward to the wizard, at its last page; Back to the first, the
    // right password of 40 characters, and the plan; Backward once more
    // and Finish at once: the password typed before survives and decrypts.
    DecryptClickInView(app, view, 1527);
    ASSERT_TRUE(app.WaitForNoWindow("^Preview Window-")) << app.Log();
    sheet = app.WaitForWindow("^Setup Synchronization Folder");
    ASSERT_FALSE(sheet.empty()) << app.Log();
    DecryptClickInSheet(app, sheet, 268, 440);   // < Back
    ASSERT_EQ(40u, kDecryptPassword.size());
    DecryptTypeInto(app, sheet, "p", Utf8FromWide(kDecryptPassword));
    view = DecryptFinishWizard(app, sheet, 2);
    ASSERT_FALSE(view.empty());
    DecryptClickInView(app, view, 1527);
    // The plan is not carried out yet: the view asks first.
    const std::string box = app.WaitForWindow("^Tarvenix 2026$", 10000);
    ASSERT_FALSE(box.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + box + " key --clearmodifiers Return");
    ASSERT_TRUE(app.WaitForNoWindow("^Preview Window-")) << app.Log();
    sheet = app.WaitForWindow("^Setup Synchronization Folder");
    ASSERT_FALSE(sheet.empty()) << app.Log();
    view = DecryptFinishWizard(app, sheet, 3);
    ASSERT_FALSE(view.empty());
    DecryptStartRun(app, view, 2);
    app.Xdotool("windowactivate --sync " + view + " key --clearmodifiers Escape");
    ASSERT_TRUE(app.WaitForNoWindow("^Preview Window-")) << app.Log();
    // The tool remembers the folder's record and ends by itself.
    if (app.WaitForLog("Decrypt tool: run window closed", 1, 60000)) EXPECT_EQ(0, running->Wait());
    else ADD_FAILURE() << app.Log();
    running.reset();
    const auto diff = TreeDifferences(Snapshot(v.one, [](const std::string& p) { return p == "empty folder"; }),
                                      Snapshot(v.vault));
    EXPECT_TRUE(diff.empty()) << JoinLines(diff);

    // The folder's record, as the next start reads it: the hint kept, the
    // password not.
    app.ShareEnvironment();
    std::unique_ptr<tagSYNC_ITEM> remembered(LoadShellCryptSettings(WideFromUtf8(v.vault + "/").c_str()));
    ASSERT_TRUE(remembered);
    EXPECT_EQ(u"my hint", std::u16string(remembered->Encryption.szCryptDes));
    EXPECT_EQ(0u, remembered->Encryption.bRememberPassword);
    EXPECT_EQ(u"", std::u16string(remembered->Encryption.szCryptPassword));
    EXPECT_EQ(DECRYPT_IN_PLACE, remembered->Encryption.dwEncryptOpt);
}

TEST(DecryptToolApp, StartsThatShowNothingEndAtOnce)
{
    DesktopApp app(TVX_DECRYPT_PROGRAM);
    std::string error;
    ASSERT_TRUE(app.Ready(error)) << error;
    EXPECT_EQ(0, app.RunToEnd({"/sync:S1"}));
    EXPECT_EQ(0, app.RunToEnd({"-crypt:/" + std::string(254, 'a')}));
    EXPECT_TRUE(app.Windows("^Setup Synchronization Folder").empty());
}
