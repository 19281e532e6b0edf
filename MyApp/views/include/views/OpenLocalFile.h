// Opening a run's file (or a local copy of it) in the user's program, for
// the task file view and the log view, with the rules that keep it safe:
// the path stays under its side's root, desktop-entry files are never
// handed on (they run programs), the opener gets the path as one argument,
// a temporary copy has no execute bits, and an edited copy is written back
// through IUpdateFile each time the editor saves it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

struct IUpdateFile;
class CFileTreeItem;

// A fetch into a temporary copy counts as done only for 0, -7 and -12; a
// cancel (-1), a failed verification (-11) and every other code do not.
bool IsViewFetchDone(int32_t code);
// root joined with a relative path built from item names; false (out
// untouched) when a name would leave the root ("..", an absolute part).
bool JoinUnderRoot(const std::u16string& root, const std::u16string& relative, std::u16string& out);
// Files the opener must not be given: ".desktop" entries, whatever case.
bool IsRefusedOpenTarget(const std::u16string& path);
// A copy's mode: read and write for the user only, never executable.
bool MakeViewCopyPrivate(const std::u16string& path);

// The program that opens files: xdg-open unless set (tests set a recorder).
void SetViewOpenerCommand(const std::vector<std::u16string>& argv);

// Opens path with the opener. With update (editing), the file is watched
// while the opener's program runs: each close after a write goes back
// through update->UpdateFile(side, path, item). 0 on success, else an
// error code (ERROR_ACCESS_DENIED for a refused file).
DWORD OpenLocalFileForEdit(HWND owner, const std::u16string& path, bool edit, CFileTreeItem* item, int side,
                           IUpdateFile* update);
