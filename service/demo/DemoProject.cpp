// tvx_service_demo_project <project> <folder1> <folder2> [option ...]:
// writes a service project whose task 1 mirrors folder1 into folder2.
// Options: "startup" (it also runs when the service starts), "threads=N"
// (it transfers on N worker threads), "sftp1=PORT,USER,KEYFILE,FINGERPRINT"
// or "sftp2=..." (that side is the folder on an SFTP server on 127.0.0.1,
// logged on with the key file, its host key pinned by its fingerprint),
// "ftp1=PORT" or "ftp2=PORT" (that side is the folder on an FTP server on
// 127.0.0.1, anonymous, passive, plain), "s3_1=PORT,KEY,SECRET" or
// "s3_2=..." (that side is the folder, its first part the bucket, on an S3
// server on 127.0.0.1 over plain HTTP, region us-east-1), "dav1=PORT" or
// "dav2=PORT" (that side is the folder on a WebDAV server on 127.0.0.1 over
// plain HTTP, without a login), "backup=FOLDER" (the files it replaces or
// deletes are kept in FOLDER, a sub-folder per run).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskOptions.h"

namespace {

// "PORT,USER,KEYFILE,FINGERPRINT" into the side's settings; false when malformed.
bool SetSftpSide(tagSYNC_SIDE& side, const std::string& spec)
{
    std::string parts[4];
    size_t from = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = i < 3 ? spec.find(',', from) : std::string::npos;
        if (i < 3 && comma == std::string::npos) return false;
        parts[i] = spec.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        from = comma + 1;
    }
    side.dwFileSys = SIDE_SFTP;
    side.Property.SetString("szServer", u"127.0.0.1");
    side.Property.SetInt("iPort", std::atoi(parts[0].c_str()));
    side.Property.SetString("szUser", WideFromUtf8(parts[1]).c_str());
    side.Property.SetInt("Adv.iPublicKey", 1);
    side.Property.SetString("Adv.szKeyFile", WideFromUtf8(parts[2]).c_str());
    side.Property.SetString("Adv.HostKeyFingerprint", WideFromUtf8(parts[3]).c_str());
    side.Property.SetString("strRootDir", side.szFolder);
    return true;
}

// An anonymous FTP side on 127.0.0.1 at the port; false when it is no port.
bool SetFtpSide(tagSYNC_SIDE& side, const std::string& port)
{
    const int number = std::atoi(port.c_str());
    if (number <= 0 || number > 65535) return false;
    side.dwFileSys = SIDE_FTP;
    side.Property.SetString("szServer", u"127.0.0.1");
    side.Property.SetInt("iPort", number);
    side.Property.SetString("szUser", u"");
    side.Property.SetProtectedString("szPassword", u"");
    side.Property.SetInt("iUseSSL", 0);
    side.Property.SetInt("bPassive", 1);
    side.Property.SetString("strRootDir", side.szFolder);
    return true;
}

// "PORT,KEY,SECRET" into an S3 side's settings; false when malformed.
bool SetS3Side(tagSYNC_SIDE& side, const std::string& spec)
{
    const size_t first = spec.find(','), second = first == std::string::npos ? first : spec.find(',', first + 1);
    if (second == std::string::npos) return false;
    const int port = std::atoi(spec.substr(0, first).c_str());
    if (port <= 0 || port > 65535) return false;
    side.dwFileSys = SIDE_S3;
    side.Property.SetString("Server", WideFromUtf8("127.0.0.1:" + std::to_string(port)).c_str());
    side.Property.SetString("strRootDir", side.szFolder[0] == u'/' ? side.szFolder + 1 : side.szFolder);
    side.Property.SetString("strAccessKeyID", WideFromUtf8(spec.substr(first + 1, second - first - 1)).c_str());
    side.Property.SetProtectedString("strScretAccessKeyID", WideFromUtf8(spec.substr(second + 1)).c_str());
    side.Property.SetString("bUseHttps", u"0");
    side.Property.SetString("Region", u"us-east-1");
    return true;
}

// A WebDAV side on 127.0.0.1 at the port, no login; false when it is no port.
bool SetWebDavSide(tagSYNC_SIDE& side, const std::string& port)
{
    const int number = std::atoi(port.c_str());
    if (number <= 0 || number > 65535) return false;
    side.dwFileSys = SIDE_WEBDAV;
    side.Property.SetString("szServer", u"127.0.0.1");
    side.Property.SetInt("iPort", number);
    side.Property.SetInt("bUseHttps", 0);
    side.Property.SetString("szUser", u"");
    side.Property.SetProtectedString("szPassword", u"");
    side.Property.SetInt("bUseHttpProxy", 0);
    side.Property.SetString("strRootDir", side.szFolder);
    return true;
}

