#include "shell/CommandLine.h"

#include <cstdlib>

#include "platform/codepage.h"
#include "platform/wstr.h"

namespace {

bool ShellOptionIs(const std::u16string& param, const char16_t* name)
{
    return WcsICmp(param.c_str(), name) == 0;
}

bool ShellOptionPrefix(const std::u16string& param, const char16_t* name, std::u16string& value)
{
    const size_t n = WcsLen(name);
    if (param.size() < n || WcsNICmp(param.c_str(), name, n) != 0) return false;
    value = param.substr(n);
    return true;
}

std::u16string ShellUnquote(std::u16string v)
{
    if (!v.empty() && v.front() == u'"') v.erase(0, 1);
    if (!v.empty() && v.back() == u'"') v.pop_back();
    return v;
}

}   // namespace

void ParseSyncItems(const std::u16string& value, CCommandLineInfoEx& info)
{
    info.nRequest = 3;
    size_t i = 0;
    while (i < value.size()) {
        const char16_t c = value[i];
        if (c == u'\r') break;
        int kind = 0;
        if (c == u'S' || c == u's') kind = 1;
        else if (c == u'M' || c == u'm') kind = 2;
        else if (c == u'X' || c == u'x') kind = 3;
        ++i;
        if (!kind) continue;
        if (i < value.size() && value[i] == u'(') ++i;
        std::string number;
        while (i < value.size() && value[i] != u')' && value[i] != u',' && value[i] != u'\r') {
            if (number.size() < 31) number.push_back(static_cast<char>(value[i] < 128 ? value[i] : '?'));
            ++i;
        }
        if (i < value.size() && value[i] == u')') ++i;
        if (i < value.size() && value[i] == u',') ++i;
        if (info.nSyncItems >= kMaxSyncItems) continue;
        info.nKind[info.nSyncItems] = kind;
        info.nTaskId[info.nSyncItems] = std::atoi(number.c_str());
        ++info.nSyncItems;
    }
}

void CCommandLineInfoEx::ParseParam(const std::u16string& param, BOOL flag, BOOL last)
{
    // Options are known with or without their '-' or '/' (as the service's
    // "sync:list"); another plain argument is the project file.
    std::u16string value;
    if (ShellOptionIs(param, u"trayicon")) bTrayIcon = TRUE;
    else if (ShellOptionIs(param, u"install")) bInstall = TRUE;
    else if (ShellOptionIs(param, u"uninstall")) bUninstall = TRUE;
    else if (ShellOptionIs(param, u"nostartup")) bNoStartup = TRUE;
    else if (ShellOptionIs(param, u"lockpc")) bLockPC = TRUE;
    else if (ShellOptionIs(param, u"startall")) bStartAll = TRUE;
    else if (ShellOptionIs(param, u"exit")) bExit = TRUE;
    else if (ShellOptionIs(param, u"shutdown")) bShutdown = TRUE;
    else if (ShellOptionPrefix(param, u"i:", value)) {
        bInstanceGiven = true;
        nInstance = static_cast<unsigned>(std::strtoul(Utf8FromWide(value).c_str(), nullptr, 10));
    } else if (ShellOptionPrefix(param, u"target:", value)) strTarget = value;
    else if (ShellOptionPrefix(param, u"crypt:", value) || ShellOptionPrefix(param, u"shell:", value)) {
        nRequest = (param[0] == u'c' || param[0] == u'C') ? 1 : 2;
        if (!value.empty() && WcsICmp(value.c_str(), u"file") != 0) strItems = ShellUnquote(value);
    } else if (ShellOptionPrefix(param, u"sync:", value)) ParseSyncItems(value, *this);
    else CCommandLineInfo::ParseParam(param, flag, last);
}
