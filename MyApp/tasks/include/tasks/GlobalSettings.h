// Program-wide settings read from the machine-wide registry at start-up
// (HKEY_LOCAL_MACHINE, the product key or, failing that, the key of an
// earlier edition) and the writing of those the options pages change.
#pragma once

#include "platform/wintypes.h"

struct tagGLOBAL_SETTINGS {
    WCHAR szNetAdapterMAC[20];
    char szNetAdapterName[256];   // ANSI code page
    DWORD dwNoEncrypt;
    DWORD bRunTaskSequentially;
    DWORD bSavePlainSetting;
    DWORD bVYK;
    DWORD dwTempClearDays;
    WCHAR szTempDir[260];
    DWORD bLogEmailDetail;
    DWORD bUseRegistryAutoRun;
    DWORD bSendMailWhenFilesDone;
    DWORD bDonotDetectServerFeature;
    DWORD dwKeepAliveTimer;   // seconds
    DWORD dwMapiSleep;        // milliseconds
    DWORD bMapiOld;
    DWORD dwMonitorSync;      // seconds
    DWORD dwMonitorMail;      // seconds
    DWORD dwMonitorWait;      // milliseconds
    DWORD bForceCreateVSS;
    DWORD dwLogDetails;       // written only
};

// The program-wide values, built-in values until loaded.
tagGLOBAL_SETTINGS& GlobalSettings();
// The built-in values.
void ResetGlobalSettings(tagGLOBAL_SETTINGS& settings);

// 1 when a product key was found and read, else 0. Values found only
// under an earlier edition's key are written under the current key.
int LoadGlobalSettings();
// Writes "RunTaskSequentially", "SavePlainSetting", "LogDetails",
// "TempClearDays" and "TempDir" as one batch; 1 when it was applied.
int SaveGlobalSettings(HWND parent);
