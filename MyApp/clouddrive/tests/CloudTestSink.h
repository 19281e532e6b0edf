// What the cloud-drive tests share: a stand-in's log line read as JSON,
// and a sink that keeps a side's messages and can abort it from a second
// thread once a transfer passed a position.
#pragma once

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clouddrive/CloudDriveFrame.h"
#include "filesys/SyncFileSys.h"
#include "platform/codepage.h"

namespace cloudtest {

inline Json::Value ParseLine(const std::string& line)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    r->parse(line.data(), line.data() + line.size(), &v, &errors);
    return v;
}

// Whether a side's stop is set (a cloud side's own flags; true for others).
struct StopFlags : CCloudDriveFrame {
    static bool Set(CSyncFileSys* fs)
    {
        auto* frame = dynamic_cast<CCloudDriveFrame*>(fs);
        return !frame || (frame->*(&StopFlags::stopTransfer)).load() || (frame->*(&StopFlags::closing)).load();
    }
};

class Sink final : public IFileSysNotify {
public:
    uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_PROGRESS | FILESYS_NOTIFY_MESSAGES; }
    void OnFileSysProgress(const tagFILESYS_PROGRESS* record) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            progress.emplace_back(record->position, record->total);
        }
        if (abortFs && record->position >= abortAt && !aborting.exchange(true)) {
            aborter = std::thread([this] { abortFs->Abort(); });
            // The transfer goes on once the stop is set: on a loaded machine
            // a late aborter thread let it run to its end first.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!StopFlags::Set(abortFs) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void OnFileSysMessage(uint64_t, int32_t level, const WCHAR* text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(std::to_string(level) + " " + Utf8FromWide(text));
    }
    bool Has(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::string All()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        return all;
    }
    // Before the file system it aborts is released: its Abort may still wait.
    void JoinAborter()
    {
        if (aborter.joinable()) aborter.join();
    }
    ~Sink() { JoinAborter(); }

    CSyncFileSys* abortFs = nullptr;
    uint64_t abortAt = 0;
    std::atomic<bool> aborting{false};
    std::thread aborter;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::pair<uint64_t, uint64_t>> progress;   // position, total
};

}   // namespace cloudtest
