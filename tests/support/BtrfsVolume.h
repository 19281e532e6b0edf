// A btrfs volume of the test's own: an image made by mkfs.btrfs in a
// scratch folder, on a loop mount there, for runs that read through a
// snapshot; the snapshots the platform makes on it are listed by name.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/ToolRun.h"

struct BtrfsVolume {
    TempDir dir;
    std::string image = dir.Join("btrfs.img");
    std::string mountPoint = dir.Join("mnt");
    bool mounted = false;

    explicit BtrfsVolume(const std::string& size = "128M")
    {
        ::mkdir(mountPoint.c_str(), 0700);
        mounted = RunTool("truncate -s " + size + " '" + image + "' && mkfs.btrfs -q '" + image + "' >/dev/null && mount -o loop '" +
                          image + "' '" + mountPoint + "'") == 0;
    }
    ~BtrfsVolume()
    {
        if (mounted) RunTool("umount '" + mountPoint + "'");
        ::unlink(image.c_str());
        ::rmdir(mountPoint.c_str());
    }
    std::vector<std::string> Snapshots() const
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(mountPoint.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name).rfind(".tarvenix-snapshot-", 0) == 0) names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
};
