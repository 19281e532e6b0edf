// The desktop program's connection to the elevation helper "TarvenixSvr"
// (beside the program). The first Elevation_Connect starts it as
// "<launcher> <helper> Session" and waits for its first answer, so the
// user is asked once; nested connects share it; the last Elevation_Release
// closes its input, which ends it (as does this program's end). Commands
// and their values travel as frames on its standard streams: byte arrays
// (batches, passwords, records) never on a command line or in the
// environment. The launcher is the machine setting "ElevationLauncher"
// of the product key (default "pkexec"; empty: none); a process that has
// administrator rights starts the helper itself.
#pragma once

#include "platform/wintypes.h"
#include "tasks/ElevationRecords.h"

// 0, or the failure: HRESULT_FROM_WIN32(ERROR_CANCELLED) when the user
// declined, E_ACCESSDENIED when the helper was refused or refused this
// process, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) without a helper.
HRESULT Elevation_Connect(HWND hwnd);
// The helper's answer, or HRESULT_FROM_WIN32(ERROR_NOT_CONNECTED) without
// a connection (or when it ended).
DWORD Elevation_Execute(DWORD command, const ElevationValue& in);
void Elevation_Release();
// Connects held (for tests and callers that check).
int Elevation_References();

// Each connects, sends one command and releases; a failed connect is
// returned as it is.
// Kinds 1 to 5 as commands 5 to 9 with the value; other kinds give 0.
DWORD SendServiceControlCommand(HWND hwnd, int kind, DWORD value);
// Command 14: the account record, nothing for a null or empty account.
DWORD SendServiceAccountCommand(HWND hwnd, const WCHAR* account, const WCHAR* password);
// Command 12; E_INVALIDARG for no batch.
DWORD SendRegistryBatchCommand(HWND hwnd, DWORD size, const BYTE* batch);
// Command 13 with the folder (null: the program's own).
DWORD SendFirewallCommand(HWND hwnd, const WCHAR* folder);
// Command 16 with the logon-task record.
DWORD SendLogonTaskCommand(HWND hwnd, const WCHAR* name, const WCHAR* path, const WCHAR* arguments, BOOL highest);
// Command 17 with the message record.
DWORD SendPostMessageCommand(HWND hwnd, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// PostMessageW; when that is refused (ERROR_ACCESS_DENIED), the helper's
// command 17.
DWORD PostMessageElevated(HWND hwnd, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// SetServiceAccount; on ERROR_ACCESS_DENIED the helper's command 14.
DWORD SetServiceAccountElevated(HWND hwnd, const WCHAR* account, const WCHAR* password);

// AddFirewallRules for the program's own folder; on E_ACCESSDENIED the
// helper's command 13.
HRESULT AddFirewallRulesElevated(HWND hwnd);

// Makes the helper session the elevation path of the service control of
// the desktop helpers and of the registry-write batches.
void InstallElevationClient();

// The /install and /uninstall switches with one consent: a connection is
// held around the whole operation; a declined one is told the user and
// nothing is done.
void RunInstallSwitchElevated();
void RunUninstallSwitchElevated();
