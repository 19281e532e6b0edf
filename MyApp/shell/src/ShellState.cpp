#include "shell/ShellState.h"

#include "foundation/MsgLog.h"
#include "platform/registry.h"
#include "platform/resources.h"

tagSHELL_STATE& ShellState()
{
    static tagSHELL_STATE state;
    return state;
}

std::u16string ShellString(UINT id)
{
    WCHAR text[1024] = {};
    const tagSHELL_STATE& s = ShellState();
    int n = s.hResModule ? LoadStringW(s.hResModule, id, text, 1024) : 0;
    if (n <= 0 && s.hProgramModule) n = LoadStringW(s.hProgramModule, id, text, 1024);
    return n > 0 ? std::u16string(text, static_cast<size_t>(n)) : std::u16string();
}
