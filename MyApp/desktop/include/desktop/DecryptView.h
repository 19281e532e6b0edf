// Opening or comparing a stored file that is in the encrypted-file format:
// the views open a decrypted temporary copy instead. Up to two ciphers live
// in slots owned by the calling view, so the files of one task ask for the
// password once.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CCryptFile;
class CErrorMessage;

// 1: not encrypted, out is the stored file's own path; 2: out is a
// decrypted copy (owner-only, in the per-user temporary folder, removed at
// program end or by DeleteViewCopies); 0: nothing to open (cancelled, or
// the decryption failed: the message names the stored file and no copy is
// left). mode goes to the header probe and the cipher, tempNameOption to
// the temporary-file manager. A cipher is found by the file's password
// hint (ignoring case) in slot 1, then slot 2; a new one goes into a free
// slot once it decrypted, else it is deleted. *errorTable is made when
// null and attached to the ciphers made here; the caller releases it.
int DecryptForViewing(LPCWSTR path, int mode, std::u16string& out, int tempNameOption, CCryptFile** slot1,
                      CCryptFile** slot2, CErrorMessage** errorTable);

// Removes every copy made so far (also run at program end).
void DeleteViewCopies();
