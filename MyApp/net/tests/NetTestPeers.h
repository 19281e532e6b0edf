// Peers of the socket tests on 127.0.0.1: socat with its stdio on pipes
// (silent until told, closes when its stdin ends) and small python3
// servers, plus a sink that keeps the socket's status texts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/BlockingSocket.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "support/TestText.h"

class RecordingSink : public IBlockingSocketNotify {
public:
    void OnSocketStatus(void* ownerContext, const WCHAR* text) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_texts.push_back(U8(text));
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_texts;
    }
    size_t Count(const std::string& part)
    {
        size_t n = 0;
        for (const std::string& t : Texts())
            if (t.find(part) != std::string::npos) ++n;
        return n;
    }
    std::string All()
    {
        std::string all;
        for (const std::string& t : Texts()) all += t + "\n";
        return all;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_texts.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};

// Connects, retrying while the peer is still starting up (a refused
// connection); the peers accept one connection, so nothing probes first.
inline bool ConnectWhenUp(IBlockingSocket& s, const char* host, unsigned port, int family = SOCKET_FAMILY_ANY)
{
    for (int attempt = 0; attempt < 250; ++attempt) {
        if (s.Connect(host, port, family, nullptr)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// socat serving one connection on 127.0.0.1:port with its stdio: silent
// until a line is written, closing the connection when stdin is closed.
inline std::unique_ptr<ChildProcess> StartSocat(unsigned port)
{
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/socat", "-t0", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr", "STDIO"});
}

// A python3 server for one connection; prints its port first. Modes:
// reset (the connection is reset at once, then "reset" is printed), echo (sends back what comes
// until the peer closes), v6 (listens on ::1 and sends one byte), hold
// (reads nothing).
inline std::unique_ptr<ChildProcess> StartPythonPeer(const std::string& mode, unsigned& port)
{
    static const char* kScript = R"PY(
import socket, struct, sys, time
mode = sys.argv[1]
family = socket.AF_INET6 if mode == 'v6' else socket.AF_INET
s = socket.socket(family)
s.bind(('::1' if mode == 'v6' else '127.0.0.1', 0))
s.listen(4)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
if mode == 'reset':
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    c.close()
    print('reset', flush=True)
    time.sleep(10)
elif mode == 'echo':
    while True:
        d = c.recv(65536)
        if not d:
            break
        c.sendall(d)
elif mode == 'hold':
    time.sleep(30)
elif mode == 'v6':
    c.sendall(b'x')
    time.sleep(10)
)PY";
    auto child = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/python3", "-c", kScript, mode});
    std::string line;
    port = child->ReadLine(line, 10000) ? static_cast<unsigned>(std::stoul(line)) : 0;
    return child;
}

inline long long MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}
