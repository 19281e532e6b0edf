// Self-describing cipher blobs: check data, cipher text and authentication
// code of a caller's cipher in one whitened block.
//   [C:1][check:C][N:u32][cipher text:N][M:1][code:M], C <= 18
#pragma once

#include "foundation/CryptData.h"
#include "platform/wintypes.h"

// The largest blob for n plain bytes: n + 50 (an RC2 cipher pads by up to
// 8 bytes; an AES blob is n + 34).
DWORD GetEncryptedBlobSize(DWORD n);

// *size: the output capacity on entry, the blob length on return. The
// cipher holds its password already. 0 when the cipher is missing, the
// output is too small or encryption fails.
int EncryptDataBlob(const BYTE* plain, DWORD n, BYTE* output, DWORD* size, ICryptData* cipher);

// *size: the output capacity on entry, the plain length on return (also
// when the output is too small: then as much as fits is copied and the
// result is 0). A null output only measures. Wrong password, damaged
// lengths, a wrong code and, for the AES cipher, a missing code fail;
// detail in cipher->GetErrorText().
int DecryptDataBlob(const BYTE* blob, DWORD n, BYTE* output, DWORD* size, ICryptData* cipher);
