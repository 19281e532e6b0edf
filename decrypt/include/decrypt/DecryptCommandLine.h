// The decrypt tool's command line: each argument that begins with '/' or
// '-' is one option, matched by case-insensitive prefix ("target:",
// "crypt:", "file:", "sync:"); everything after the prefix is the value,
// whatever it holds. A list file named by "file:" is read as UTF-16LE or,
// failing that, in the ANSI code page.
#pragma once

#include <string>
#include <vector>

struct tagDECRYPT_COMMAND_LINE {
    int mode = 0;               // 0 decrypt, 1 crypt, 3 "sync:" (the tool ends)
    std::u16string items;       // base folder, then names, each ended by ';'
    std::u16string target;      // parsed, not used
};

tagDECRYPT_COMMAND_LINE ParseDecryptCommandLine(const std::vector<std::u16string>& args);

// The list file's text, or false (nothing changed) when it cannot be
// opened or is empty. A list file the file manager's launcher left in the
// user's runtime folder (owned by the user, a plain file) is deleted
// once read; any other is left alone.
bool ReadDecryptListFile(const std::u16string& path, std::u16string* items);

// The item list split: base folder with a trailing separator and the
// names after it (empty when none). False when the base folder is longer
// than 254 characters.
struct tagDECRYPT_ITEMS {
    std::u16string base;
    std::vector<std::u16string> names;
};
bool SplitDecryptItems(const std::u16string& items, tagDECRYPT_ITEMS* out);
