// What the decrypt tool's rows decrypt: a tree mirrored by the service's
// real task (TarvenixSvc NoSvc) into a folder with content and name
// encryption, as the desktop's Encryption page stores the task.
#pragma once

#include <string>
#include <vector>

#include "E2eProject.h"
#include "settingsui/EncryptionPageRules.h"

struct DecryptVault {
    E2eScratch s;
    std::string one = s.Path("one"), vault = s.Path("vault");
    DecryptVault(const std::u16string& password, const std::vector<E2eFile>& files)
    {
        MakeTree(one, files);
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(vault));
        tagENCRYPT_FORM e = LoadEncryptionSection(t);
        EncryptionModeClicked(t, e, 2);
        e.hint = u"vault";
        e.password = e.confirm = password;
        e.remember = true;
        e.encryptName = true;
        EXPECT_EQ(1, SaveEncryptionSection(t, e));
        p.Save();
        const E2eRun run = s.Run(p, t);
        EXPECT_EQ(0, run.exitCode) << run;
    }
};
