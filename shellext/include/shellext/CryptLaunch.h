// The file manager's "Encrypt <==> Decrypt" command: the selected items as
// the decrypt tool's argument vector. Items come as native paths; their
// names are taken in the system's inside form, so the tool sees the names
// it will open. Each list is one argument, whatever the names hold.
#pragma once

#include <string>
#include <vector>

struct tagCRYPT_LAUNCH {
    std::vector<std::string> argv;   // the tool, then its options
    std::string listFile;            // the list file made for a long list, or empty
    std::string error;               // why nothing starts (naming the item)
};

// The item list: one folder alone as "<folder>\", else the items' common
// folder, "\;" and each name with ';'. False (error set) for no item,
// items of more than one folder, or a name holding ';'.
bool BuildCryptItemList(const std::vector<std::string>& selected, std::u16string* list, std::string* error);

// The tool's argv for the selection: "/crypt:<list>", or for a list over
// 1024 characters "/crypt:file" and "/file:<path>" with the list in a new
// owner-only file in $XDG_RUNTIME_DIR (UTF-16LE, terminator included),
// which the tool deletes once read. False with the reason.
bool BuildCryptLaunch(const std::string& tool, const std::vector<std::string>& selected, tagCRYPT_LAUNCH* out);
