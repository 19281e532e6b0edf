// The start of a program that holds secrets (task passwords, the encryption
// password, logon accounts).
#pragma once

// ProtectProcessSecrets of the platform (no core file, memory closed to
// other processes). A runtime folder that is refused (another user's, or
// open to others) is said on stderr and in the application log, and again
// with every start banner of the run; 0 then, else 1.
int GuardProgramStart();