// The side options: name + "1=" or "2=" and the side's settings.
struct SideOption {
    const char* name;
    bool (*set)(tagSYNC_SIDE&, const std::string&);
    const char* expected;
};
constexpr SideOption kSideOptions[] = {{"sftp", SetSftpSide, "PORT,USER,KEYFILE,FINGERPRINT"},
                                       {"ftp", SetFtpSide, "a port"},
                                       {"s3_", SetS3Side, "PORT,KEY,SECRET"},
                                       {"dav", SetWebDavSide, "a port"}};

}   // namespace

int main(int argc, char** argv)
{
    bool usage = argc < 4;
    for (int i = 4; i < argc && !usage; ++i) {
        const std::string o = argv[i];
        usage = o != "startup" && o != "user" && o.rfind("threads=", 0) != 0 && o.rfind("backup=", 0) != 0;
        for (const SideOption& kind : kSideOptions)
            for (const char* n : {"1=", "2="})
                if (o.rfind(std::string(kind.name) + n, 0) == 0) usage = false;
    }
    if (usage) {
        std::fprintf(stderr, "usage: %s <project> <folder1> <folder2> [startup | user | threads=N | sftp1=... | sftp2=... | ftp1=PORT | ftp2=PORT | s3_1=... | s3_2=... | dav1=PORT | dav2=PORT | backup=FOLDER]\n",
                     argv[0]);
        return 2;
    }
    CTaskMngr tasks;
    auto* task = new tagSYNC_ITEM;
    task->General.dwTaskID = 1;
    task->bServiceTask = 1;
    SafeCopyW(task->General.szTaskName, u"Sample mirror", 72);
    task->General.bAutoName = 0;
    // A random identity (version 4), as a task made by the desktop program has.
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char*>(&task->guid), sizeof task->guid);
    task->guid.Data3 = static_cast<uint16_t>((task->guid.Data3 & 0x0FFF) | 0x4000);
    task->guid.Data4[0] = static_cast<uint8_t>((task->guid.Data4[0] & 0x3F) | 0x80);
    task->General.iDirection = DIRECTION_1_TO_2;
    task->Delete.DeleteMode = DELETE_MIRROR;
    SafeCopyW(task->General.Side1.szFolder, WideFromUtf8(argv[2]).c_str(), kSideFolderSize);
    SafeCopyW(task->General.Side2.szFolder, WideFromUtf8(argv[3]).c_str(), kSideFolderSize);
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "startup") task->Schedule.ScheduleMode = SCHEDULE_AT_PROGRAM_START;
        if (option.rfind("backup=", 0) == 0) {
            task->Backup.bBackup = 1;
            task->Backup.dwSubFolderMode = task->Backup.dwSubFolderModeRun = SUBFOLDER_PER_RUN;
            SafeCopyW(task->Backup.SideB.szFolder, WideFromUtf8(option.substr(7)).c_str(), kSideFolderSize);
        }
        if (option.rfind("threads=", 0) == 0)
            task->CopyOptions.iNumOfThread = static_cast<uint32_t>(std::strtoul(option.c_str() + 8, nullptr, 10));
        for (const SideOption& kind : kSideOptions) {
            const std::string prefix = kind.name;
            tagSYNC_SIDE* side = option.rfind(prefix + "1=", 0) == 0   ? &task->General.Side1
                                 : option.rfind(prefix + "2=", 0) == 0 ? &task->General.Side2
                                                                       : nullptr;
            if (side && !kind.set(*side, option.substr(prefix.size() + 2))) {
                std::fprintf(stderr, "%s: expected %s\n", option.c_str(), kind.expected);
                return 2;
            }
        }
    }
    // "user": a task of the user's own project, as File > Save writes it.
    bool user = false;
    for (int i = 4; i < argc; ++i) user = user || std::string(argv[i]) == "user";
    task->bServiceTask = user ? 0 : 1;
    CSyncGroup::InsertTask(user ? tasks.GetDefaultGroup(1) : tasks.GetServiceGroup(1), task, -1);
    if (!tasks.SaveTaskFile(WideFromUtf8(argv[1]).c_str(), user ? 0 : 1)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
