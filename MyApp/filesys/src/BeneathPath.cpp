/*
 * Opens the folder a path leads through by way of OpenParentBeneath and respells the path through
 * that descriptor, so that later calls by path start at the folder already opened. The destructor
 * closes the descriptor, so the respelled path must not be used after the object is gone. Without
 * a root or a path, or when opening fails, the path stays as given.
 */
#include "filesys/BeneathPath.h"

#include <atomic>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/reparse.h"

namespace {

std::atomic<CBeneathPath::OpenedHook> g_beneathOpenedHook{nullptr};

bool ProcDescriptorsReachable()
{
    static const bool reachable = ::access("/proc/self/fd", X_OK) == 0;
    return reachable;
}

}   // namespace

void CBeneathPath::SetOpenedHook(OpenedHook hook) { g_beneathOpenedHook.store(hook); }

CBeneathPath::CBeneathPath(const std::u16string& root, const WCHAR* path) : m_path(path ? path : u"")
{
    if (root.empty() || !path) return;
    std::string rest;
    m_fd = OpenParentBeneath(root.c_str(), path, &rest, &m_error);
    if (m_fd < 0) return;
    // The parts below the opened folder keep their own (wide) spelling:
    // as many as the rest has.
    size_t parts = 1;
    for (char c : rest) parts += c == '/';
    size_t cut = m_path.size();
    while (cut > 0 && (m_path[cut - 1] == u'/' || m_path[cut - 1] == u'\\')) --cut;
    const size_t end = cut;
    // With a rest of "b/c" two parts are kept: "/r/a/b/c/" is cut after "/r/a/" and becomes
    // "/proc/self/fd/N/b/c".
    for (size_t found = 0; cut > 0;) {
        if (m_path[cut - 1] == u'/' || m_path[cut - 1] == u'\\') {
            if (++found == parts) break;
        }
        --cut;
    }
    if (!ProcDescriptorsReachable()) return;   // checked; written by path
    std::u16string through = u"/proc/self/fd/";
    for (char c : std::to_string(m_fd)) through += static_cast<WCHAR>(c);
    through += u'/';
    through.append(m_path, cut, end - cut);
    m_path = through;
    if (const OpenedHook hook = g_beneathOpenedHook.load()) hook(m_path.c_str());
}

CBeneathPath::~CBeneathPath()
{
    if (m_fd >= 0) ::close(m_fd);
}
