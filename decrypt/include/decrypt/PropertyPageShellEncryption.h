// The decrypt tool's first page: in decrypt mode the encrypted folder,
// its password and where to decrypt to; in crypt mode the folder or
// files, encrypt or decrypt, name encryption, the password and the types
// left uncompressed. It edits the sheet's working record; the item list
// (the source text) is given and read back through ItemList().
#pragma once

#include <string>

#include "settingsui/MyPropertyPage.h"

class CPropertyPageShellEncryption : public CMyPropertyPage {
public:
    // crypt: the crypt-mode page; items: the source as the command line gave it.
    CPropertyPageShellEncryption(bool crypt, std::u16string* items);
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    // false with a message and the focus on the field at fault.
    bool Save();
    bool m_crypt;
    std::u16string* m_items;
};
