/*
 * Answers the WinHTTP query for the user's proxy settings from Linux sources. The proxy
 * environment variables come first; only when both the http and the https one are empty does
 * FromDesktop ask the GNOME settings, with one gsettings child process per key. Either way the
 * result is a list such as "http=a:1;https=b:2", which Dup turns from UTF-8 into UTF-16 for the
 * config struct. Finding no proxy is no error: the call returns TRUE and the strings stay null.
 */
#include "platform/proxyconfig.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"

extern char** environ;

namespace {

LPWSTR Dup(const std::string& text)
{
    // Empty text becomes null, which stands for "not set" in the struct. Other results are
    // malloc'ed and go to the caller with it.
    if (text.empty()) return nullptr;
    const std::u16string wide = WideFromUtf8(text);
    auto* out = static_cast<LPWSTR>(std::malloc((wide.size() + 1) * sizeof(WCHAR)));
    if (!out) return nullptr;
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return out;
}

std::string Env(const char* lower, const char* upper)
{
    const char* v = std::getenv(lower);
    // An empty lower-case variable counts as unset, so it does not hide the upper-case one.
    if (!v || !*v) v = std::getenv(upper);
    return v ? v : "";
}

// "host:port" of a proxy URL: scheme, user information and path dropped.
std::string HostPort(std::string url)
{
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) url.erase(0, scheme + 3);
    const size_t slash = url.find('/');
    if (slash != std::string::npos) url.erase(slash);
    const size_t at = url.rfind('@');
    if (at != std::string::npos) url.erase(0, at + 1);
    return url;
}

// no_proxy ("a.com,.b.org 10.0.0.1") as a WinHTTP bypass list.
std::string BypassFromNoProxy(const std::string& text)
{
    std::string out;
    std::string entry;
    auto flush = [&] {
        if (entry.empty()) return;
        if (entry[0] == '.') entry = "*" + entry;
        if (!out.empty()) out += ';';
        out += entry;
        entry.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ' ' || c == ';' || c == '\t') flush();
        else entry += c;
    }
    flush();
    return out;
}

std::string FindProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        // An empty PATH entry, which a shell takes as the current folder, is skipped.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// The output of one gsettings query, or empty after a failure or time-out.
std::string RunGsettings(const std::string& program, const char* schema, const char* key)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const char* argv[] = {"gsettings", "get", schema, key, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return "";
    }
    std::string out;
    // The three seconds cover the whole query, since the time left is worked out anew before each
    // poll.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) { timedOut = true; break; }
        pollfd p{fds[0], POLLIN, 0};
        // A time-out or an interrupted poll goes back to the deadline check, which ends the loop.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        // Reading goes on after the limit so that the child does not block on a full pipe. The
        // size is tested before the append, so out can end up to 511 bytes above 65536.
        if (out.size() < 65536) out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // Must come before waitpid, which would otherwise wait for a hung program. The wait follows in
    // every case, so no zombie is left.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// 'text' -> text; the GVariant texts of these keys hold no escapes we need.
std::string Unquote(const std::string& v)
{
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.substr(1, v.size() - 2);
    return v;
}

// ['a', 'b'] (or @as []) -> a;b
std::string ListText(const std::string& v)
{
    std::string out;
    size_t at = 0;
    // Takes only what stands between pairs of quotes, so brackets, commas and the "@as" prefix
    // fall away, and an empty list gives empty text.
    while ((at = v.find('\'', at)) != std::string::npos) {
        const size_t end = v.find('\'', at + 1);
        if (end == std::string::npos) break;
        if (!out.empty()) out += ';';
        out += v.substr(at + 1, end - at - 1);
        at = end + 1;
    }
    return out;
}

void FromDesktop(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config)
{
    const std::string program = FindProgram("gsettings");
    if (program.empty()) return;
    const std::string mode = Unquote(RunGsettings(program, "org.gnome.system.proxy", "mode"));
    if (mode == "auto") {
        const std::string url = Unquote(RunGsettings(program, "org.gnome.system.proxy", "autoconfig-url"));
        config->lpszAutoConfigUrl = Dup(url);
        // Automatic mode without a script URL means that the network is asked for one.
        config->fAutoDetect = url.empty();
        return;
    }
    // A failed query gives an empty mode and ends here too, with the config still blank.
    if (mode != "manual") return;
    std::string proxy;
    const char* schemas[][2] = {{"http", "org.gnome.system.proxy.http"}, {"https", "org.gnome.system.proxy.https"}};
    for (const auto& s : schemas) {
        const std::string host = Unquote(RunGsettings(program, s[1], "host"));
        if (host.empty()) continue;
        // The port is a number and comes without quotes. Host "p" with port 8080 gives
        // "http=p:8080"; port 0 or a failed query gives "http=p".
        const std::string port = RunGsettings(program, s[1], "port");
        if (!proxy.empty()) proxy += ';';
        proxy += std::string(s[0]) + "=" + host + (port.empty() || port == "0" ? "" : ":" + port);
    }
    config->lpszProxy = Dup(proxy);
    config->lpszProxyBypass = Dup(ListText(RunGsettings(program, "org.gnome.system.proxy", "ignore-hosts")));
}

} // namespace

BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config)
{
    if (!config) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *config = {};
    const std::string http = Env("http_proxy", "HTTP_PROXY");
    const std::string https = Env("https_proxy", "HTTPS_PROXY");
    if (http.empty() && https.empty()) {
        FromDesktop(config);
        return TRUE;
    }
    std::string proxy;
    if (!http.empty()) proxy = "http=" + HostPort(http);
    if (!https.empty()) proxy += (proxy.empty() ? "https=" : ";https=") + HostPort(https);
    config->lpszProxy = Dup(proxy);
    config->lpszProxyBypass = Dup(BypassFromNoProxy(Env("no_proxy", "NO_PROXY")));
    return TRUE;
}
