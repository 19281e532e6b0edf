// Every group and every task field a task file holds, as one text, so
// tests compare whole projects.
#pragma once

#include <string>

#include "foundation/XmlOut.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskXml.h"

inline std::string TaskXml(const tagSYNC_ITEM* t)
{
    CXmlOut out;
    WriteTaskOptionsXml(t, &out, nullptr, 0);
    return std::string(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
}

inline std::string Describe(const CTaskMngr& m)
{
    std::string s;
    for (const CSyncGroup* g : m.groups) {
        s += "Group " + Utf8FromWide(g->name) + " " + std::to_string(g->type) + " " + Utf8FromWide(g->password) + "\n";
        for (const tagSYNC_ITEM* t : g->tasks) s += TaskXml(t);
    }
    return s;
}
