// A Windows Mail store in a folder of a test, its application log there,
// Python's mailbox module to seed and read it, and helpers for sides.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/MsgLog.h"
#include "mailstore/SyncFileSysWindowsMail.h"
#include "platform/codepage.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

class WindowsMailEnvironment {
public:
    WindowsMailEnvironment()
    {
        store = dir.Join("Maildir");
        ::setenv("TARVENIX_WINDOWS_MAIL_DIR", store.c_str(), 1);
        log = dir.Join("app.log");
        AppLogSetPath(WideFromUtf8(log).c_str());
        AppLogOpen();
    }
    ~WindowsMailEnvironment()
    {
        AppLogFlush();
        AppLogSetPath(nullptr);
        ::unsetenv("TARVENIX_WINDOWS_MAIL_DIR");
    }
    std::string LogText()
    {
        AppLogFlush();
        std::string text;
        RunTool("cat '" + log + "' 2>/dev/null", &text);
        return text;
    }
    // Runs a Python script with root (the store) and mailbox, email, os,
    // sys, struct and zlib at hand; its exit status.
    int Python(const std::string& script, std::string* out = nullptr)
    {
        if (out) out->clear();
        return RunToolWithInput("/usr/bin/python3 - '" + store + "' '" + dir.Path() + "'",
                                "import mailbox, email, email.policy, os, sys, struct, zlib\n"
                                "root = sys.argv[1]\nwork = sys.argv[2]\n"
                                // The listed name of a message: CRC-32 of the UTF-8 subject and the
                                // FILETIME, both as hex of their little-endian bytes.
                                "def item_name(subject, unix_ns):\n"
                                "    ft = unix_ns // 100 + 116444736000000000\n"
                                "    return '@' + struct.pack('<I', zlib.crc32(subject.encode())).hex().upper() + "
                                "struct.pack('<Q', ft).hex().upper() + '@' + subject + '.eml'\n" +
                                    script,
                                out);
    }

    TempDir dir;
    std::string store;
    std::string log;
};

// A connected side, count 1.
inline CSyncFileSysWindowsMail* OpenWindowsMailSide()
{
    auto* fs = new CSyncFileSysWindowsMail();
    if (!fs->LoadSettings(nullptr)) {
        fs->Release();
        return nullptr;
    }
    return fs;
}

// Adds a message with the subject and body to the folder of path (made
// when missing), straight through the store.
inline bool PutWindowsMailMessage(CSyncFileSysWindowsMail* fs, const std::u16string& folderPath,
                                  const std::u16string& subject, const std::u16string& body)
{
    DWORD id = 0;
    if (fs->Api().ResolvePath(folderPath.c_str(), 1, &id, 1) != S_OK || id == FOLDERID_ROOT) return false;
    IStoreFolder* folder = fs->Api().OpenFolder(id);
    if (!folder) return false;
    const std::string text = "Subject: " + Utf8FromWide(subject) + "\nFrom: test@example.org\n\n" + Utf8FromWide(body) + "\n";
    IStream* stream = nullptr;
    MESSAGEID message = 0;
    bool ok = folder->CreateStream(nullptr, 0, &stream, &message) == S_OK;
    ULONG written = 0;
    ok = ok && stream->Write(text.data(), static_cast<ULONG>(text.size()), &written) == S_OK;
    ok = ok && folder->CommitStream(nullptr, 0, MSG_UNREAD, stream, message, nullptr) == S_OK;
    if (stream) stream->Release();
    folder->Release();
    fs->Api().DropCaches();
    return ok;
}
