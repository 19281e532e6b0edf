// A profile with three message stores in folders of a test, the settings
// hives and the application log in that folder, and the provider of the
// build in the system folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/MsgLog.h"
#include "foundation/PropertyBag.h"
#include "mailstore/MapiMessage.h"
#include "mailstore/SyncFileSysMapi.h"
#include "platform/codepage.h"
#include "platform/mapiprofiles.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/GlobalSettings.h"

class MailStoreEnvironment {
public:
    MailStoreEnvironment()
    {
        ::setenv("TARVENIX_MACHINE_CONFIG_DIR", dir.Join("machine").c_str(), 1);
        ::setenv("TARVENIX_USER_CONFIG_DIR", dir.Join("user").c_str(), 1);
        ::setenv("TARVENIX_SYSTEM_DIR", TVX_MAPI_DIR, 1);
        ResetMapiLibraryForTests();
        GlobalSettings().dwMapiSleep = 0;
        log = dir.Join("app.log");
        AppLogSetPath(WideFromUtf8(log).c_str());
        AppLogOpen();
        EXPECT_EQ(0u, MapiSetProfile(u"Test", u"secret", TRUE));
        EXPECT_EQ(0u, MapiSetProfileStore(u"Test", u"Personal Folders", Wide(dir.Join("pf")).c_str(), TRUE));
        EXPECT_EQ(0u, MapiSetProfileStore(u"Test", u"Archive Folders", Wide(dir.Join("af")).c_str(), FALSE));
        EXPECT_EQ(0u, MapiSetProfileStore(u"Test", u"Archive", Wide(dir.Join("ar")).c_str(), FALSE));
    }
    ~MailStoreEnvironment()
    {
        AppLogFlush();
        AppLogSetPath(nullptr);
        ::unsetenv("TARVENIX_SYSTEM_DIR");
        ::unsetenv("TARVENIX_MACHINE_CONFIG_DIR");
        ::unsetenv("TARVENIX_USER_CONFIG_DIR");
        ResetMapiLibraryForTests();
        GlobalSettings().dwMapiSleep = 5000;
    }
    static std::u16string Wide(const std::string& s) { return WideFromUtf8(s); }
    std::string LogText()
    {
        AppLogFlush();
        std::string text;
        RunTool("cat '" + log + "' 2>/dev/null", &text);
        return text;
    }

    TempDir dir;
    std::string log;
};

// A connected side of the profile, count 1.
inline CSyncFileSysMapiEx* OpenMailSide(const WCHAR* user = u"Test", const WCHAR* password = u"secret")
{
    auto* fs = new CSyncFileSysMapiEx();
    CVykPropertyBag bag;
    bag.SetString("szUser", user);
    bag.SetProtectedString("szPassword", password);
    if (!fs->LoadSettings(&bag)) {
        fs->Release();
        return nullptr;
    }
    return fs;
}

// Makes a message in the folder of path (created when missing) and saves it.
inline bool PutMessage(CSyncFileSysMapiEx* fs, const std::u16string& folderPath, const std::u16string& subject,
                       const std::u16string& body, uint64_t fileTime = 0, bool read = false)
{
    DWORD kind = 0;
    void* item = fs->Mapi().OpenPath(folderPath.c_str(), 1, &kind, 1);
    if (!item || !(kind & 0x8000)) return false;
    CMapiMessage m;
    bool ok = m.Create(&fs->Mapi(), static_cast<IMAPIFolder*>(item), 1) != 0;
    SPropValue v[3] = {};
    v[0].ulPropTag = PR_SUBJECT_W;
    v[0].Value.lpszW = const_cast<WCHAR*>(subject.c_str());
    v[1].ulPropTag = PR_BODY_W;
    v[1].Value.lpszW = const_cast<WCHAR*>(body.c_str());
    v[2].ulPropTag = PR_MESSAGE_FLAGS;
    v[2].Value.l = read ? MSGFLAG_READ : 0;
    ok = ok && SUCCEEDED(m.Message()->SetProps(3, v, nullptr));
    if (ok && fileTime) ok = m.SetFileTimeProp({static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)});
    ok = ok && SUCCEEDED(m.Message()->SaveChanges(KEEP_OPEN_READWRITE));
    fs->Mapi().ReleaseItem(item, kind);
    fs->Mapi().ClearKeyCache();
    return ok;
}
