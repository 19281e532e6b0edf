// The text-fit lint of dialog templates: every DIALOG of a module made
// hidden (child templates inside a hidden parent), each static, button,
// check box and radio text measured with DrawTextW in the control's font
// against the room the control gives it, and visible controls checked for
// overlaps.
#pragma once

#include <string>
#include <vector>

#include "platform/resources.h"
#include "platform/winuser.h"

namespace lint {

// The dialog names of a module (EnumResourceNamesW), as "#id" or names.
std::vector<std::string> DialogNames(HMODULE module);

// One line per fault, naming module, template, control, text and sizes;
// empty when every template fits. checked counts the templates made. With
// margin, a text on one line must leave that many dialog units free too.
std::vector<std::string> LintModule(HMODULE module, const std::string& moduleName, int* checked = nullptr,
                                    int margin = 0);

// The visible children of parent that overlap, one line a pair (group
// boxes and up-down controls may lie over others).
std::vector<std::string> Overlaps(HWND parent, const std::string& where);

// A template of the module made hidden (WS_VISIBLE cleared); a child
// template inside a hidden parent, which *host receives (else null).
HWND MakeHidden(HMODULE module, LPCWSTR name, HWND* host);

} // namespace lint
