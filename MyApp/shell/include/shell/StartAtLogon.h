// Starting the desktop program when the user logs on. Three entries, all
// the user's own:
// - the logon task: a systemd user unit (tasks/LogonTask.h), the default;
// - the Run value: an XDG autostart entry "<run name>.desktop" (':' as
//   '_') in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), used
//   when the machine setting UseRegistryAutoRun is set or when no user
//   manager can take the task;
// - the AutoRun record: the user store's "SOFTWARE\Quorbel\TarvenixAutoRun",
//   the command line under the task name and the run-as-administrator
//   choice under the task name + "Priv".
// Names by instance n (0 and multiples of 10000 the default one): run name
// "StartTarvenix" or "StartTarvenix:<n>", task name "StartTarvenix" or
// "StartTarvenix(<n>)". A command line is the program's path in double
// quotes, a blank and the start arguments when there are any.
#pragma once

#include <string>

#include "platform/wintypes.h"

std::u16string AutoRunRunName(unsigned instance);
std::u16string AutoRunTaskName(unsigned instance);
// "/i:<n> /trayicon" or "/i:<n>" for a nonzero instance argument, else
// "/trayicon" or empty.
std::u16string AutoRunStartArguments(unsigned instanceArgument, BOOL tray);
// The autostart entry of a run name.
std::string AutoRunEntryPath(const WCHAR* runName);

// present: the entry exists; tray: its command holds "/trayicon"; path:
// the program it starts (may be null).
void ReadRunValue(const WCHAR* runName, BOOL* present, BOOL* tray, WCHAR* path, int room);
// With write: the entry for this program and the arguments, else deleted.
// 1, or 0 when it could not be written.
BOOL WriteRunValue(const WCHAR* runName, BOOL write, const WCHAR* arguments);
// priv is 1 when the record is absent, 0 when it has no "Priv" value.
void ReadAutoRunRecord(const WCHAR* taskName, BOOL* present, BOOL* tray, BOOL* priv, WCHAR* path, int room);
BOOL WriteAutoRunRecord(const WCHAR* taskName, BOOL write, const WCHAR* arguments, BOOL priv);

// QueryLogonTask; on 0: exists = it names a program, tray = its arguments
// hold "/trayicon", path = the program.
HRESULT ReadLogonTask(const WCHAR* taskName, BOOL* exists, BOOL* tray, BOOL* highest, WCHAR* path, int room);
// RegisterLogonTask; on 1013 or E_ACCESSDENIED the helper's command 16.
HRESULT RegisterLogonTaskElevated(HWND hwnd, const WCHAR* taskName, const WCHAR* path, const WCHAR* arguments,
                                  BOOL highest);
// With create: the task for this program and the arguments, else deleted;
// logged. 1 on success.
BOOL TaskScheduler_SetAutoRun(HWND hwnd, const WCHAR* taskName, BOOL create, const WCHAR* arguments, BOOL highest);

// The first-run set-up: makes sure this program starts at logon, through
// the logon task, else (or with UseRegistryAutoRun) the autostart entry.
BOOL AutoRun_Sync(unsigned instanceArgument);
