// The local file system for a side on a network share: settings load
// connects the share with the side's stored credentials; every file
// operation is the local file system's.
#pragma once

#include "filesys/NetLogon.h"
#include "filesys/SyncFileSysBasic.h"

class CSyncFileSysNetShare final : public CSyncFileSysBasic {
public:
    CSyncFileSysNetShare() = default;
    ~CSyncFileSysNetShare() override = default;

    DWORD GetFileSysType() override;
    // The local settings load, then Connect; the result is the connection's.
    int LoadSettings(CVykPropertyBag* settings) override;
    // 1 without "szNetResource" or once the share is connected (in the
    // service after logging on as "szSvcUser" when set). 0 after a
    // failure, with "NetLogon failed.-<share>" and the system text of the
    // error in the application log and the error as the last code.
    int Connect() override;

private:
    CNetLogon m_netLogon;
};
