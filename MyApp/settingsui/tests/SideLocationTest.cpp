// The location editor's two fields for each kind of side, and the kind a
// typed location means.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "platform/codepage.h"
#include "settingsui/SideLocation.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/SideKinds.h"

namespace {

struct LocationRow {
    DWORD kind;
    std::vector<std::pair<const char*, const char16_t*>> bag;   // names with a '#' prefix are numbers
    const char16_t* text;
    bool fromPicker;
    const char16_t* label;
    const char16_t* path;
};

}   // namespace

TEST(SideLocation, FieldsOfEachKind)
{
    const LocationRow rows[] = {
        {SIDE_FTP, {{"#iUseSSL", u"1"}, {"#iPort", u"2121"}, {"szServer", u"host"}}, u"ftp://host/a/b/", true,
         u"ftps://host:2121", u"/a/b/"},
        {SIDE_FTP, {{"#iUseSSL", u"2"}, {"#iPort", u"990"}, {"szServer", u"host"}}, u"ftp://host", true, u"ftpes://host",
         u"/"},
        {SIDE_FTP, {{"#iPort", u"21"}, {"szServer", u"host"}}, u"/kept/", false, u"ftp://host", u"/kept/"},
        {SIDE_SFTP, {{"#iPort", u"22"}, {"szServer", u"srv"}}, u"sftp://srv/x/", true, u"SFTP://srv", u"/x/"},
        {SIDE_WEBDAV, {{"#iPort", u"8443"}, {"szServer", u"::1"}}, u"https://[::1]:8443/dav/", true,
         u"DAV://[::1]:8443", u"/dav/"},
        {SIDE_S3, {}, u"S3:/bucket/dir/", true, u"S3:", u"/bucket/dir/"},
        {SIDE_SHARE, {}, u"\\\\srv\\data\\x\\", false, u"NAS:\\\\srv\\data", u"\\x\\"},
        {SIDE_SHARE, {}, u"//srv/data/x/", false, u"NAS://srv/data", u"/x/"},
        {SIDE_SHARE, {}, u"smb://srv/data", false, u"NAS:smb://srv/data", u""},
        {SIDE_LOCAL, {}, u"relative/x", false, u"", u"relative/x"},
    };
    for (const LocationRow& r : rows) {
        CVykPropertyBag bag;
        for (const auto& [name, value] : r.bag) {
            if (name[0] == '#') bag.SetInt(name + 1, std::stoi(Utf8FromWide(value)));
            else bag.SetString(name, value);
        }
        const tagSIDE_LOCATION_FIELDS f = MakeSideLocation(r.kind, bag, r.text, r.fromPicker);
        SCOPED_TRACE(Utf8FromWide(r.text));
        EXPECT_EQ(Utf8FromWide(r.label), Utf8FromWide(f.label));
        EXPECT_EQ(Utf8FromWide(r.path), Utf8FromWide(f.path));
    }
}

TEST(SideLocation, UnlabelledVolumeShowsItsMountInBrackets)
{
    TempDir dir;
    const std::string image = dir.Join("fat.img"), mount = dir.Join("mnt");
    ::mkdir(mount.c_str(), 0700);
    ASSERT_EQ(0, RunTool("truncate -s 8M '" + image + "' && mkfs.vfat '" + image + "' >/dev/null"));
    bool fuse = false;
    if (RunTool("mount -o loop '" + image + "' '" + mount + "' 2>/dev/null") != 0) {
        ASSERT_EQ(0, RunTool("fusefat -o rw+ '" + image + "' '" + mount + "' >/dev/null")) << "no way to mount the image";
        fuse = true;
    }
    struct Unmount {
        std::string cmd;
        ~Unmount() { RunTool(cmd); }
    } unmount{fuse ? "fusermount -u '" + mount + "'" : "umount '" + mount + "'"};
    ASSERT_EQ(0, RunTool("mkdir '" + mount + "/Photos'"));
    const tagSIDE_LOCATION_FIELDS f =
        MakeSideLocation(SIDE_LOCAL, CVykPropertyBag(), WideFromUtf8(mount + "/Photos").c_str(), false);
    EXPECT_EQ("[" + mount + "]", Utf8FromWide(f.label));
    EXPECT_EQ(mount + "/Photos", Utf8FromWide(f.path));
}

TEST(SideLocation, KindOfATypedLocation)
{
    const std::pair<const char16_t*, int> rows[] = {
        {u"/home/ann/Documents", 0},
        {u"/home/ann/backup.ZIP", 32},
        {u"C:\\Data", 0},
        {u"d:\\x\\b.zip", 32},
        {u"\\\\srv\\share", 0x400},
        {u"\\\\srv\\share\\a.zip", 32},
        {u"//srv/share/dir", 0x400},
        {u"smb://srv/share/dir", 0x400},
        {u"\\\\?\\C:\\Data", 0},
        {u"\\\\?\\UNC\\srv\\share", 0x400},
        {u"\\\\?\\Z", -1},
        {u"\\\\srv", -1},
        {u"//srv", -1},
        {u"http://host/dav/", 0x100},
        {u"HTTPS://host", 0x100},
        {u"ftp://ann:secret@host:2121/a/", 0x1},
        {u"ftp:host", 0x1},
        {u"ftp://", -1},
        {u"http:///x", -1},
        {u"ftp://:21/", -1},
        {u"sftp://host", -1},
        {u"relative/path", -1},
        {u"", -1},
    };
    for (const auto& [text, kind] : rows) EXPECT_EQ(kind, ClassifyTypedLocation(text)) << Utf8FromWide(text);
}
