// Listing a local tree the way a task's local side lists it (each folder's
// names, sizes, times and attributes, folder by folder) beside
// `find -printf '%s %T@ %p\n'` over the same tree, in one run: medians of
// five, taken in turn, on warm caches, with the listing memory in use as a
// task has it (so, as for a task, an unchanged folder's attributes are not
// read again). Prints ours / find (goal <= 1.00).
//
//   tvx_listing_bench [work folder] [files] [files per folder]
//
// Defaults: /tmp, 100,000 files in folders of 1,000; a second row lists
// one folder holding all of them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "filesys/SyncFileSysBasic.h"
#include "foundation/FileList.h"
#include "platform/codepage.h"
#include "platform/listingmemory.h"

namespace {

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor seconds (user and system) of this process, or of its
// waited-for children: steadier than the clock on a shared machine.
double CpuSeconds(int who)
{
    struct rusage u {};
    ::getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void MakeTree(const std::string& root, int files, int perFolder)
{
    ::mkdir(root.c_str(), 0755);
    std::string folder;
    for (int i = 0; i < files; ++i) {
        if (i % perFolder == 0) {
            folder = root + "/d" + std::to_string(i / perFolder);
            ::mkdir(folder.c_str(), 0755);
        }
        const std::string path = folder + "/file " + std::to_string(i) + ".txt";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
        ::close(fd);
    }
}

// Every folder below root listed through the local side; the entries seen.
long long ListTree(CSyncFileSysBasic& fs, const std::u16string& root)
{
    CListingRunScope run;   // as a task's walk lists
    long long entries = 0;
    std::vector<std::u16string> pending{root};
    while (!pending.empty()) {
        const std::u16string folder = std::move(pending.back());
        pending.pop_back();
        BYTE* list = nullptr;
        int32_t capacity = 0;
        if (fs.ListFolder((folder + u"/").c_str(), list, capacity, 1, 0, 0) != 0) {
            std::fprintf(stderr, "listing failed\n");
            std::exit(1);
        }
        int64_t offset = 4;
        for (int32_t i = 0, n = FileListCount(list); i < n; ++i) {
            const auto* item = reinterpret_cast<const FILE_LIST_ITEM*>(list + offset);
            if (item->folder) pending.push_back(folder + u"/" + item->Name());
            ++entries;
            offset += item->RecordSize();
        }
        std::free(list);
    }
    return entries;
}

// remember: the listing memory in use (a task's later runs), else every
// listing reads the stored attributes (a first run).
void Row(const std::string& label, const std::string& root, long long expected, bool remember)
{
    if (remember) LoadListingMemory(WideFromUtf8(root + "/../none.klm").c_str());
    else ForgetListingMemory();
    CSyncFileSysBasic fs;
    const std::u16string wide = WideFromUtf8(root);
    const std::string find = "find '" + root + "' -printf '%s %T@ %p\\n' > /dev/null";
    // One untimed pass of each: warm caches and the listing memory filled.
    if (ListTree(fs, wide) != expected || std::system(find.c_str()) != 0) {
        std::fprintf(stderr, "%s: unexpected listing\n", label.c_str());
        std::exit(1);
    }
    constexpr int kRuns = 5;
    double ours[kRuns], peer[kRuns], oursCpu[kRuns], peerCpu[kRuns];
    for (int i = 0; i < kRuns; ++i) {
        double before = CpuSeconds(RUSAGE_SELF);
        ours[i] = Seconds([&] { ListTree(fs, wide); });
        oursCpu[i] = CpuSeconds(RUSAGE_SELF) - before;
        before = CpuSeconds(RUSAGE_CHILDREN);
        peer[i] = Seconds([&] { (void)std::system(find.c_str()); });
        peerCpu[i] = CpuSeconds(RUSAGE_CHILDREN) - before;
    }
    for (double* v : {ours, peer, oursCpu, peerCpu}) std::sort(v, v + kRuns);
    const int m = kRuns / 2;
    std::printf("%-46s %7.3f s  find %7.3f s  ours / find %5.2f  (processor %5.2f)\n", label.c_str(), ours[m],
                peer[m], ours[m] / peer[m], oursCpu[m] / peerCpu[m]);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string base = argc > 1 ? argv[1] : "/tmp";
    const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int perFolder = argc > 3 ? std::atoi(argv[3]) : 1000;
    if (files <= 0 || perFolder <= 0) {
        std::fprintf(stderr, "usage: %s [work folder] [files] [files per folder]\n", argv[0]);
        return 2;
    }
    std::string dir = base + "/tvx-listing-XXXXXX";
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("making %d files ...\n", files);
    MakeTree(dir + "/many", files, perFolder);
    MakeTree(dir + "/one", files, files);
    const long long folders = (files + perFolder - 1) / perFolder;
    // The memory lives in this process only: nothing is saved.
    const std::string many = std::to_string(files) + " files in folders of " + std::to_string(perFolder);
    const std::string one = std::to_string(files) + " files in one folder";
    Row(many, dir + "/many", files + folders, true);
    Row(one, dir + "/one", files + 1, true);
    Row(many + ", no memory", dir + "/many", files + folders, false);
    Row(one + ", no memory", dir + "/one", files + 1, false);
    std::printf("attribute reads by the listings: %llu\n", ListingAttributeReads());
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
