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

const std::u16string kDecryptPassword = u"a forty-character password: %#& and so on";

struct DecryptedVault : DecryptVault {
    DecryptedVault() : DecryptVault(kDecryptPassword, AwkwardFiles()) {}
};

bool DecryptViewButton(const DesktopApp& app, unsigned id, int& x, int& y)
{
    const std::string log = app.Log();
    const size_t line = log.rfind("File view buttons:");
    if (line == std::string::npos) return false;
    const std::string tail = log.substr(line, log.find('\n', line) - line);
    std::smatch m;
    if (!std::regex_search(tail, m, std::regex(" " + std::to_string(id) + "@(-?\\d+),(-?\\d+)"))) return false;
    x = std::stoi(m[1]);
    y = std::stoi(m[2]);
    return true;
}

// Keys into the page's field of the mnemonic, its text replaced.
void DecryptTypeInto(const DesktopApp& app, const std::string& sheet, const std::string& mnemonic, const std::string& text)
{
    app.Xdotool("windowactivate --sync " + sheet + " key --clearmodifiers alt+" + mnemonic + " ctrl+a BackSpace");
    if (!text.empty()) app.Xdotool("type --delay 5 -- '" + text + "'");
}

// Finish on the page, the run window's plan, Start, the end, Escape.
void DecryptFinishAndRun(const DesktopApp& app, const std::string& sheet)
{
    // Enter: Next to the Filter page; its Finish by the mouse (the
    // button's place scales with the sheet).
    app.Xdotool("windowactivate --sync " + sheet + " key --clearmodifiers Return");
    std::string view;
    for (int attempt = 0; attempt < 3 && view.empty(); ++attempt) {
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(app.Geometry(sheet, x, y, w, h));
        app.Xdotool("mousemove --sync --window " + sheet + " " + std::to_string(w * 451 / 602) + " " +
                    std::to_string(h * 440 / 463) + " click 1");
        view = app.WaitForWindow("^Preview Window-", 8000);
    }
    ASSERT_FALSE(view.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("state 80000005", 1, 60000)) << app.Log();
    // The plan holds every encrypted file.
    std::smatch planned;
    const std::string log = app.Log();
    ASSERT_TRUE(std::regex_search(log, planned, std::regex("state 80000005, mode \\d+, \\d+ entries, (\\d+) to do"))) << log;
    EXPECT_LT(10, std::stoi(planned[1])) << log;
    int x = 0, y = 0;
    ASSERT_TRUE(DecryptViewButton(app, 1630, x, y)) << app.Log();
    app.Xdotool("mousemove --sync --window " + view + " " + std::to_string(x) + " " + std::to_string(y) +
                " mousemove_relative --sync 1 0 click 1");
    ASSERT_TRUE(app.WaitForLog("state 8000000A", 1, 120000)) << app.Log();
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
    running.reset();
    // Every name, byte and time as the source had them (an empty folder is
    // not made); the vault unchanged; the folder's record remembered.
    const auto diff = TreeDifferences(Snapshot(v.one, [](const std::string& p) { return p == "empty folder"; }),
                                      Snapshot(v.s.Path("back")));
    EXPECT_TRUE(diff.empty()) << JoinLines(diff);
    const E2eTree after = Snapshot(v.vault);
    EXPECT_EQ(stored.size(), after.size());
    for (const auto& [path, entry] : after) EXPECT_EQ(stored.count(path) ? stored.at(path).sha256 : "", entry.sha256) << path;
    EXPECT_TRUE(app.WaitForLog("settings remembered")) << app.Log();
    // The file the desktop program shares: its version and one record, read
    // by Python; the password nowhere in clear.
    const std::string list = app.UserData() + "/ReZuvav.kns";
    std::string header;
    EXPECT_EQ(0, RunTool("python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); v,r,c=struct.unpack('<III', "
                         "d[:12]); print(hex(v), c, sys.argv[2].encode('utf-16-le') in d)\" '" + list + "' '" +
                         Utf8FromWide(kDecryptPassword) + "'", &header));
    EXPECT_EQ("0x3b000102 1 False\n", header);
}

TEST(DecryptToolApp, AWrongPasswordInPlaceChangesNoEncryptedFile)
{
    DecryptedVault v;
    const E2eTree stored = Snapshot(v.vault);
    DesktopApp app(TVX_DECRYPT_PROGRAM);
    std::string error;
    ASSERT_TRUE(app.Ready(error)) << error;
    auto running = app.Start({"/crypt:" + v.vault + "/"}, 144);
    const std::string sheet = app.WaitForWindow("^Setup Synchronization Folder");
    ASSERT_FALSE(sheet.empty()) << app.Log();
    // Decrypt && Decompress and Remember Password (off) by their mnemonics,
    // from the password field, typed afresh after them (an Alt+letter in an
    // edit also typed the letter there).
    DecryptTypeInto(app, sheet, "p", "");
    app.Xdotool("windowactivate --sync " + sheet + " key --clearmodifiers alt+d");
    app.Xdotool("windowactivate --sync " + sheet + " key --clearmodifiers alt+r");
    DecryptTypeInto(app, sheet, "p", "not the password");
    DecryptTypeInto(app, sheet, "h", "my hint");
    DecryptFinishAndRun(app, sheet);
    running.reset();
    // The folder's record, as the next start reads it: the hint kept, the
    // password not.
    app.ShareEnvironment();
    std::unique_ptr<tagSYNC_ITEM> remembered(LoadShellCryptSettings(WideFromUtf8(v.vault + "/").c_str()));
    ASSERT_TRUE(remembered);
    EXPECT_EQ(u"my hint", std::u16string(remembered->Encryption.szCryptDes));
    EXPECT_EQ(0u, remembered->Encryption.bRememberPassword);
    EXPECT_EQ(u"", std::u16string(remembered->Encryption.szCryptPassword));
    EXPECT_EQ(DECRYPT_IN_PLACE, remembered->Encryption.dwEncryptOpt);
    const E2eTree after = Snapshot(v.vault);
    EXPECT_EQ(stored.size(), after.size());
    for (const auto& [path, entry] : after) {
        ASSERT_TRUE(stored.count(path)) << path << " appeared";
        EXPECT_EQ(stored.at(path).sha256, entry.sha256) << path;
    }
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
