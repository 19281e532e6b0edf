// Passwords of tasks that share one account kept in step: when the user
// changes a side's password, the other tasks with the same server and
// user (or archive, or share) are found and, when the user agrees, given
// the new password too.
#pragma once

#include <cstdint>

class CTaskMngr;
struct tagSYNC_ITEM;

// Kinds: the side kind codes whose accounts differ (FTP 1, Outlook 2, zip
// 0x20, SFTP 0x40, WebDAV 0x100, share 0x400, web download 0x200000) and
// PASSWORD_KIND_SERVICE_LOGON for the service's logon on a share.
constexpr uint32_t PASSWORD_KIND_SERVICE_LOGON = 0x80000000u;

// The number of other tasks that use an account of one of the edited
// task's new sides with another password; kinds gets the kinds found,
// anyService 1 when one of those tasks belongs to the service.
int CountPasswordConflicts(const CTaskMngr* manager, const tagSYNC_ITEM* edited, const tagSYNC_ITEM* settings,
                           uint32_t* kinds, int* anyService);
// Copies the new passwords of the kinds into the other tasks of the same
// accounts; the number of tasks changed (their task file is marked
// modified).
int PropagatePassword(CTaskMngr* manager, const tagSYNC_ITEM* edited, const tagSYNC_ITEM* settings, uint32_t kinds);
