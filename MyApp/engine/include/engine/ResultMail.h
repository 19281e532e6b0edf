// The result mail of a run: the subject with the counts, a body naming the
// run and its sides, and the run's export zipped as the attachment, sent
// through the mail layer (platform/mail.h) with the machine-wide account.
#pragma once

#include "platform/mail.h"
#include "platform/wintypes.h"

struct tagRUN_LOG_INFO;
struct tagSYNC_ITEM;

// exportPath: the export the run wrote (zipped as the attachment, kept on
// disk), or null/empty for a temporary one. Non-zero when sent. The
// temporary export and the zip are removed afterwards, also on failure.
int MailTaskLog(const tagRUN_LOG_INFO* info, const WCHAR* exportPath, int doNotAttach, IMailNotify* notify);
// Whether a run's end sends a mail (the task's bSendMail and
// iMailLogCondition with the run's counts and error).
int ShouldMailRunResult(const tagSYNC_ITEM* task, uint32_t succeeded, uint32_t failed, uint32_t errorCode);
