// The result mail of a run: the subject with the counts, a body naming the
// run and its sides, and the run's export zipped as the attachment, sent
// through the mail layer (platform/mail.h) with the machine-wide account.
#pragma once

#include "platform/mail.h"
#include "platform/wintypes.h"

struct tagMAIL_SERVER;
struct tagRUN_LOG_INFO;
struct tagSYNC_ITEM;

// The caller logs "Email (%s)--Result %s" with the task title and
// "success" or "failed" by the result.
// exportPath: the export the run wrote (zipped as the attachment, kept on
// disk), or null/empty for a temporary one. Non-zero when sent. The
// temporary export and the zip are removed afterwards, also on failure.
int MailTaskLog(const tagRUN_LOG_INFO* info, const WCHAR* exportPath, int doNotAttach, IMailNotify* notify);
// Whether a run's end sends a mail (the task's bSendMail and
// iMailLogCondition with the run's counts and error).
int ShouldMailRunResult(const tagSYNC_ITEM* task, uint32_t succeeded, uint32_t failed, uint32_t errorCode);
// The library's account from the machine-wide mail settings: POP3 server
// "SMTP" (any case) selects SMTP authentication, another name POP before
// SMTP, none no authentication; the time-out in whole minutes (at least 1).
void MailAccountFromSettings(const tagMAIL_SERVER& settings, EMAIL_ACCOUNT* account);
