#include "shell/TimedMessageBox.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/afxwin.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "platform/winuser.h"
#include "platform/wstr.h"

namespace {

class CDlgTimedMessageBox {
public:
    CDlgTimedMessageBox(HWND owner, LPCWSTR message, LPCWSTR caption, UINT style, DWORD timeoutMs, int defaultId)
        : m_owner(owner), m_caption(caption ? caption : u""), m_message(message ? message : u""), m_style(style),
          m_timeout(timeoutMs), m_defaultId(defaultId)
    {
        if (!m_owner && AfxGetMainWnd()) m_owner = AfxGetMainWnd()->GetSafeHwnd();
    }
    int Run(int* answered);
    // now: the tick's time (GetTickCount when it fell due).
    void Tick(DWORD now);

private:
    bool FindBox();

    HWND m_owner = nullptr;
    HWND m_box = nullptr;
    UINT_PTR m_timer = 0;
    HWND m_button = nullptr;
    std::u16string m_caption, m_message, m_buttonText;
    UINT m_style = 0;
    DWORD m_timeout = 0;
    DWORD m_start = 0;
    int m_defaultId = 0;
    bool m_showing = false;
    bool m_timedOut = false;
};

// Timer ids are per thread: the map's key is the thread with its id.
std::mutex g_timedBoxLock;
std::map<std::pair<DWORD, UINT_PTR>, CDlgTimedMessageBox*>& TimedBoxes()
{
    static auto* boxes = new std::map<std::pair<DWORD, UINT_PTR>, CDlgTimedMessageBox*>;
    return *boxes;
}

void TimedBoxTick(HWND, UINT, UINT_PTR id, DWORD time)
{
    CDlgTimedMessageBox* box = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_timedBoxLock);
        const auto it = TimedBoxes().find({GetCurrentThreadId(), id});
        if (it != TimedBoxes().end()) box = it->second;
    }
    if (box) box->Tick(time ? time : GetTickCount());
}

std::u16string TimedBoxText(HWND hwnd)
{
    WCHAR text[1024] = {};
    GetWindowTextW(hwnd, text, 1024);
    return text;
}

std::u16string TimedBoxClass(HWND hwnd)
{
    WCHAR name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

struct CTimedBoxSearch {
    const std::u16string* caption;
    const std::u16string* message;
    int defaultId;
    HWND box = nullptr;
    HWND button = nullptr;
    int buttonId = 0;
    // Per candidate.
    bool hasText = false;
    HWND lastButton = nullptr;
    HWND defaultButton = nullptr;
};

BOOL TimedBoxChild(HWND child, LPARAM lParam)
{
    auto* s = reinterpret_cast<CTimedBoxSearch*>(lParam);
    const std::u16string cls = TimedBoxClass(child);
    if (WcsICmp(cls.c_str(), u"static") == 0) {
        const std::u16string text = TimedBoxText(child);
        if (!text.empty() && s->message->compare(0, text.size(), text) == 0) s->hasText = true;
    } else if (WcsICmp(cls.c_str(), u"button") == 0) {
        s->lastButton = child;
        if (GetDlgCtrlID(child) == s->defaultId) s->defaultButton = child;
    }
    return TRUE;
}

BOOL TimedBoxWindow(HWND hwnd, LPARAM lParam)
{
    auto* s = reinterpret_cast<CTimedBoxSearch*>(lParam);
    if (!IsWindowVisible(hwnd) || WcsICmp(TimedBoxText(hwnd).c_str(), s->caption->c_str()) != 0) return TRUE;
    s->hasText = false;
    s->lastButton = s->defaultButton = nullptr;
    EnumChildWindows(hwnd, TimedBoxChild, lParam);
    if (!s->hasText || !s->lastButton) return TRUE;
    s->box = hwnd;
    s->button = s->defaultButton ? s->defaultButton : s->lastButton;
    s->buttonId = GetDlgCtrlID(s->button);
    return FALSE;
}

bool CDlgTimedMessageBox::FindBox()
{
    CTimedBoxSearch search{&m_caption, &m_message, m_defaultId};
    EnumThreadWindows(GetCurrentThreadId(), TimedBoxWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.box) return false;
    m_box = search.box;
    m_button = search.button;
    m_defaultId = search.buttonId;
    m_buttonText = TimedBoxText(m_button);
    return true;
}

int CDlgTimedMessageBox::Run(int* answered)
{
    {
        std::lock_guard<std::mutex> lock(g_timedBoxLock);
        m_timer = SetTimer(nullptr, 0, 1000, TimedBoxTick);
        if (m_timer) TimedBoxes()[{GetCurrentThreadId(), m_timer}] = this;
    }
    m_showing = true;
    m_start = GetTickCount();
    const int result = MessageBoxW(m_owner, m_message.c_str(), m_caption.c_str(), m_style);
    m_showing = false;
    {
        std::lock_guard<std::mutex> lock(g_timedBoxLock);
        if (m_timer) {
            KillTimer(nullptr, m_timer);
            TimedBoxes().erase({GetCurrentThreadId(), m_timer});
        }
    }
    if (answered) *answered = m_timedOut ? 0 : 1;
    return result;
}

void CDlgTimedMessageBox::Tick(DWORD now)
{
    if (!m_showing || m_timedOut) return;
    if (!m_box || !IsWindow(m_box)) {
        m_box = nullptr;
        if (!FindBox()) return;
    }
    const DWORD elapsed = now - m_start;
    if (elapsed >= m_timeout - 1) {
        m_timedOut = true;
        PostMessageW(m_box, WM_COMMAND, static_cast<WPARAM>(m_defaultId), reinterpret_cast<LPARAM>(m_button));
        return;
    }
    const unsigned left = (m_timeout - 1 - elapsed + 100) / 1000;
    std::u16string text = m_buttonText + u" [";
    for (char c : std::to_string(left)) text += static_cast<char16_t>(c);
    text += u"]";
    SetWindowTextW(m_button, text.c_str());
}

}   // namespace

int TimedMessageBox(HWND owner, LPCWSTR message, LPCWSTR caption, UINT style, DWORD timeoutMs, int defaultId,
                    int* answered)
{
    CDlgTimedMessageBox box(owner, message, caption, style, timeoutMs, defaultId);
    return box.Run(answered);
}
