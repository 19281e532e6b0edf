// The user's folders from the test's home and user-dirs.dirs, and the
// mount table as the desktop's This PC reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/codepage.h"
#include "platform/shellfolders.h"
#include "support/TempDir.h"

TEST(ShellFolders, UserFoldersAndMountsComeFromTheirTables)
{
    TempDir dir;
    // Copied into a string because the pointer from getenv may no longer hold once setenv changes
    // HOME.
    const std::string saved = getenv("HOME") ? getenv("HOME") : "";
    const std::string home = dir.Join("home");
    ASSERT_EQ(0, std::system(("mkdir -p '" + home + "/.config'").c_str()));
    // Both streams are temporaries, closed at the end of their statement, so the files are
    // complete before anything reads them.
    std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_MUSIC_DIR=\"/srv/music\"\n";
    // In mountinfo a space in a path is written as octal \040, so the third line must come out as
    // "/mnt/a b". That line also has an optional field before the dash, which shifts the columns
    // behind it.
    std::ofstream(dir.Join("mountinfo")) << "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                         << "2 1 0:5 / /proc rw - proc proc rw\n"
                                         << "3 1 0:6 / /mnt/a\\040b rw shared:1 - ext4 /dev/sdb1 rw\n"
                                         << "4 1 0:7 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
                                         << "5 1 0:8 / /tmp rw - tmpfs tmpfs rw\n"
                                         << "6 1 0:9 / /media/x rw - overlay overlay rw\n";
    setenv("HOME", home.c_str(), 1);
    // With these unset, the config and data folders fall back to places under HOME.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    setenv("TARVENIX_MOUNTINFO", dir.Join("mountinfo").c_str(), 1);
    struct Case {
        int csidl;
        std::string path;
    } cases[] = {{CSIDL_MYPICTURES, home + "/Bilder"},
                 {CSIDL_MYMUSIC, "/srv/music"},
                 {CSIDL_MYVIDEO, home + "/Videos"},
                 {CSIDL_DOWNLOADS, home + "/Downloads"},
                 {CSIDL_BITBUCKET, home + "/.local/share/Trash"}};
    // Videos and Downloads have no entry in user-dirs.dirs and so show the default names.
    for (const Case& c : cases) {
        std::u16string path;
        EXPECT_EQ(0u, GetShellFolder(c.csidl, path)) << c.csidl;
        EXPECT_EQ(c.path, Utf8FromWide(path)) << c.csidl;
    }
    // The type alone does not decide: the tmpfs on /tmp is listed, the one under /sys is not.
    EXPECT_EQ((std::vector<std::u16string>{u"/", u"/mnt/a b", u"/tmp"}), GetMountPoints());
    setenv("HOME", saved.c_str(), 1);
    unsetenv("TARVENIX_MOUNTINFO");
}
