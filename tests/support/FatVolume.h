// A FAT volume of the test's own: an image made by mkfs.vfat and mounted
// with a loop mount where the kernel has vfat, else through fusefat. Its
// names are looked up without case, as on the Windows program's drives.
#pragma once

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.h"
#include "support/ToolRun.h"

struct FatVolume {
    TempDir dir;
    std::string image = dir.Join("fat.img");
    std::string mountPoint = dir.Join("mnt");
    bool mounted = false;
    bool fuse = false;

    FatVolume()
    {
        ::mkdir(mountPoint.c_str(), 0700);
        if (RunTool("truncate -s 8M '" + image + "' && mkfs.vfat -n TVXFAT '" + image + "' >/dev/null") != 0) return;
        Mount();
    }
    // Mounted again after Unmount (a drive plugged in again).
    bool Mount()
    {
        if (mounted) return true;
        if (!fuse && RunTool("mount -o loop '" + image + "' '" + mountPoint + "' 2>/dev/null") == 0) return mounted = true;
        fuse = mounted = RunTool("fusefat -o rw+ '" + image + "' '" + mountPoint + "' >/dev/null") == 0;
        return mounted;
    }
    void Unmount()
    {
        if (!mounted) return;
        RunTool(fuse ? "fusermount -u '" + mountPoint + "'" : "umount '" + mountPoint + "'");
        mounted = false;
    }
    ~FatVolume()
    {
        Unmount();
        ::unlink(image.c_str());
        ::rmdir(mountPoint.c_str());
    }
    // A file of the image read by mtools, not through the mount.
    std::string Read(const std::string& name) const
    {
        std::string out;
        if (RunTool("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' '::/" + name + "'", &out) != 0) return "<unreadable>";
        return out;
    }
    // The names of a folder of the image as stored, by mtools.
    std::string List(const std::string& folder = "") const
    {
        std::string out;
        if (RunTool("MTOOLS_SKIP_CHECK=1 mdir -b -i '" + image + "' '::/" + folder + "'", &out) != 0) return "<unreadable>";
        return out;
    }
};
