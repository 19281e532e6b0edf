// The path of the metadata companion a web server with FrontPage extensions
// keeps beside every file: the file's folder, "_vti_cnf", the separator and
// the file's name.
#pragma once

#include "platform/wintypes.h"

class C_vti_cnfName {
public:
    C_vti_cnfName() = default;
    C_vti_cnfName(const WCHAR* path, WCHAR separator) { Build(path, separator); }
    virtual ~C_vti_cnfName();
    C_vti_cnfName(const C_vti_cnfName&) = delete;
    C_vti_cnfName& operator=(const C_vti_cnfName&) = delete;

    // The companion path, or null without memory.
    const WCHAR* Build(const WCHAR* path, WCHAR separator);
    const WCHAR* Get() const { return m_path; }

private:
    WCHAR* m_path = nullptr;
};
