// The dialog base for windows that live on their own (made with Create,
// never DoModal, and allocated with new).
#pragma once

#include "platform/afxdlgs.h"

class CModelessDialog : public CDialog {
public:
    using CDialog::CDialog;

protected:
    // OK takes the controls' data and closes only when that succeeded.
    void OnOK() override
    {
        if (UpdateData(TRUE)) DestroyWindow();
    }
    void OnCancel() override { DestroyWindow(); }
    // After the window's last message the object goes too.
    void PostNcDestroy() override { delete this; }
};
