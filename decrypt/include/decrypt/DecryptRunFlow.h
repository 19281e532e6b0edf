// The decrypt tool's life after start-up: the wizard on the remembered
// record of the base folder, then the run window of the task it made,
// the record remembered afterwards.
#pragma once

#include "decrypt/DecryptCommandLine.h"

// The prepared record of a start, before the wizard: null when the tool
// ends at once (a base folder too long, a "sync:" start). Owned by the
// caller.
struct tagSYNC_ITEM;
tagSYNC_ITEM* PrepareDecryptTask(const tagDECRYPT_COMMAND_LINE& line, tagDECRYPT_ITEMS* items);

// The record as the wizard's OK leaves it, made ready to run: side 1 the
// base folder; names decrypted when the folder (or one above it) holds
// encrypted names; with names after the base folder only those items
// (rules ahead of the task's own exclusions; the caller keeps those to
// put back before the record is remembered).
void FinishDecryptTask(tagSYNC_ITEM* task, const tagDECRYPT_ITEMS& items);

// Wizard and run window, repeated until the user is done; nonzero when a
// run window was shown.
int EditShellEncryptionSettings(const tagDECRYPT_COMMAND_LINE& line);
