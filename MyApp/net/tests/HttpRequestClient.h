// An engine with an error table and a sink that keeps every log line,
// for the request engine's tests.
#pragma once

#include <string>
#include <vector>

#include "filesys/SyncFileSys.h"
#include "foundation/Buffers.h"
#include "foundation/CErrorMessage.h"
#include "net/HttpRequest.h"
#include "platform/codepage.h"

namespace httptest {

inline std::u16string W(const std::string& s) { return WideFromUtf8(s); }

inline std::string Hex(const unsigned char* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) out += {d[p[i] >> 4], d[p[i] & 15]};
    return out;
}

struct Sink : IFileSysNotify {
    uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_MESSAGES; }
    void OnFileSysMessage(uint64_t, int32_t level, const WCHAR* text) override
    {
        lines.push_back(std::to_string(level) + " " + Utf8FromWide(text));
    }
    bool Has(const std::string& part) const
    {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

// An engine with an error table and a sink.
struct Client {
    Client()
    {
        table = new CErrorMessage();
        http.SetErrorTable(table);
        http.SetEventSink(&sink, 7);
    }
    ~Client() { table->Release(); }
    std::string LastErrorText()
    {
        WCHAR buffer[1024];
        http.FormatErrorMessage(http.GetLastErrorCode(), buffer, 1024);
        return Utf8FromWide(buffer);
    }
    std::string Body() const { return std::string(reinterpret_cast<const char*>(body.Data()), body.Size() - 4); }
    DWORD Get(const std::string& url, DWORD* status, int follow = 1)
    {
        body.Seek(0, 0, false);
        body.DiscardFront(body.Size());
        return http.Request(u"GET", W(url).c_str(), nullptr, nullptr, 0, 0, &body, nullptr, status, follow, 0);
    }
    CErrorMessage* table;
    Sink sink;
    CHttpRequest http;
    CBuf body{0, true};
};

}  // namespace httptest
