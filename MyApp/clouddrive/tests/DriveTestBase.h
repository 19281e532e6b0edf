// What the drive tests' fixtures share: the harness's stand-in for the
// program, a clean drive, log and error table per test, sides made from the
// harness's bag, the stand-in's request log, files in its backing folder,
// transfer records and listings.
#pragma once

#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CloudTestSink.h"
#include "foundation/CErrorMessage.h"
#include "foundation/FileList.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "support/FileSysConformance.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

template <class Harness>
class DriveTestBase : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Harness::StartServer()); }
    static void TearDownTestSuite() { Harness::StopServer(); }
    void SetUp() override
    {
        ASSERT_NE(nullptr, Server());
        Server()->Control("{\"reset\": true}");
        RunTool("rm -rf " + Scratch());
        Server()->ClearLog();
        table_ = new CErrorMessage;
    }
    void TearDown() override
    {
        sink_.JoinAborter();
        for (CSyncFileSys* fs : open_) fs->Release();
        table_->Release();
        Server()->Control("{\"reset\": true}");
    }
    static auto* Server() { return Harness::Server(); }
    // What SetUp empties.
    virtual std::string Scratch() { return conformance::Quote(Server()->Root()) + "/*"; }
    // A side of the stand-in (the harness's bag without one), kept until
    // the test ends.
    template <class Side = typename Harness::Side>
    Side* Open(CVykPropertyBag* bag = nullptr, cloudtest::Sink* sink = nullptr)
    {
        CVykPropertyBag own;
        if (!bag) {
            Harness::Fill(own);
            bag = &own;
        }
        auto* fs = new Side();
        fs->SetErrorTable(table_);
        fs->SetEventSink(sink ? sink : &sink_, 1);
        if (!fs->LoadSettings(bag)) {
            fs->Release();
            return nullptr;
        }
        open_.push_back(fs);
        return fs;
    }
    // The logged requests, optionally of one method and server, whose path
    // starts with prefix.
    std::vector<Json::Value> Requests(const std::string& prefix, const char* method = nullptr,
                                      const char* server = nullptr)
    {
        std::vector<Json::Value> out;
        for (const std::string& line : Server()->LogLines()) {
            Json::Value v = cloudtest::ParseLine(line);
            if (v["path"].asString().compare(0, prefix.size(), prefix) != 0) continue;
            if (method && v["method"].asString() != method) continue;
            if (server && v["server"].asString() != server) continue;
            out.push_back(v);
        }
        return out;
    }
    std::string Backing(const std::string& rel) { return Server()->Root() + "/" + rel; }
    // A file of random bytes below base (the backing folder) with that time.
    void MakeFileIn(const std::string& base, const std::string& rel, size_t size, const std::string& when)
    {
        const std::string path = base + "/" + rel;
        ASSERT_EQ(0, RunTool("mkdir -p \"$(dirname " + conformance::Quote(path) + ")\" && head -c " +
                             std::to_string(size) + " /dev/urandom > " + conformance::Quote(path) + " && touch -d '" +
                             when + "' " + conformance::Quote(path)));
    }
    static tagTRANSFER_INFO Record(const std::string& file, int slices = 1)
    {
        tagTRANSFER_INFO info;
        InitTransferInfo(&info);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        GetFileAttributesExW(WideFromUtf8(file).c_str(), GetFileExInfoStandard, &data);
        info.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        info.modified = data.ftLastWriteTime;
        info.attributes = FILE_ATTRIBUTE_NORMAL;
        info.taskId = 3;
        info.slicesWanted = slices;
        return info;
    }
    // Each side fetches stored into target at once, with its own copy of
    // info: one of them reports the file done, the others leave it to that
    // one, and the file is the backing file's bytes.
    template <class Side>
    void FetchTogether(const std::vector<Side*>& sides, const std::u16string& stored, const std::string& target,
                       const tagTRANSFER_INFO& info, const std::string& backing)
    {
        std::vector<std::thread> workers;
        std::vector<DWORD> results(sides.size());
        for (size_t i = 0; i < sides.size(); ++i)
            workers.emplace_back([&, i] {
                tagTRANSFER_INFO mine;
                InitTransferInfo(&mine);
                CopyTransferInfo(&mine, &info);
                int resume = 0;
                results[i] = sides[i]->FetchFile(stored.c_str(), WideFromUtf8(target).c_str(), &mine, &resume, 1);
                FreeTransferInfo(&mine);
            });
        for (std::thread& t : workers) t.join();
        EXPECT_GE(std::count(results.begin(), results.end(), 0u), 1) << sink_.All();
        for (DWORD r : results) EXPECT_TRUE(r == 0 || r == ERROR_PARTIAL_COPY) << r << " " << sink_.All();
        EXPECT_TRUE(conformance::SameBytes(backing, target));
    }
    // The "bytes=a-b" range of a logged request, appended to ranges.
    static void AddRange(const Json::Value& request, std::vector<std::pair<uint64_t, uint64_t>>& ranges)
    {
        unsigned long long a = 0, b = 0;
        ASSERT_EQ(2, std::sscanf(request["range"].asCString(), "bytes=%llu-%llu", &a, &b)) << request["range"].asString();
        ranges.emplace_back(a, b);
    }
    // Ranges that do not overlap and cover size bytes.
    static void ExpectCover(std::vector<std::pair<uint64_t, uint64_t>> ranges, uint64_t size)
    {
        std::sort(ranges.begin(), ranges.end());
        uint64_t next = 0;
        for (const auto& [a, b] : ranges) {
            EXPECT_EQ(next, a);
            next = b + 1;
        }
        EXPECT_EQ(size, next);
    }
    static std::vector<conformance::ListedItem> List(CSyncFileSys* fs, const std::u16string& path, DWORD* rc,
                                                     DWORD flags = 0)
    {
        BYTE* list = nullptr;
        int32_t capacity = 0;
        *rc = fs->ListFolder(path.c_str(), list, capacity, 1, 0, flags);
        std::vector<conformance::ListedItem> items;
        CFileListWalk walk(list, capacity);
        while (const FILE_LIST_ITEM* item = walk.Next())
            items.push_back({item->Name(), item->folder != 0, item->size, {item->timeLow, item->timeHigh}});
        std::free(list);
        return items;
    }

    CErrorMessage* table_ = nullptr;
    cloudtest::Sink sink_;
    std::vector<CSyncFileSys*> open_;
    TempDir local_;
};

// A side whose send time-out is 6 s, for the retry rule's bound on slow
// answers: two answers of kSlowAnswer seconds reach it, and one stays 3 s
// below it however loaded the machine.
constexpr int kSlowAnswer = 3;
template <class Side>
struct ShortSendTimeOut : Side {
    ShortSendTimeOut() { this->api.timeoutsMs[2] = 2000 * kSlowAnswer; }
};
