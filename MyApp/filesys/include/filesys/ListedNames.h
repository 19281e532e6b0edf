// Names that listings bring from outside (servers, archives, object keys):
// one check for every side, and one way to say that a name was refused.
// A refused name is never cut, mapped or fetched under another name: the
// item is left out of the listing, and the refusal goes to the application
// log and, through the side's event sink, into the run (the engine counts
// it as failed and keeps the reason in the run's error table, which the
// task log stores).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

class CSyncFileSys;

// The level of the sink message that carries a refused name's text.
constexpr int32_t FILESYS_LOG_REFUSED_NAME = 0x100;

// The reasons for a name the remote-name decoder refuses: one that leads
// out once decoded ("a/../x", "./y", "%2E%2E"), and one that would be
// written back to the server under another name ("%%2A" read as "*").
constexpr const WCHAR* kDecodedNameLeavesItsFolder = u"the decoded name would lead out of its folder";
constexpr const WCHAR* kNameNotKeptAsItIs = u"the name cannot be kept on the server as it is";

// Null when the name may stand for an item of the listed folder, else the
// reason: empty, "." or "..", a path separator or a NUL.
const WCHAR* ListedNameRefusal(std::u16string_view name);
// The same for each '/'-separated part of a relative path.
const WCHAR* ListedPathRefusal(std::u16string_view path);

// "Refused name "<name>" in <folder>: <reason>." with the name's control
// characters shown as \xNN and its length bounded.
std::u16string RefusedNameText(std::u16string_view name, std::u16string_view folder, const WCHAR* reason);

// Writes the text into the application log (with the side's task name) and
// hands it to the side's event sink at FILESYS_LOG_REFUSED_NAME.
void ReportRefusedName(CSyncFileSys* side, std::u16string_view name, std::u16string_view folder, const WCHAR* reason);

// The check and the report in one: true when the name is taken.
bool TakeListedName(CSyncFileSys* side, std::u16string_view name, std::u16string_view folder);
