// Start-up of a program that holds secrets in memory (task passwords, the
// encryption password, logon accounts): a crash writes no core file and
// other processes of the user cannot read its memory, and the private
// runtime folder its named objects (the log mutex among them) live in is
// checked before anything relies on it.
#pragma once

#include <string>

// Not dumpable, core files of size 0 (soft and hard limit). Kept by
// threads made later; children get the limit, and their dumpable flag
// back when they run another program.
void ProtectProcessSecrets();

// Empty when the private runtime folder is usable, else the reason in a
// sentence: a folder another user made first, or one open to others, is
// refused.
std::string RuntimeFolderProblem();

// The user's private runtime folder (made when missing), empty when it
// cannot be used: a place of the user's own for files nobody else may see.
std::string PrivateRuntimeFolder();
