// The Encryption page: whether and on which side file contents are stored
// compressed and encrypted, the password with its hint, name encryption,
// the backup's encryption and the types left uncompressed. It edits any
// record through the sheet context, so other sheets can host it; the
// rules are in EncryptionPageRules.h.
#pragma once

#include "settingsui/EncryptionPageRules.h"
#include "settingsui/MyPropertyPage.h"

class CPropertyPageEncryption : public CMyPropertyPage {
public:
    CPropertyPageEncryption();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    LRESULT OnWizardNext() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    void DrawFaces();
    void Show(const tagENCRYPT_FORM& form);
    tagENCRYPT_FORM Read() const;
    bool Save();
};
