// libFuzzer target of the message file reader: any bytes either fail
// cleanly or give a message whose written form reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "MsgFile.h"
#include "platform/codepage.h"

namespace {

std::string TempPath(const char* tag)
{
    return std::string("/tmp/tvx_fuzz_msg_") + std::to_string(::getpid()) + tag;
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size || size == 0;
    std::fclose(f);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in = TempPath(".in"), out = TempPath(".out");
    if (!WriteBytes(in, data, size)) return 0;
    IStorage* storage = nullptr;
    tvxmsg::MsgContent content;
    HRESULT hr = StgOpenStorage(WideFromUtf8(in).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &storage);
    if (SUCCEEDED(hr)) {
        hr = tvxmsg::ReadMsg(storage, content);
        storage->Release();
    }
    ::unlink(in.c_str());
    if (FAILED(hr)) return 0;
    IStorage* written = nullptr;
    if (FAILED(StgCreateStorageEx(WideFromUtf8(out).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                  STGFMT_STORAGE, 0, nullptr, nullptr, IID_IStorage, reinterpret_cast<void**>(&written))))
        return 0;
    const bool wrote = SUCCEEDED(tvxmsg::WriteMsg(written, content)) && SUCCEEDED(written->Commit(0));
    written->Release();
    if (wrote) {
        IStorage* again = nullptr;
        tvxmsg::MsgContent back;
        if (FAILED(StgOpenStorage(WideFromUtf8(out).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &again)))
            std::abort();
        if (FAILED(tvxmsg::ReadMsg(again, back))) std::abort();
        again->Release();
        if (back.props != content.props || back.recipients != content.recipients ||
            back.attachments != content.attachments)
            std::abort();
    }
    ::unlink(out.c_str());
    return 0;
}
