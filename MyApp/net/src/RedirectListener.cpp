#include "net/RedirectListener.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/Buffers.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Strings.h"
#include "net/BlockingSocketOpenSSL.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "platform/wstr.h"

namespace {

constexpr int kWaitMs = 60000;
// A connection that sends nothing for this long is closed: connections
// are served side by side, so it holds up nobody, but it is not kept.
constexpr int kIdleMs = 5000;
// Connections served at once. Once they are all taken, a new one (the
// browser's) makes the one held longest give way, so slow clients holding
// every slot never keep the redirect out; a head must also be whole 5 s
// after its first byte.
constexpr int kMaxConnections = 17;
constexpr int kReceiveSize = 2048;
constexpr size_t kCodeBytes = 512;            // 511 and a terminator
// A head that grows past this without its blank line is not a redirect.
constexpr uint32_t kMaxHeadBytes = 64 * 1024;

// The one listener of the process. The thread owns its socket objects; the
// record only points at them (under the lock) so that a stop can cancel
// them. A thread is told apart from a later one by its generation.
struct tagREDIRECT_LISTENER {
    std::mutex lock;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    RedirectListenerCallback callback = nullptr;
    void* context = nullptr;
    std::atomic<int> running{0};
    std::atomic<int> callbackDepth{0};
    IBlockingSocket* listening = nullptr;
    // Being served, with the generation of the listener that serves them.
    std::vector<std::pair<unsigned, IBlockingSocket*>> connections;
    std::string expectedState;   // UTF-8
    std::u16string uri;
    unsigned generation = 0;
};

tagREDIRECT_LISTENER& Listener()
{
    static tagREDIRECT_LISTENER* record = new tagREDIRECT_LISTENER();   // lives for the process
    return *record;
}

struct tagTHREAD_START {
    BOOL tls;
    unsigned generation;
};

bool Current(unsigned generation)
{
    tagREDIRECT_LISTENER& l = Listener();
    std::lock_guard<std::mutex> lock(l.lock);
    return l.generation == generation && l.running.load();
}

void Notify(unsigned generation, int event, const WCHAR* text)
{
    {
        tagREDIRECT_LISTENER& l = Listener();
        std::lock_guard<std::mutex> lock(l.lock);
        if (l.generation != generation) return;
    }
    NotifyRedirectListener(event, text);
}

// Publishes (or withdraws, with null) the listening socket the thread is
// about to wait on; a stop that came first cancels it at once.
void PublishListening(unsigned generation, IBlockingSocket* socket)
{
    tagREDIRECT_LISTENER& l = Listener();
    std::lock_guard<std::mutex> lock(l.lock);
    if (l.generation != generation) {
        if (socket) socket->Cancel();
        return;
    }
    l.listening = socket;
    if (socket && !l.running.load()) socket->Cancel();
}

// A connection being served, so that a stop (or the code) cancels it.
void AddConnection(unsigned generation, IBlockingSocket* socket)
{
    tagREDIRECT_LISTENER& l = Listener();
    std::lock_guard<std::mutex> lock(l.lock);
    l.connections.emplace_back(generation, socket);
    if (l.generation != generation || !l.running.load()) socket->Cancel();
}

void RemoveConnection(IBlockingSocket* socket)
{
    tagREDIRECT_LISTENER& l = Listener();
    std::lock_guard<std::mutex> lock(l.lock);
    for (size_t i = 0; i < l.connections.size(); ++i)
        if (l.connections[i].second == socket) {
            l.connections.erase(l.connections.begin() + static_cast<long>(i));
            break;
        }
}

// The connections one listener serves, less those that gave way.
size_t LiveConnections(unsigned generation)
{
    tagREDIRECT_LISTENER& l = Listener();
    std::lock_guard<std::mutex> lock(l.lock);
    size_t n = 0;
    for (const auto& entry : l.connections) n += entry.first == generation;
    return n;
}

// The connection held longest gives way (cancelled, and no longer counted).
void CancelOldestConnection(unsigned generation)
{
    tagREDIRECT_LISTENER& l = Listener();
    std::lock_guard<std::mutex> lock(l.lock);
    for (size_t i = 0; i < l.connections.size(); ++i)
        if (l.connections[i].first == generation) {
            l.connections[i].second->Cancel();
            l.connections.erase(l.connections.begin() + static_cast<long>(i));
            return;
        }
}

// Cancels the connections of one listener but keep.
void CancelConnections(unsigned generation, IBlockingSocket* keep)
{
    tagREDIRECT_LISTENER& l = Listener();
    std::lock_guard<std::mutex> lock(l.lock);
    for (const auto& [owner, c] : l.connections)
        if (owner == generation && c != keep) c->Cancel();
}

// The one code of this listener was taken: nothing else is served, the
// listener and the other connections close.
void EndAfterCode(unsigned generation, IBlockingSocket* keep)
{
    {
        tagREDIRECT_LISTENER& l = Listener();
        std::lock_guard<std::mutex> lock(l.lock);
        if (l.generation != generation) return;
        l.running.store(0);
        if (l.listening) l.listening->Cancel();
    }
    CancelConnections(generation, keep);
}

void EndRunning(unsigned generation)
{
    tagREDIRECT_LISTENER& l = Listener();
    std::lock_guard<std::mutex> lock(l.lock);
    if (l.generation == generation) l.running.store(0);
}

struct tagSOCKET_SETUP {
    bool tls = false;
    std::u16string certificate;
    std::u16string key;
};

IBlockingSocket* MakeSocket(const tagSOCKET_SETUP& setup)
{
    if (!setup.tls) return new CBlockingSocket();
    auto* s = new CBlockingSocket_OpenSSL();
    s->SetTlsOnConnect(1);
    s->SetRole(TLS_ROLE_SERVER);
    s->SetCertificateFiles(setup.certificate.c_str(), setup.key.c_str());
    return s;
}

std::u16string FromUtf8(const std::string& text)
{
    CWString wide(text.c_str(), CP_UTF8);
    return wide.GetText() ? wide.GetText() : u"";
}

// Serves one connection until it delivered the code, went idle for 5 s or
// closed. The first code the listener sees is its only one: it is taken
// once (codeTaken), and a later one, here or on another connection, is
// refused without a reply.
void Serve(unsigned generation, IBlockingSocket& connection, const std::string& expectedState,
           std::atomic<bool>& codeTaken)
{
    CBuf request(0, true);
    char code[kCodeBytes] = {};
    ULONGLONG firstByte = 0;   // of the head being read
    while (Current(generation)) {
        char chunk[kReceiveSize];
        DWORD error = 0;
        const ULONGLONG spent = firstByte ? GetTickCount64() - firstByte : 0;
        if (spent >= static_cast<ULONGLONG>(kIdleMs)) return;   // a head trickling in is not a browser's
        const int n = connection.Receive(chunk, kReceiveSize, kIdleMs - static_cast<int>(spent), &error);
        if (n <= 0) return;
        if (!firstByte) firstByte = GetTickCount64();
        request.Append(chunk, static_cast<uint32_t>(n));
        const char* data = reinterpret_cast<const char*>(request.Data());
        const size_t size = request.Size();
        const void* blank = memmem(data, size, "\r\n\r\n", 4);
        if (!blank) {
            if (size > kMaxHeadBytes) return;
            continue;
        }
        const size_t headLength = static_cast<const char*>(blank) - data + 4;
        const tagREDIRECT_REQUEST head = ParseRedirectHead(data, headLength);
        if (head.isRedirect && head.hasState && PercentDecodeQueryValue(head.state) == expectedState) {
            bool expected = false;
            if (!codeTaken.compare_exchange_strong(expected, true)) return;
            EndAfterCode(generation, &connection);
            const size_t kept = head.code.size() < kCodeBytes - 1 ? head.code.size() : kCodeBytes - 1;
            std::memcpy(code, head.code.data(), kept);
            code[kept] = 0;
            Notify(generation, REDIRECT_EVENT_CODE, FromUtf8(head.code).c_str());
            CBuf page(0, true);
            const int length = BuildCodePage(page, code);
            SendHttpResponse(connection, "200 OK", reinterpret_cast<const char*>(page.Data()), length);
            return;
        }
        // Anything else gets no reply; bytes after the blank line go too.
        request.Seek(0, 0, false);
        request.DiscardFront(request.Size());
        firstByte = 0;
    }
}

DWORD ListenerThread(LPVOID parameter)
{
    std::unique_ptr<tagTHREAD_START> start(static_cast<tagTHREAD_START*>(parameter));
    const unsigned generation = start->generation;
    std::string expectedState;
    {
        tagREDIRECT_LISTENER& l = Listener();
        std::lock_guard<std::mutex> lock(l.lock);
        expectedState = l.expectedState;
    }

    tagSOCKET_SETUP setup;
    if (start->tls) {
        WCHAR folder[MAX_PATH] = {};
        if (GetProgramFolder(folder, MAX_PATH) > 0) {
            setup.certificate = std::u16string(folder) + kRedirectCertificateFile;
            setup.key = std::u16string(folder) + kRedirectPrivateKeyFile;
            if (setup.certificate.size() < MAX_PATH && setup.key.size() < MAX_PATH)
                setup.tls = PathKind(setup.certificate.c_str()) == 1;
        }
    }

    std::unique_ptr<IBlockingSocket> listening;
    UINT port = kRedirectFirstPort;
    for (; port < kRedirectPortEnd && Current(generation); ++port) {
        listening.reset(MakeSocket(setup));
        if (listening->Listen(port, 0, "127.0.0.1")) break;
        listening.reset();
    }
    if (!listening || !Current(generation)) {
        listening.reset();
        Notify(generation, REDIRECT_EVENT_FAILED, nullptr);
        EndRunning(generation);
        return 0;
    }
    PublishListening(generation, listening.get());
    listening->SetTimeouts(SOCKET_TIMEOUT_SEND | SOCKET_TIMEOUT_RECEIVE, kWaitMs);
    const std::u16string uri = WcsFormat(setup.tls ? u"https://localhost:%u" : u"http://localhost:%u", port).substr(0, 127);
    {
        tagREDIRECT_LISTENER& l = Listener();
        std::lock_guard<std::mutex> lock(l.lock);
        if (l.generation == generation) l.uri = uri;
    }
    Notify(generation, REDIRECT_EVENT_LISTENING, uri.c_str());

    // Each connection on a thread of its own (the TLS handshake there too),
    // so that one that stays silent never holds up the browser's.
    struct tagSERVING {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::atomic<bool> codeTaken{false};
    std::vector<tagSERVING> serving;
    auto reap = [&serving](bool all) {
        for (size_t i = 0; i < serving.size();) {
            if (all || serving[i].done->load()) {
                serving[i].thread.join();
                serving.erase(serving.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
    };
    while (Current(generation)) {
        DWORD error = 0;
        if (!listening->WaitReadable(kWaitMs, &error)) {
            if (error != static_cast<DWORD>(WSAEWOULDBLOCK) && listening->GetHandle() == INVALID_SOCKET) break;
            continue;
        }
        std::unique_ptr<IBlockingSocket> connection(MakeSocket(setup));
        // The handshake runs on the connection's thread.
        if (setup.tls) static_cast<CBlockingSocket_OpenSSL*>(connection.get())->SetTlsOnConnect(0);
        if (!connection->Accept(listening->GetHandle())) {
            if (Current(generation)) Notify(generation, REDIRECT_EVENT_FAILED, nullptr);
            continue;
        }
        reap(false);
        // Threads of connections that gave way end at once; more than twice
        // the bound means they are not ending: the newcomer is closed.
        if (serving.size() >= 2 * static_cast<size_t>(kMaxConnections) || !Current(generation)) {
            connection->Close();
            continue;
        }
        if (LiveConnections(generation) >= static_cast<size_t>(kMaxConnections)) CancelOldestConnection(generation);
        AddConnection(generation, connection.get());
        auto done = std::make_shared<std::atomic<bool>>(false);
        IBlockingSocket* served = connection.release();
        serving.push_back({std::thread([&, served, done] {
                               std::unique_ptr<IBlockingSocket> own(served);
                               bool ready = true;
                               if (setup.tls) {
                                   ready = static_cast<CBlockingSocket_OpenSSL*>(served)->StartTls() != FALSE;
                                   if (!ready && Current(generation)) Notify(generation, REDIRECT_EVENT_FAILED, nullptr);
                               }
                               if (ready) Serve(generation, *served, expectedState, codeTaken);
                               RemoveConnection(served);
                               served->Close();
                               done->store(true);
                           }),
                           done});
    }
    PublishListening(generation, nullptr);
    listening.reset();
    // The connections still served end with the listener (the code's own
    // one still sends its page; the code cancelled the others).
    if (!codeTaken.load()) CancelConnections(generation, nullptr);
    reap(true);
    EndRunning(generation);
    return 0;
}

std::string ToUtf8(const WCHAR* text)
{
    return text ? Utf8FromWide(std::u16string_view(text)) : std::string();
}

} // namespace

int StartRedirectListener(RedirectListenerCallback callback, void* context, BOOL tls, const WCHAR* expectedState)
{
    tagREDIRECT_LISTENER& l = Listener();
    std::lock_guard<std::mutex> lock(l.lock);
    if (l.thread) return 0;
    l.callback = callback;
    l.context = context;
    l.expectedState = ToUtf8(expectedState);
    l.running.store(1);
    // The callback depth is not reset: an earlier thread that a stop left
    // inside the callback still counts itself out.
    l.listening = nullptr;
    ++l.generation;
    auto* start = new tagTHREAD_START{tls, l.generation};
    l.thread = CreateThread(nullptr, 0, &ListenerThread, start, 0, &l.threadId);
    if (!l.thread) {
        delete start;
        l.running.store(0);
        return 1;
    }
    return 0;
}

void StopRedirectListener()
{
    tagREDIRECT_LISTENER& l = Listener();
    HANDLE thread;
    {
        std::lock_guard<std::mutex> lock(l.lock);
        if (!l.thread) return;
        thread = l.thread;
        l.running.store(0);
        // Cancel shuts the connections down at once; the thread closes and
        // frees them as it leaves.
        for (const auto& [owner, c] : l.connections)
            if (owner == l.generation) c->Cancel();
        if (l.listening) l.listening->Cancel();
    }
    if (l.callbackDepth.load() <= 0 && WaitForSingleObject(thread, 1000) == WAIT_TIMEOUT &&
        l.callbackDepth.load() <= 0)
        WaitForSingleObject(thread, 3000);
    std::lock_guard<std::mutex> lock(l.lock);
    CloseHandle(thread);
    l.thread = nullptr;
    l.threadId = 0;
    // A thread that is still busy is of an older generation from now on:
    // it touches nothing of the next listener's.
    ++l.generation;
    l.listening = nullptr;
}

int IsRedirectListenerRunning() { return Listener().running.load(); }

std::u16string LocalRedirectUri()
{
    tagREDIRECT_LISTENER& l = Listener();
    std::lock_guard<std::mutex> lock(l.lock);
    return l.uri;
}

void NotifyRedirectListener(int event, const WCHAR* text)
{
    tagREDIRECT_LISTENER& l = Listener();
    RedirectListenerCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> lock(l.lock);
        callback = l.callback;
        context = l.context;
    }
    if (!callback) return;
    l.callbackDepth.fetch_add(1);
    callback(context, event, text);
    l.callbackDepth.fetch_sub(1);
}
